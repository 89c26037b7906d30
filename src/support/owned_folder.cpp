#include "support/owned_folder.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace zanth_tessel::owned_folder {
namespace {

// Takes a decimal number and the '-' after it off the front of `rest`. The number is written as
// name_prefix writes it: digits only, no leading zero.
bool take_number(std::string_view& rest, unsigned long long& value) {
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    auto digits = static_cast<std::size_t>(end - rest.data());
    if (ec != std::errc() || digits == 0 || digits == rest.size() || *end != '-') return false;
    if (digits > 1 && rest.front() == '0') return false;
    rest.remove_prefix(digits + 1);
    return true;
}

bool tail_fits(std::string_view tail, std::size_t size) {
    if (tail.empty()) return false;
    if (size == 0) return true;
    auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return tail.size() == size && std::all_of(tail.begin(), tail.end(), alnum);
}

}  // namespace

std::optional<unsigned long long> process_start_ticks(pid_t pid) {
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
            auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
            if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
            return ticks;
        }
    return std::nullopt;
}

std::string name_prefix(std::string_view prefix) {
    pid_t self = ::getpid();
    return std::string(prefix) + std::to_string(self) + "-" + std::to_string(process_start_ticks(self).value_or(0)) + "-";
}

bool is_stale(std::string_view name, const Form& form) {
    if (form.prefix.empty() || !name.starts_with(form.prefix)) return false;
    name.remove_prefix(form.prefix.size());
    unsigned long long pid = 0, start = 0;
    if (!take_number(name, pid) || !take_number(name, start) || !tail_fits(name, form.tail_size)) return false;
    if (pid == 0 || pid > 0x3fffffff) return false;
    auto owner = static_cast<pid_t>(pid);
    if (owner == ::getpid()) return false;
    auto now = process_start_ticks(owner);
    // Another process has the id now; a start that could not be read (0) tells nothing.
    if (now) return start != 0 && *now != start;
    // No process of that id to read: gone, unless it exists out of this view.
    return ::kill(owner, 0) != 0 && errno == ESRCH;
}

void remove_tree(const std::filesystem::path& path) noexcept {
    for (int pass = 0; pass < 8; ++pass) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!error || !std::filesystem::exists(path, error)) return;
    }
}

namespace {

// Removes each folder directly in `root` whose name `pick` accepts, when it is a folder of this
// user's and no link; never throws (what cannot be removed now is left for a later run).
template <class Pick>
void remove_picked(const std::filesystem::path& root, Pick pick) noexcept {
    try {
        std::error_code error;
        for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            const std::filesystem::path path = it->path();
            if (!pick(path.filename().string())) continue;
            // Checked on the entry itself: a link to a folder is never followed.
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
            remove_tree(path);
        }
    } catch (...) {
    }
}

}  // namespace

void sweep(const std::filesystem::path& root, const Form& form) noexcept {
    remove_picked(root, [&](const std::string& name) { return is_stale(name, form); });
}

void remove_own(const std::filesystem::path& root, const Form& form) noexcept {
    const std::string own = name_prefix(form.prefix);
    remove_picked(root, [&](const std::string& name) { return name.starts_with(own); });
}

}  // namespace zanth_tessel::owned_folder
