#pragma once
// Python-style regular expressions on PCRE2 (UTF + UCP, JIT once a pattern has been used on
// some text). Offsets are byte offsets into the
// UTF-8 subject; groups that did not take part are std::nullopt.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel {

class Regex {
public:
    enum Flags : std::uint32_t { NONE = 0, IGNORECASE = 1, MULTILINE = 2, DOTALL = 4, VERBOSE = 8 };

    struct Match {
        std::size_t start = 0;  // byte offset of group 0
        std::size_t end = 0;
        std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match
        std::string str(std::size_t group = 0) const { return groups.at(group).value_or(""); }
    };

    // Compiles `pattern` (Python syntax: (?P<name>...), (?P=name), \uXXXX, \Z, {,n}; \s is
    // Python's whitespace set). ValueError on a bad pattern. A match that exceeds PCRE2's
    // backtracking limit throws RuntimeError instead of running without end.
    explicit Regex(std::string_view pattern, std::uint32_t flags = NONE);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // re.search from byte offset `pos`.
    std::optional<Match> search(std::string_view subject, std::size_t pos = 0) const;
    // re.match: anchored at `pos`.
    std::optional<Match> match(std::string_view subject, std::size_t pos = 0) const;
    // re.fullmatch.
    std::optional<Match> fullmatch(std::string_view subject) const;
    // re.finditer.
    std::vector<Match> finditer(std::string_view subject) const;
    // re.findall: with no group the whole matches, with one group that group ("" where it did
    // not take part). With several groups Python returns tuples: use findall_groups(); findall()
    // throws TypeError for such a pattern rather than return something else.
    std::vector<std::string> findall(std::string_view subject) const;
    // re.findall for a pattern with groups: per match, groups 1..n ("" where one did not take part).
    std::vector<std::vector<std::string>> findall_groups(std::string_view subject) const;
    // re.sub with a replacement template (\1, \g<1>, \g<name>, \n, \\ escapes) and count (0: all).
    // ValueError for a bad template (unknown escape, group beyond the pattern's), IndexError for
    // an unknown group name.
    std::string sub(std::string_view replacement, std::string_view subject, int count = 0) const;
    // re.sub with a function: each match is replaced by what `replace` returns for it.
    std::string sub(const std::function<std::string(const Match&)>& replace, std::string_view subject,
                    int count = 0) const;
    // re.split (captured groups included, as Python does); maxsplit 0: no limit.
    std::vector<std::string> split(std::string_view subject, int maxsplit = 0) const;

    // re.escape: `text` with every character that is special in a pattern backslash-escaped.
    static std::string escape(std::string_view text);

    const std::string& pattern() const { return pattern_; }
    // The number of capturing groups, and the number of the group called `name` (-1 if none).
    std::size_t group_count() const;
    int group_index(std::string_view name) const;

private:
    struct Impl;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zanth_tessel
