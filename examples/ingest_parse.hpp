#pragma once
// The parse stage of examples/ingest: the document parsers named by --parser, run in order, or
// else the one that fits the loaded elements, chosen by the first element's source_type.
// Sources without a document parser pass through unchanged.
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/kwargs.hpp"
#include "support/text.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/parser/document.hpp"
#include "zanth_tessel/parser/html.hpp"
#include "zanth_tessel/parser/image.hpp"
#include "zanth_tessel/parser/table.hpp"
#include "zanth_tessel/parser/pipeline_parser.hpp"
#include "ingest_route.hpp"

namespace ingest {

// The parsers the demo knows: the name --parser takes, the source types that pick it by default,
// and how to make one. Add one line per parser.
struct ParserEntry {
    const char* name;
    std::vector<std::string> source_types;
    std::function<std::shared_ptr<zanth_tessel::parser::BaseParser>()> make;
};

inline const std::vector<ParserEntry>& parser_table() {
    namespace p = zanth_tessel::parser;
    namespace st = zanth_tessel::model::element_metadata;
    static const std::vector<ParserEntry> table = {
        {"PDFParser", {std::string(st::PDF)}, [] { return std::make_shared<p::PDFParser>(); }},
        {"DOCXParser", {std::string(st::DOCX)}, [] { return std::make_shared<p::DOCXParser>(); }},
        {"PPTXParser", {std::string(st::PPTX)}, [] { return std::make_shared<p::PPTXParser>(); }},
        {"XLSXParser", {std::string(st::XLSX)}, [] { return std::make_shared<p::XLSXParser>(); }},
        {"TXTParser", {std::string(st::TXT)}, [] { return std::make_shared<p::TXTParser>(); }},
        {"GoogleDocsJSONParser", {std::string(st::GOOGLE_DOCS)}, [] { return std::make_shared<p::GoogleDocsJSONParser>(); }},
        {"HTMLFlatParser", {std::string(st::HTML)}, [] { return std::make_shared<p::HTMLFlatParser>(); }},
        {"ImageMIMENormalizationParser", {}, [] { return std::make_shared<p::ImageMIMENormalizationParser>(); }},
        {"ImagePlainSmallFilterParser", {}, [] { return std::make_shared<p::ImagePlainSmallFilterParser>(); }},
        {"TableCaptionParser", {}, [] { return std::make_shared<p::TableCaptionParser>(); }},
    };
    return table;
}

inline const ParserEntry* find_parser(const std::string& name) {
    for (const auto& entry : parser_table())
        if (entry.name == name) return &entry;
    return nullptr;
}

// The parsers of a comma-separated list of names; ValueError for an unknown name.
inline zanth_tessel::parser::PipelineParser named_parsers(const std::string& names) {
    zanth_tessel::parser::PipelineParser pipeline;
    for (const auto& raw : zanth_tessel::text::split(names, ",")) {
        std::string name = zanth_tessel::text::strip(raw);
        const ParserEntry* entry = find_parser(name);
        if (!entry) throw zanth_tessel::ValueError("unknown parser '" + name + "'");
        pipeline.add_parser(entry->make());
    }
    return pipeline;
}

// The parsers of one worker, each made at its first use and reused for every later file.
class Parsers {
public:
    // The pipeline of --parser NAMES.
    zanth_tessel::parser::PipelineParser& named(const std::string& names) {
        if (!named_ || names != names_) {
            named_ = std::make_unique<zanth_tessel::parser::PipelineParser>(named_parsers(names));
            names_ = names;
        }
        return *named_;
    }
    zanth_tessel::parser::BaseParser& routed(const ParserEntry& entry) {
        auto& parser = routed_[entry.name];
        if (!parser) parser = entry.make();
        return *parser;
    }

private:
    std::string names_;
    std::unique_ptr<zanth_tessel::parser::PipelineParser> named_;
    std::map<std::string, std::shared_ptr<zanth_tessel::parser::BaseParser>> routed_;
};

// Runs the parsers named in `names` (comma-separated; empty: the one fitting the source type) on
// `loaded` (the loader stage's elements) and returns their result. Records go from stage to
// stage; dictionaries are made only at the program's ends.
inline std::vector<zanth_tessel::model::Element> parse_elements(std::vector<zanth_tessel::model::Element> loaded,
                                                                const std::string& names, Parsers& parsers,
                                                                const zanth_tessel::Kwargs& options = {}) {
    if (!names.empty()) {
        std::fprintf(stderr, "parsing %zu elements with %s\n", loaded.size(), names.c_str());
        return parsers.named(names).parse_elements(std::move(loaded), options);
    }
    if (loaded.empty()) return loaded;
    std::string type = routed_parser_source_type(loaded);
    for (const auto& entry : parser_table())
        for (const auto& candidate : entry.source_types)
            if (candidate == type) {
                std::fprintf(stderr, "parsing %zu elements with %s\n", loaded.size(), entry.name);
                return parsers.routed(entry).parse_elements(std::move(loaded), options);
            }
    // Not a fault: CSV, JSON and other sources carry their structure from the loader.
    zanth_core::LoggerManager().get_logger("ingest")->debug(
        "no document parser for source type '%s'; elements left as loaded", loaded[0].metadata.source_type());
    return loaded;
}

}  // namespace ingest
