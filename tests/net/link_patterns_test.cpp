#include "net/link_patterns.hpp"

#include <gtest/gtest.h>

namespace zanth_tessel::net {
namespace {

TEST(LinkPatterns, YouTube) {
    struct Case {
        const char* text;
        bool youtube;
    } cases[] = {
        {"https://www.youtube.com/watch?v=abc", true},
        {"https://youtu.be/abc", true},
        {"youtu.be", true},
        {"HTTPS://WWW.YOUTUBE.COM/WATCH?V=ABC", true},
        {"https://m.youtube.com", true},
        {"https://youtube.com\n", true},
        {"youtu.be/clip.mp4", true},
        {"https://music.youtube.com/watch", false},
        {"https://youtube.community/x", false},
        {"https://youtube.com:443/watch", false},
        {"https://youtube.com?v=1", false},
        {" https://youtube.com/", false},
        {"https://youtube.com\n\n", false},
        {"https://example.com/youtube.com/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_youtube_url(c.text), c.youtube) << c.text;
}

}  // namespace
}  // namespace zanth_tessel::net
