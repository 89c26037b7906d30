#pragma once
// Temporary folders named after the process that made them: "<prefix><pid>-<start>-<tail>", where
// <start> is when that process started (clock ticks after boot). A process killed outright
// (SIGKILL, a crash) never removes its folders; a later one tells them from folders still in use by
// the name alone and sweeps them. Only folders of the exact form, owned by this user, real
// directories (not links), whose owner is gone (no such process, or another process that now has
// the id) are swept; everything else is left alone.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zanth_tessel::owned_folder {

// The shape of one kind of folder: its prefix, and the length of its tail (0: any non-empty
// tail; otherwise exactly that many ASCII letters and digits, as mkdtemp makes).
struct Form {
    std::string_view prefix;
    std::size_t tail_size = 0;
};

// When process `pid` started (field 22 of /proc/PID/stat), or nothing when there is no such process.
std::optional<unsigned long long> process_start_ticks(pid_t pid);
// "<prefix><pid>-<start>-" for this process: a new folder's name starts with it.
std::string name_prefix(std::string_view prefix);
// Whether `name` has `form` and names an owner that is gone. This process's own folders, and
// names whose owner cannot be told, are never stale.
bool is_stale(std::string_view name, const Form& form);
// Removes `path` with what it holds, also while another thread or process removes it too: a pass
// that stops at an entry the other took goes again. Never throws.
void remove_tree(const std::filesystem::path& path) noexcept;
// Removes the stale folders of `form` directly in `root`; never throws (a folder that cannot be
// swept now is swept by a later run).
void sweep(const std::filesystem::path& root, const Form& form) noexcept;
// Removes this process's own folders of `form` directly in `root` (named with name_prefix), for a
// clean-up that cannot reach their owners; never throws.
void remove_own(const std::filesystem::path& root, const Form& form) noexcept;

}  // namespace zanth_tessel::owned_folder
