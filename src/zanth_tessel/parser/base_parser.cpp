#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {
Value BaseParser::parse(const Value&, const Kwargs&) { return nullptr; }
}  // namespace zanth_tessel::parser
