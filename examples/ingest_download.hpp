#pragma once
// The URL mode of examples/ingest: SOURCE is an http(s) URL, fetched with the downloader that
// --fetch names into --keep DIR (created if missing) or a temporary folder removed at exit. The
// stages then run on the written file (a page record is an HTML page to the loaders).
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ingest_temporary_folders.hpp"
#include "support/errors.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/downloader/base_downloader.hpp"
#include "zanth_tessel/downloader/direct_file_url_downloader.hpp"
#include "zanth_tessel/downloader/html/playwright_downloader.hpp"
#include "zanth_tessel/downloader/html/requests_downloader.hpp"

namespace ingest {

// The fetchers --fetch takes. Add one line per fetcher.
struct FetchEntry {
    const char* name;
    const char* summary;
    std::function<std::unique_ptr<zanth_tessel::downloader::BaseDownloader>()> make;
};

inline const std::vector<FetchEntry>& fetch_table() {
    namespace dl = zanth_tessel::downloader;
    static const std::vector<FetchEntry> table = {
        {"direct", "the file behind the link, its type from the reply (the default)",
         [] { return std::make_unique<dl::DirectFileURLDownloader>(); }},
        {"page", "the page's HTML by a plain GET, as a page record",
         [] { return std::make_unique<dl::html::RequestsDownloader>(); }},
        {"browser", "the page as a headless Chromium renders it, as a page record",
         [] { return std::make_unique<dl::html::PlaywrightDownloader>(); }},
    };
    return table;
}

inline const FetchEntry* find_fetcher(const std::string& name) {
    for (const auto& entry : fetch_table())
        if (name == entry.name) return &entry;
    return nullptr;
}

inline bool is_url(const std::string& source) {
    return source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
}

// A folder for the downloads: DIR when given (created), else a fresh temporary one removed
// with everything in it when this goes (or by the signal thread, when a signal ends ingest).
class DownloadFolder {
public:
    explicit DownloadFolder(const std::string& keep) {
        if (!keep.empty()) {
            std::filesystem::create_directories(keep);
            path_ = keep;
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "ingest-XXXXXX").string();
        if (!mkdtemp(pattern.data())) zanth_tessel::throw_os_error(errno, pattern);
        path_ = pattern;
        temporary_ = true;
        listed_.emplace(path_);
    }
    ~DownloadFolder() {
        std::error_code ec;
        if (temporary_) std::filesystem::remove_all(path_, ec);
    }
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;
    const std::string& path() const { return path_; }
    // Leaves the folder in place (its paths were handed out).
    void keep() {
        temporary_ = false;
        listed_.reset();
    }

private:
    std::string path_;
    bool temporary_ = false;
    std::optional<TemporaryFolders::Entry> listed_;
};

// A listed folder inside `parent` that a fetcher writes into first, so that a signal takes a
// partial download with it also when `parent` is kept (--keep DIR). What the fetcher wrote then
// moves up into `parent`; whatever else is left goes with the folder.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& parent) {
        std::string pattern = (std::filesystem::path(parent) / ".ingest-partial-XXXXXX").string();
        if (!mkdtemp(pattern.data())) zanth_tessel::throw_os_error(errno, pattern);
        path_ = pattern;
        listed_.emplace(path_);
    }
    ~StagingFolder() { TemporaryFolders::remove_tree(path_); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& path() const { return path_; }

    // `written`, a path the fetcher returned, moved into the parent folder: its path there, in
    // the form the fetcher gives (the folder's own name left out of it).
    std::string settle(const std::string& written) const {
        const std::string own = std::filesystem::path(path_).filename().string() + "/";
        auto at = written.rfind(own);
        if (at == std::string::npos) return written;
        std::string settled = written.substr(0, at) + written.substr(at + own.size());
        std::filesystem::rename(written, settled);
        return settled;
    }

private:
    std::string path_;
    std::optional<TemporaryFolders::Entry> listed_;
};

// The paths `fetch` wrote for `url` into `folder`.
inline std::vector<std::string> download_source(const std::string& url, const std::string& fetch,
                                                const std::string& folder) {
    const FetchEntry* entry = find_fetcher(fetch);
    if (!entry) throw zanth_tessel::ValueError("unknown fetcher '" + fetch + "'");
    StagingFolder staging(folder);
    auto paths = entry->make()->download(url, staging.path());
    if (paths.empty()) throw zanth_tessel::ValueError("nothing was downloaded");
    for (auto& path : paths) path = staging.settle(path);
    return paths;
}

}  // namespace ingest
