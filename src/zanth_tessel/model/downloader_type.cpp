/*
 * Converts downloader types to their stored text and back through one table indexed by the enum
 * value.
 */
#include "zanth_tessel/model/downloader_type.hpp"

namespace zanth_tessel::model {
namespace {

// Same order as the enumerators: GOOGLE_DRIVE_URL has value 2 and reads "google_drive_url".
constexpr std::array<std::string_view, 7> kValues = {
    "local_file",
    "youtube_url",
    "google_drive_url",
    "direct_file_url",
    "web_page_url",
    "vetra_crawl",
    "uncategorized"};

}  // namespace

std::string_view to_string(DownloaderType type) { return kValues[static_cast<std::size_t>(type)]; }

std::optional<DownloaderType> parse_downloader_type(std::string_view value) {
    for (std::size_t i = 0; i < kValues.size(); ++i)
        if (kValues[i] == value) return static_cast<DownloaderType>(i);
    // Matching is exact, so different letter case also ends here.
    return std::nullopt;
}

}  // namespace zanth_tessel::model
