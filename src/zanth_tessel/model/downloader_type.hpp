/*
 * Defines a fixed set of downloader types and their text form, which is what a Value stores and
 * what parsing turns back into a member.
 */
#pragma once
#include <array>
#include <optional>
#include <string_view>

#include "support/value.hpp"

namespace zanth_tessel::model {

// The order matters: to_string uses the position as an index, so a new member needs its text at
// the same place in the string table.
enum class DownloaderType {
    LOCAL_FILE, YOUTUBE_URL, GOOGLE_DRIVE_URL, DIRECT_FILE_URL, WEB_PAGE_URL, VETRA_CRAWL, UNCATEGORIZED
};

namespace downloader_type {
inline constexpr std::string_view DOWNLOADER_TYPE_KEY = "downloader_type";
inline constexpr std::array<DownloaderType, 7> MEMBERS = {
    DownloaderType::LOCAL_FILE,      DownloaderType::YOUTUBE_URL,  DownloaderType::GOOGLE_DRIVE_URL,
    DownloaderType::DIRECT_FILE_URL, DownloaderType::WEB_PAGE_URL, DownloaderType::VETRA_CRAWL,
    DownloaderType::UNCATEGORIZED};
}  // namespace downloader_type

std::string_view to_string(DownloaderType type);
// Gives nullopt for unknown text; it does not fall back to UNCATEGORIZED.
std::optional<DownloaderType> parse_downloader_type(std::string_view value);
// A member stored in a Value is its string value.
inline void to_json(Value& j, DownloaderType type) { j = std::string(to_string(type)); }

}  // namespace zanth_tessel::model
