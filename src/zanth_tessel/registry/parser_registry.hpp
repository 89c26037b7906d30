#pragma once
// ParserRegistry: the structure parsers a program can ask for by name, how to make each one, and
// which of them parses the elements of each source type. Sources without a document parser
// (CSV, JSON, media) carry their structure from the loader.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::registry {

class ParserRegistry {
public:
    using Factory = std::function<std::shared_ptr<parser::BaseParser>()>;
    struct Entry {
        std::string name;
        std::vector<std::string> source_types;  // the source types it parses by default
        Factory make;
    };

    // The library's parsers.
    ParserRegistry();

    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<std::string> names() const;
    bool contains(const std::string& name) const;
    // The entry of `name`; a ValueError naming the closest name, or listing all of them.
    const Entry& entry(const std::string& name) const;
    std::shared_ptr<parser::BaseParser> make_parser(const std::string& name) const;

    // The name of the parser for elements of `source_type`, or "" when that source has none.
    std::string default_parser(std::string_view source_type) const;
    // The default parser of the source type ParserRouter reads from the first element, or "".
    std::string routed_parser(const std::vector<model::Element>& elements) const;
    // That parser, made; null when the elements have none.
    std::shared_ptr<parser::BaseParser> parser_for(const std::vector<model::Element>& elements) const;

private:
    std::vector<Entry> entries_;
};

}  // namespace zanth_tessel::registry
