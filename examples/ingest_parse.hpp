#pragma once
// The parse stage of examples/ingest: the document parser that fits the loaded elements, chosen
// by the first element's source_type. Sources without a document parser pass through unchanged.
#include <cstdio>
#include <memory>
#include <string>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/parser/document.hpp"

namespace ingest {

inline std::unique_ptr<zanth_tessel::parser::BaseParser> parser_for(const std::string& source_type) {
    namespace p = zanth_tessel::parser;
    namespace st = zanth_tessel::model::element_metadata;
    if (source_type == st::PDF) return std::make_unique<p::PDFParser>();
    if (source_type == st::DOCX) return std::make_unique<p::DOCXParser>();
    if (source_type == st::PPTX) return std::make_unique<p::PPTXParser>();
    if (source_type == st::XLSX) return std::make_unique<p::XLSXParser>();
    if (source_type == st::TXT) return std::make_unique<p::TXTParser>();
    if (source_type == st::GOOGLE_DOCS) return std::make_unique<p::GoogleDocsJSONParser>();
    return nullptr;
}

// Runs the fitting parser on `loaded` (the loader stage's element list) and returns its result.
inline zanth_tessel::Value parse_elements(const zanth_tessel::Value& loaded, const zanth_tessel::Kwargs& options = {}) {
    if (!loaded.is_array() || loaded.empty()) return loaded;
    const zanth_tessel::Value* source_type = nullptr;
    if (loaded[0].is_object() && loaded[0].contains("metadata") && loaded[0]["metadata"].is_object() &&
        loaded[0]["metadata"].contains("source_type"))
        source_type = &loaded[0]["metadata"]["source_type"];
    std::string type = source_type && source_type->is_string() ? source_type->get<std::string>() : "";
    auto parser = parser_for(type);
    if (!parser) {
        std::fprintf(stderr, "no document parser for source type '%s'; elements left as loaded\n", type.c_str());
        return loaded;
    }
    std::fprintf(stderr, "parsing %zu elements with %s\n", loaded.size(), parser->class_name().c_str());
    return parser->parse(loaded, options);
}

}  // namespace ingest
