#pragma once
// robots.txt rules: the group whose user-agent name is the longest one contained in the crawler's
// user agent (case-insensitive; "*" matches with the lowest score), then the longest matching
// Allow or Disallow pattern ("*" any run, "$" the end), Allow winning a tie. No group or no
// matching rule allows. Sitemap lines are collected whatever group they stand in.
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::net::crawl {

class RobotsTxt {
public:
    explicit RobotsTxt(std::string_view body);

    bool can_fetch(const std::string& url, const std::string& user_agent) const;
    const std::vector<std::string>& sitemaps() const { return sitemaps_; }

private:
    struct Rule {
        std::string pattern;  // normalised
        bool allow;
    };
    struct Group {
        std::vector<std::string> agents;  // lower case
        std::vector<Rule> rules;
    };
    std::vector<Group> groups_;
    std::vector<std::string> sitemaps_;
};

}  // namespace zanth_tessel::net::crawl
