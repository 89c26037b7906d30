#pragma once
// The temporary folders of crawls. Each is named after the process that made it,
// "ingest-crawl-<pid>-<start>-<uuid>" (support/owned_folder), so a later run can tell a folder
// whose owner was killed before it could clean up (SIGKILL leaves no chance) from one still in
// use, and sweep it.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/digest.hpp"
#include "support/owned_folder.hpp"

namespace ingest {

inline constexpr std::string_view kCrawlFolderPrefix = "ingest-crawl-";
inline constexpr zanth_tessel::owned_folder::Form kCrawlFolderForm{kCrawlFolderPrefix};

// A new crawl folder's path in the temporary folder, named after this process.
inline std::filesystem::path new_crawl_folder() {
    return std::filesystem::temp_directory_path() /
           (zanth_tessel::owned_folder::name_prefix(kCrawlFolderPrefix) + zanth_tessel::digest::uuid4());
}

// Removes the crawl folders in the temporary folder whose owners are gone; never throws.
inline void sweep_stale_crawl_folders() noexcept {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (!error) zanth_tessel::owned_folder::sweep(folder, kCrawlFolderForm);
}

}  // namespace ingest
