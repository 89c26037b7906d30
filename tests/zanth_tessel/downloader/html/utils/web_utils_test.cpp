#include "zanth_tessel/downloader/html/utils/web_utils.hpp"

#include <gtest/gtest.h>

#include "support/regex.hpp"

namespace u = zanth_tessel::downloader::html::utils;

namespace {

TEST(WebUtilsTest, ValidUrls) {
    struct Case {
        const char* url;
        bool valid;
    } cases[] = {{"https://host/path", true}, {"host/path", false}, {"mailto:user", false},
                 {"//host/path", false},      {"", false},          {"http://[::1", false}};
    for (const auto& c : cases) EXPECT_EQ(u::is_valid_url(c.url), c.valid) << c.url;
}

TEST(WebUtilsTest, CleanUrl) {
    EXPECT_EQ(u::clean_url("https://host/a//b?x=1"), "https_host_a_b_x=1");
    EXPECT_EQ(u::clean_url("http://host/a___b"), "http_host_a_b");
    EXPECT_EQ(u::clean_url("http://host/"), "http_host_");
    EXPECT_EQ(u::clean_url("a b#c&d=e\xc3\xa9"), "a b#c&d=e\xc3\xa9");
}

TEST(WebUtilsTest, FilenameStems) {
    zanth_tessel::Regex tail("_[0-9a-f]{8}$");
    std::string a = u::generate_filename_from_url("http://host/");
    std::string b = u::generate_filename_from_url("http://host/");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, a.size() - 8), b.substr(0, b.size() - 8));
    EXPECT_TRUE(tail.search(a));
    std::string long_url = "http://h/" + std::string(300, 'a');
    std::string stem = u::generate_filename_from_url(long_url);
    EXPECT_EQ(stem.size(), 128u);
    EXPECT_EQ(stem.substr(0, 119), u::clean_url(long_url).substr(0, 119));
    EXPECT_EQ(u::generate_filename_from_url("http://host/", 5).size(), 10u);
    EXPECT_EQ(u::generate_filename_from_url("").size(), 9u);
    // 119 two-byte letters would be 238 bytes: kept; three-byte ones are cut at 240 bytes.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xe6\x97\xa5";
    std::string cut = u::generate_filename_from_url(wide);
    EXPECT_EQ(cut.size(), 240u + 9u);
}

TEST(WebUtils, WithoutUserInfoKeepsTheRestAsWritten) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://alice:s3cr3t@h.test:8080/p?q=1#f", "http://h.test:8080/p?q=1#f"},
        {"https://a@b@h.test/x@y", "https://h.test/x@y"},
        {"http://h.test/mail?to=a@b", "http://h.test/mail?to=a@b"},
        {"  http://u:p@h.test ", "  http://h.test "},
        {"//u:p@h.test/p", "//h.test/p"},
        {"no-scheme@host", "no-scheme@host"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(u::without_user_info(in), out) << in;
}

}  // namespace
