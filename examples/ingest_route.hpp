#pragma once
// Routing in examples/ingest: without --loader, LoaderRouter names the file's loader type and
// the table below names the loader for it; without --parser, ParserRouter names the parser type
// of the loaded elements. Add a row when a loader for a type is built.
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/wenra_router/loader_router.hpp"
#include "zanth_tessel/wenra_router/parser_router.hpp"

namespace ingest {

struct LoaderTypeEntry {
    const char* type;    // a LoaderType value
    const char* loader;  // the --loader name that loads it
};

inline const std::vector<LoaderTypeEntry>& loader_type_table() {
    static const std::vector<LoaderTypeEntry> table = {
        {"pdf_loader", "PDFMinerLoader"},
        {"docx_loader", "PythonDOCXLoader"},
        {"pptx_loader", "PythonPPTXLoader"},
        {"xlsx_loader", "OpenpyxlLoader"},
        {"csv_loader", "PandasLoader"},
        {"json_elements_loader", "JSONElementsLoader"},
        {"txt_loader", "TXTLoader"},
        {"image_loader", "ImageLoader"},
        {"audio_loader", "AudioLoader"},
        {"video_loader", "VideoTranscriptLoader"},
        {"google_docs_loader", "GoogleDocsJSONLoader"},
    };
    return table;
}

// The loader name for `path`, by its routed type. `is_built(name)` tells whether ingest knows a
// loader of that name. ValueError for a type without a loader.
template <class IsBuilt>
std::string routed_loader(const std::string& path, IsBuilt is_built) {
    std::string type =
        zanth_tessel::wenra_router::LoaderRouter().route({path})["loader_type"].template get<std::string>();
    if (type == "uncategorized") throw zanth_tessel::ValueError("no loader for " + path + " (loader type uncategorized)");
    for (const auto& entry : loader_type_table())
        if (type == entry.type && is_built(entry.loader)) return entry.loader;
    throw zanth_tessel::ValueError("no loader built for loader type '" + type + "'");
}

// The source type whose parser type ParserRouter gives the loaded elements, or "" when the
// type is "uncategorized". The parser table is keyed by source type.
inline std::string routed_parser_source_type(const std::vector<zanth_tessel::model::Element>& elements) {
    if (elements.empty()) return "";
    zanth_tessel::wenra_router::ParserRouter router;
    // The first element decides; the records are valid already, so it alone is handed over.
    auto first = zanth_tessel::model::Element::to_list_dict({elements.front()});
    std::string type = router.route({first})["parser_type"].get<std::string>();
    for (const auto& [source_type, parser_type] : router.source_type_to_parser_type())
        if (zanth_tessel::model::to_string(parser_type) == type) return source_type;
    return "";
}

}  // namespace ingest
