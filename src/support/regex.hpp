#pragma once
// Python-style regular expressions on PCRE2 (UTF + UCP, JIT). Offsets are byte offsets into the
// UTF-8 subject; groups that did not take part are std::nullopt.
#include <cstdint>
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

    // Compiles `pattern` (Python syntax: (?P<name>...) is accepted). ValueError on a bad pattern.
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
    // re.findall: the whole match, the one group, or the groups joined? -> as Python: with no
    // group the match, with one group that group, with several the groups (as vectors).
    std::vector<std::string> findall(std::string_view subject) const;
    // re.sub with a replacement template (\1, \g<1>, \g<name>, \\n escapes) and count (0: all).
    std::string sub(std::string_view replacement, std::string_view subject, int count = 0) const;
    // re.split (captured groups included, as Python does); maxsplit 0: no limit.
    std::vector<std::string> split(std::string_view subject, int maxsplit = 0) const;

    const std::string& pattern() const { return pattern_; }

private:
    struct Impl;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zanth_tessel
