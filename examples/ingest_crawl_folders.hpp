#pragma once
// The temporary folders of crawls. Each is named after the process that made it,
// "ingest-crawl-<pid>-<start>-<uuid>" (<start>: when that process started, in clock ticks after
// boot), so a later run can tell a folder whose owner was killed before it could clean up
// (SIGKILL leaves no chance) from one still in use, and sweep it. Only folders of that form,
// owned by this user, whose owner is gone (no such process, or another process that reused the
// id) are swept; links and everything else are left alone.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "ingest_temporary_folders.hpp"
#include "support/digest.hpp"

namespace ingest {

inline constexpr std::string_view kCrawlFolderPrefix = "ingest-crawl-";

// When process `pid` started (field 22 of /proc/PID/stat), or nothing when there is no such process.
inline std::optional<unsigned long long> process_start_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may hold spaces: the fields are counted after its end.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) {
            unsigned long long ticks = 0;
            if (std::from_chars(field.data(), field.data() + field.size(), ticks).ec != std::errc()) return std::nullopt;
            return ticks;
        }
    return std::nullopt;
}

// A new crawl folder's path in the temporary folder, named after this process.
inline std::filesystem::path new_crawl_folder() {
    pid_t self = ::getpid();
    return std::filesystem::temp_directory_path() /
           (std::string(kCrawlFolderPrefix) + std::to_string(self) + "-" + std::to_string(process_start_ticks(self).value_or(0)) +
            "-" + zanth_tessel::digest::uuid4());
}

// Whether `name` is a crawl folder's whose owner is gone.
inline bool crawl_folder_is_stale(std::string_view name) {
    if (!name.starts_with(kCrawlFolderPrefix)) return false;
    name.remove_prefix(kCrawlFolderPrefix.size());
    auto number = [&](unsigned long long& value) {
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
        if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') return false;
        name.remove_prefix(static_cast<std::size_t>(end - name.data()) + 1);
        return true;
    };
    unsigned long long pid = 0, start = 0;
    if (!number(pid) || !number(start) || name.empty() || pid == 0 || pid > 0x3fffffff) return false;
    auto owner = static_cast<pid_t>(pid);
    if (owner == ::getpid()) return false;
    auto now = process_start_ticks(owner);
    // Another process has the id now; a start that could not be read (0) tells nothing.
    if (now) return start != 0 && *now != start;
    // No process of that id to read: gone, unless it exists out of this view.
    return ::kill(owner, 0) != 0 && errno == ESRCH;
}

// Removes the crawl folders in the temporary folder whose owners are gone; never throws.
inline void sweep_stale_crawl_folders() noexcept {
    try {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        if (error) return;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::filesystem::path path = it->path();
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
            if (crawl_folder_is_stale(path.filename().string())) TemporaryFolders::remove_tree(path);
        }
    } catch (...) {
        // A folder that cannot be swept now is swept by a later run.
    }
}

}  // namespace ingest
