#include "zanth_tessel/chunker/base_chunker.hpp"

namespace zanth_tessel::chunker {
Value BaseChunker::chunk(const Value&, const Kwargs&) { return nullptr; }
}  // namespace zanth_tessel::chunker
