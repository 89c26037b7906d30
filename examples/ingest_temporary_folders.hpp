#pragma once
// TemporaryFolders: the folders ingest made for one run (downloads, crawl records) that go when
// it ends. Each folder's owner removes it at a normal exit; a signal can come at any point of
// any thread, so the signal thread removes whatever is still listed here before the process
// ends. This list is the one process-wide piece: the signal thread has no other way to them.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "support/owned_folder.hpp"

namespace ingest {

class TemporaryFolders {
public:
    static TemporaryFolders& instance() {
        static TemporaryFolders folders;
        return folders;
    }

    void add(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        paths_.insert(path.string());
    }
    void forget(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        paths_.erase(path.string());
    }
    // Removes every listed folder with what it holds; never throws.
    void remove_all() noexcept {
        std::lock_guard lock(mutex_);
        for (const auto& path : paths_) remove_tree(path);
        paths_.clear();
    }

    // Removes `path` with what it holds, also while another thread removes it too (the browser's
    // own close, a folder's owner): one pass then stops at the entry the other took, so it goes
    // again until nothing is left.
    static void remove_tree(const std::filesystem::path& path) noexcept { zanth_tessel::owned_folder::remove_tree(path); }

    // Lists `path` while it lives (an empty path lists nothing).
    class Entry {
    public:
        explicit Entry(std::filesystem::path path = {}) : path_(std::move(path)) {
            if (!path_.empty()) instance().add(path_);
        }
        ~Entry() {
            if (!path_.empty()) instance().forget(path_);
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        std::filesystem::path path_;
    };

private:
    TemporaryFolders() = default;
    std::mutex mutex_;
    std::set<std::string> paths_;
};

}  // namespace ingest
