#pragma once
// The sources of one ingest run: the command line's FILEs, folders (walked for their files) and
// URLs, in the order given. A folder's files come sorted by path; hidden files and folders (a name
// starting with ".") and the --keep folder are left out. Anything else a folder holds (a link to a
// device, a FIFO) is kept, so that its refusal is reported rather than silently skipped.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ingest_download.hpp"

namespace ingest {

struct Item {
    std::string path;     // a file, or a URL to fetch
    bool url = false;     // fetched first, then loaded
    bool record = false;  // a page record the crawl wrote: its page URL is its file id
};

struct Sources {
    std::vector<Item> items;
    bool folders = false;  // a folder was walked: the run counts files even when it found one
};

namespace sources_detail {

inline std::filesystem::path canonical_or_empty(const std::string& path) {
    if (path.empty()) return {};
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    return error ? std::filesystem::path() : canonical;
}

inline bool hidden(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

// The files below `folder`, sorted; `skipped` (canonical) is not entered.
inline std::vector<std::string> walk(const std::string& folder, const std::filesystem::path& skipped) {
    namespace sfs = std::filesystem;
    std::vector<std::string> files;
    sfs::recursive_directory_iterator it(folder, sfs::directory_options::skip_permission_denied), end;
    for (; it != end; ++it) {
        const sfs::directory_entry& entry = *it;
        std::error_code error;
        bool is_folder = entry.is_directory(error);
        if (hidden(entry.path()) || (is_folder && !skipped.empty() && canonical_or_empty(entry.path()) == skipped)) {
            if (is_folder) it.disable_recursion_pending();
            continue;
        }
        if (!is_folder) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace sources_detail

inline Sources expand_sources(const std::vector<std::string>& given, const std::string& keep) {
    Sources out;
    const auto skipped = sources_detail::canonical_or_empty(keep);
    for (const auto& source : given) {
        if (is_url(source)) {
            out.items.push_back({source, true});
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_directory(source, error)) {
            out.folders = true;
            for (auto& file : sources_detail::walk(source, skipped)) out.items.push_back({std::move(file)});
            continue;
        }
        out.items.push_back({source});
    }
    return out;
}

}  // namespace ingest
