/*
 * Converts parser types to their string values and back through one table indexed by the enum's
 * numeric value.
 */
#include "zanth_tessel/model/parser_type.hpp"

namespace zanth_tessel::model {
namespace {

// Must keep the order of ParserType: PDF_PARSER is 6, and so is the index of "pdf_parser".
constexpr std::array<std::string_view, 13> kValues = {
    "audio_parser",
    "csv_parser",
    "docx_parser",
    "google_docs_parser",
    "html_parser",
    "image_parser",
    "pdf_parser",
    "pptx_parser",
    "txt_parser",
    "video_parser",
    "xlsx_parser",
    "uncategorized",
    "parser_type"};

}  // namespace

std::string_view to_string(ParserType type) { return kValues[static_cast<std::size_t>(type)]; }

// Matches the exact, case-sensitive value; "parser_type" itself parses to KEY.
std::optional<ParserType> parse_parser_type(std::string_view value) {
    for (std::size_t i = 0; i < kValues.size(); ++i)
        if (kValues[i] == value) return static_cast<ParserType>(i);
    return std::nullopt;
}

}  // namespace zanth_tessel::model
