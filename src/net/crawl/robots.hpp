#pragma once
// robots.txt rules: the group whose user-agent name is the longest one contained in the crawler's
// user agent (case-insensitive; "*" matches with the lowest score), then the longest matching
// Allow or Disallow pattern ("*" any run, "$" the end), Allow winning a tie. No group or no
// matching rule allows. Groups that name the same agent are merged. Sitemap lines are collected
// whatever group they stand in. Only the first 512 KiB are read, cut after the last whole line.
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::net::crawl {

class RobotsTxt {
public:
    // The bytes read of a robots.txt: what the big search engines read. A fetch may stop there.
    static constexpr std::size_t max_bytes = 512 * 1024;

    // Lines end with LF, CRLF or a lone CR.
    explicit RobotsTxt(std::string_view body);
    // The rules of a robots.txt that could not be read (RFC 9309's "unreachable"): nothing of
    // the site may be fetched.
    static RobotsTxt disallow_all() { return RobotsTxt("User-agent: *\nDisallow: /\n"); }

    bool can_fetch(const std::string& url, const std::string& user_agent) const;
    // The rules that apply to `user_agent` alone (its group as a "*" group) and the sitemaps:
    // a crawl of one agent chooses the group once per site, not on every URL (11,000 groups
    // made 4,000 checks take 5 s).
    RobotsTxt for_agent(const std::string& user_agent) const;
    const std::vector<std::string>& sitemaps() const { return sitemaps_; }

private:
    struct Rule {
        std::string pattern;  // normalised
        bool allow;
    };
    struct Group {
        std::vector<std::string> agents;  // one name, lower case
        std::vector<Rule> rules;
    };
    const Group* group_for(const std::string& user_agent) const;

    std::vector<Group> groups_;
    std::vector<std::string> sitemaps_;
};

}  // namespace zanth_tessel::net::crawl
