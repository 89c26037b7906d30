/*
 * Converts loader types to their string values and back through one table indexed by the enum's
 * numeric value.
 */
#include "zanth_tessel/model/loader_type.hpp"

namespace zanth_tessel::model {
namespace {

// Must keep the order of LoaderType: PDF_LOADER is 7, and so is the index of "pdf_loader".
constexpr std::array<std::string_view, 14> kValues = {
    "audio_loader",
    "csv_loader",
    "docx_loader",
    "google_docs_loader",
    "html_loader",
    "image_loader",
    "json_elements_loader",
    "pdf_loader",
    "pptx_loader",
    "txt_loader",
    "video_loader",
    "xlsx_loader",
    "uncategorized",
    "loader_type"};

}  // namespace

std::string_view to_string(LoaderType type) { return kValues[static_cast<std::size_t>(type)]; }

// Matches the exact, case-sensitive value; "loader_type" itself parses to KEY.
std::optional<LoaderType> parse_loader_type(std::string_view value) {
    for (std::size_t i = 0; i < kValues.size(); ++i)
        if (kValues[i] == value) return static_cast<LoaderType>(i);
    return std::nullopt;
}

}  // namespace zanth_tessel::model
