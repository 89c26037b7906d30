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
        // Python's IGNORECASE letters beyond ASCII, and text that is not UTF-8.
        {"https://youtube.\xE2\x84\xAAom/", false},
        {"https://you\xC5\xBFube.com/", false},
        {"https://www.youtube.com/\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_youtube_url(c.text), c.youtube) << c.text;
    EXPECT_TRUE(is_youtube_url("http\xC5\xBF://youtube.com"));  // U+017F is "s" ignoring case
}

TEST(LinkPatterns, GoogleDrive) {
    struct Case {
        const char* text;
        bool drive;
    } cases[] = {
        {"https://drive.google.com/file/d/1AbC_-9/view?usp=sharing", true},
        {"http://drive.google.com/open?id=x", true},
        {"https://drive.google.com/uc?id=x&export=download", true},
        {"https://docs.google.com/document/d/x/edit", true},
        {"https://docs.google.com/spreadsheets/d/x", true},
        {"https://docs.google.com/presentation/d/x", true},
        {"https://docs.google.com/drawings/d/x", true},
        {"HTTPS://DRIVE.GOOGLE.COM/FILE/D/X", true},
        {"https://drive.google.com/f\xC4\xB0le/d/x", true},   // U+0130 is "i" ignoring case
        {"https://drive.google.com/f\xC4\xB1le/d/x", true},   // U+0131 too
        {"https://drive.google.com/file/d/\xE2\x84\xAA", true},  // U+212A is "k"
        {"https://docs.google.com/\xC5\xBFpreadsheets/d/x", true},  // U+017F is "s"
        {"https://drive.google.com/uc?export=download&id=x", false},
        {"https://drive.google.com/drive/folders/x", false},
        {"https://docs.google.com/forms/d/x", false},
        {"https://drive.google.com/file/d/", false},
        {"https://drive.google.com/file/d/\xC3\xA9", false},
        {"https://drive.google.com/file/d/x\xFF", false},
        {" https://drive.google.com/file/d/x", false},
        {"https://drive_google.com/file/d/x", false},
        {"drive.google.com/file/d/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_google_drive_url(c.text), c.drive) << c.text;
}

}  // namespace
}  // namespace zanth_tessel::net
