#include "net/crawl/robots.hpp"

#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "net/url.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::crawl {

namespace {

constexpr std::size_t kMaxRobotsBytes = RobotsTxt::max_bytes;

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\v' || s[b] == '\f')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\v' || s[e - 1] == '\f')) --e;
    return std::string(s.substr(b, e - b));
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One spelling for a path or pattern: escapes of unreserved characters decoded, other escapes
// upper-cased, bytes outside printable ASCII escaped.
std::string normalise(std::string_view s) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            int v = hex(s[i + 1]) * 16 + hex(s[i + 2]);
            bool unreserved = (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9') || v == '-' ||
                              v == '.' || v == '_' || v == '~';
            if (unreserved) {
                out.push_back(static_cast<char>(v));
            } else {
                out.push_back('%');
                out.push_back(digits[v >> 4]);
                out.push_back(digits[v & 15]);
            }
            i += 2;
        } else if (c <= 0x20 || c >= 0x7F) {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Whether `pattern` ("*" wildcards, "$" at the end anchors) matches a prefix of `path`. The
// literal pieces between the stars are found in turn, each at its leftmost place after the one
// before: with stars only, the leftmost place never loses a match, so nothing is tried twice and
// the cost stays linear in the path and the pattern (memmem is linear too) whatever the pattern.
bool matches(std::string_view pattern, std::string_view path) {
    bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    std::size_t star = pattern.find('*');
    std::string_view first = pattern.substr(0, star);
    if (!path.starts_with(first)) return false;
    if (star == std::string_view::npos) return !anchored || path.size() == first.size();
    std::size_t at = first.size();
    pattern.remove_prefix(star + 1);
    // The piece after the last star is placed last: anchored, it must end the path.
    std::size_t last_star = pattern.rfind('*');
    std::string_view last = last_star == std::string_view::npos ? pattern : pattern.substr(last_star + 1);
    std::string_view middle = last_star == std::string_view::npos ? std::string_view() : pattern.substr(0, last_star);
    while (!middle.empty()) {
        std::size_t next = middle.find('*');
        std::string_view piece = middle.substr(0, next);
        middle = next == std::string_view::npos ? std::string_view() : middle.substr(next + 1);
        if (piece.empty()) continue;
        const void* found = ::memmem(path.data() + at, path.size() - at, piece.data(), piece.size());
        if (!found) return false;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - path.data()) + piece.size();
    }
    if (anchored) return path.size() - at >= last.size() && path.ends_with(last);
    if (last.empty()) return true;
    return ::memmem(path.data() + at, path.size() - at, last.data(), last.size()) != nullptr;
}

// A robots.txt in UTF-16 (it starts with its byte-order mark) as UTF-8; a lone surrogate reads
// as U+FFFD.
std::string utf16_to_utf8(std::string_view body, bool big_endian) {
    std::string out;
    auto unit = [&](std::size_t i) {
        auto a = static_cast<unsigned char>(body[i]), b = static_cast<unsigned char>(body[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 2; i + 1 < body.size(); i += 2) {
        unsigned code = static_cast<unsigned>(unit(i));
        if (code >= 0xd800 && code < 0xdc00 && i + 3 < body.size()) {
            unsigned low = static_cast<unsigned>(unit(i + 2));
            if (low >= 0xdc00 && low < 0xe000) {
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
        }
        if (code >= 0xd800 && code < 0xe000) code = 0xfffd;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += {static_cast<char>(0xc0 | code >> 6), static_cast<char>(0x80 | (code & 0x3f))};
        } else if (code < 0x10000) {
            out += {static_cast<char>(0xe0 | code >> 12), static_cast<char>(0x80 | ((code >> 6) & 0x3f)),
                    static_cast<char>(0x80 | (code & 0x3f))};
        } else {
            out += {static_cast<char>(0xf0 | code >> 18), static_cast<char>(0x80 | ((code >> 12) & 0x3f)),
                    static_cast<char>(0x80 | ((code >> 6) & 0x3f)), static_cast<char>(0x80 | (code & 0x3f))};
        }
    }
    return out;
}

}  // namespace

RobotsTxt::RobotsTxt(std::string_view raw) {
    // A byte-order mark is no part of the first line: UTF-16 text is read as UTF-8, and a UTF-8
    // mark is dropped, so the group it starts counts.
    std::string converted;
    std::string_view body = raw;
    if (raw.starts_with("\xff\xfe") || raw.starts_with("\xfe\xff")) {
        converted = utf16_to_utf8(raw.substr(0, 2 * kMaxRobotsBytes), raw[0] == '\xfe');
        body = converted;
    } else if (raw.starts_with("\xef\xbb\xbf")) {
        body.remove_prefix(3);
    }
    if (body.size() > kMaxRobotsBytes) {
        // Only whole lines count: a rule cut in the middle would apply to other paths.
        std::size_t last_newline = body.find_last_of("\r\n", kMaxRobotsBytes - 1);
        body = body.substr(0, last_newline == std::string_view::npos ? 0 : last_newline + 1);
    }
    // Rules are gathered per agent name: every group that names an agent adds to its rules. The
    // name's group and whether the group being read names it already are looked up, not searched
    // for, so a file of many agents is read in time linear in its size.
    std::unordered_map<std::string, std::size_t> group_of;
    std::vector<std::size_t> named_in;    // per group: the number of the last agent block naming it
    std::vector<std::size_t> current;    // groups_ indexes of the agents of the group being read
    std::size_t block = 0;               // agent blocks read so far
    bool collecting_agents = false;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find_first_of("\r\n", start);
        std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) start = body.size() + 1;
        else start = end + (body.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string field = text::ascii_lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (field == "user-agent" || field == "useragent" || field == "user agent") {
            if (!collecting_agents) {
                current.clear();
                ++block;
            }
            collecting_agents = true;
            std::string agent = text::ascii_lower(value);
            // "zanth*" names the agents whose name starts so: the name before the star counts.
            if (agent.size() > 1 && agent.back() == '*') agent.pop_back();
            auto [it, added] = group_of.try_emplace(agent, groups_.size());
            std::size_t index = it->second;
            if (added) {
                groups_.push_back({{std::move(agent)}, {}});
                named_in.push_back(0);
            }
            if (named_in[index] != block) {
                named_in[index] = block;
                current.push_back(index);
            }
        } else if (field == "allow" || field == "disallow" || field == "dissallow" || field == "dissalow" ||
                   field == "disalow" || field == "diasllow" || field == "disallaw") {
            collecting_agents = false;
            if (current.empty() || value.empty()) continue;
            // A path without its leading slash ("private") means the path from the root.
            if (value.front() != '/' && value.front() != '*') value.insert(value.begin(), '/');
            for (std::size_t index : current) groups_[index].rules.push_back({normalise(value), field == "allow"});
        } else if (field == "sitemap" || field == "site-map") {
            if (!value.empty()) sitemaps_.push_back(value);
        } else {
            if (field == "crawl-delay" || field == "request-rate" || field == "host") collecting_agents = false;
        }
    }
    for (auto& group : groups_)
        std::stable_sort(group.rules.begin(), group.rules.end(), [](const Rule& a, const Rule& b) {
            if (a.pattern.size() != b.pattern.size()) return a.pattern.size() > b.pattern.size();
            return a.allow && !b.allow;
        });
}

const RobotsTxt::Group* RobotsTxt::group_for(const std::string& user_agent) const {
    std::string agent = text::ascii_lower(user_agent);
    const Group* best = nullptr;
    std::size_t best_score = 0;
    for (const auto& group : groups_) {
        for (const auto& name : group.agents) {
            std::size_t score = name == "*" ? 1 : (!name.empty() && agent.find(name) != std::string::npos ? name.size() : 0);
            if (score > best_score) {
                best_score = score;
                best = &group;
            }
        }
    }
    return best;
}

RobotsTxt RobotsTxt::for_agent(const std::string& user_agent) const {
    RobotsTxt chosen("");
    chosen.sitemaps_ = sitemaps_;
    if (const Group* group = group_for(user_agent)) chosen.groups_.push_back({{"*"}, group->rules});
    return chosen;
}

bool RobotsTxt::can_fetch(const std::string& url, const std::string& user_agent) const {
    const Group* best = group_for(user_agent);
    if (!best) return true;
    std::string path;
    try {
        auto parts = urlsplit(url);
        path = parts.path.empty() ? "/" : parts.path;
        if (!parts.query.empty()) path += "?" + parts.query;
    } catch (const std::exception&) {
        return true;
    }
    path = normalise(path);
    for (const auto& rule : best->rules)
        if (matches(rule.pattern, path)) return rule.allow;
    return true;
}

}  // namespace zanth_tessel::net::crawl
