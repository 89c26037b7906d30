/*
 * Keeps one table that ties each parser name to a factory and the source types it handles, and
 * answers every query from it. Name queries go through the shared lookups of named_entries, while
 * queries by source type scan the table in order. For a list of elements, parser_for gets a name
 * from routed_parser, which asks ParserRouter and turns its answer back into a table entry, and
 * then has make_parser build it.
 */
#include "zanth_tessel/registry/parser_registry.hpp"

#include "support/errors.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/parser/document.hpp"
#include "zanth_tessel/parser/html.hpp"
#include "zanth_tessel/parser/image.hpp"
#include "zanth_tessel/parser/table.hpp"
#include "zanth_tessel/registry/named_entries.hpp"
#include "zanth_tessel/wenra_router/parser_router.hpp"

namespace zanth_tessel::registry {

namespace {

// The returned factory builds a new Parser on each call, so two callers do not share an instance;
// Parser must be default-constructible.
template <class Parser>
ParserRegistry::Factory parser_factory() {
    return [] { return std::make_shared<Parser>(); };
}

}  // namespace

ParserRegistry::ParserRegistry() {
    namespace p = parser;
    namespace st = model::element_metadata;
    // The order matters: names() and the list in an unknown-name error follow it, and
    // default_parser takes the first entry that claims a source type. Entries with an empty source
    // type list can only be had by name.
    entries_ = {
        {"PDFParser", {std::string(st::PDF)}, parser_factory<p::PDFParser>()},
        {"DOCXParser", {std::string(st::DOCX)}, parser_factory<p::DOCXParser>()},
        {"PPTXParser", {std::string(st::PPTX)}, parser_factory<p::PPTXParser>()},
        {"XLSXParser", {std::string(st::XLSX)}, parser_factory<p::XLSXParser>()},
        {"TXTParser", {std::string(st::TXT)}, parser_factory<p::TXTParser>()},
        {"GoogleDocsJSONParser", {std::string(st::GOOGLE_DOCS)}, parser_factory<p::GoogleDocsJSONParser>()},
        {"HTMLFlatParser", {std::string(st::HTML)}, parser_factory<p::HTMLFlatParser>()},
        {"ImageMIMENormalizationParser", {}, parser_factory<p::ImageMIMENormalizationParser>()},
        {"ImagePlainSmallFilterParser", {}, parser_factory<p::ImagePlainSmallFilterParser>()},
        {"TableCaptionParser", {}, parser_factory<p::TableCaptionParser>()},
    };
}

std::vector<std::string> ParserRegistry::names() const { return entry_names(entries_); }

bool ParserRegistry::contains(const std::string& name) const { return find_entry(entries_, name) != nullptr; }

// The reference points into entries_, so it must not outlive the registry.
const ParserRegistry::Entry& ParserRegistry::entry(const std::string& name) const {
    return named_entry(entries_, name, "parser");
}

std::shared_ptr<parser::BaseParser> ParserRegistry::make_parser(const std::string& name) const {
    return entry(name).make();
}

std::string ParserRegistry::default_parser(std::string_view source_type) const {
    for (const auto& entry : entries_)
        for (const auto& candidate : entry.source_types)
            if (candidate == source_type) return entry.name;
    return "";
}

std::string ParserRegistry::routed_parser(const std::vector<model::Element>& elements) const {
    if (elements.empty()) return "";
    wenra_router::ParserRouter router;
    // The first element's source type decides and the records are valid already: the router is
    // handed that element's base fields only (its text or table may be megabytes).
    const auto& metadata = elements.front().metadata;
    Value first = Value::array({{{"text", ""},
                                 {"structure", elements.front().structure},
                                 {"metadata",
                                  {{"source", metadata.source()},
                                   {"source_type", metadata.source_type()},
                                   {"loaded_datetime", metadata.loaded_datetime()}}}}});
    std::string type =
        router.route({first})[std::string(model::parser_type::PARSER_TYPE_KEY)].get<std::string>();
    // The router answers with a parser type but the table is keyed by source type, so the router's
    // map is searched backwards. When several source types share a parser type, the first one the
    // map yields is the one looked up.
    for (const auto& [source_type, parser_type] : router.source_type_to_parser_type())
        if (model::to_string(parser_type) == type) return default_parser(source_type);
    return "";
}

std::shared_ptr<parser::BaseParser> ParserRegistry::parser_for(const std::vector<model::Element>& elements) const {
    std::string name = routed_parser(elements);
    // The empty name has to be caught here, because make_parser would throw a ValueError for it.
    return name.empty() ? nullptr : make_parser(name);
}

}  // namespace zanth_tessel::registry
