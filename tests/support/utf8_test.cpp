#include "support/utf8.hpp"

#include <gtest/gtest.h>

namespace zanth_tessel::text {
namespace {

TEST(Utf8, PreviousCodePointMirrorsTheForwardDecode) {
    const char* texts[] = {
        "a\u00e9\u20ac\U0001F600",   // one to four bytes
        "\xe2\x82\xac\x80\x80",     // stray continuations after a whole character
        "\xc3\xa9\xa9",               // one continuation too many
        "\xc0\xaf\xed\xa0\x80",     // overlong, encoded surrogate
        "\xf0\x9f\x98",               // truncated four-byte sequence
        "\x80\x80\x80\x80\xf4\x90\x80\x80",
    };
    for (const char* t : texts) {
        const std::string s = t;
        std::u32string back;
        for (std::size_t pos = s.size(); pos > 0;) back.insert(back.begin(), previous_code_point(s, pos));
        EXPECT_EQ(back, decode(s)) << s;
    }
}

TEST(Utf8, InvalidBytesAreFoundAndReplacedOneByOne) {
    EXPECT_EQ(invalid_utf8_offset("h\u00e9llo \U0001F600"), std::string_view::npos);
    EXPECT_EQ(invalid_utf8_offset("ab\xe2\x82"), 2u);
    EXPECT_EQ(invalid_utf8_offset("\u00e9\xc0\xaf"), 2u);
    // Past the first eight bytes, and inside a run of ASCII read eight bytes at a time.
    EXPECT_EQ(invalid_utf8_offset(std::string(13, 'a') + "\xe2\x82"), 13u);
    EXPECT_EQ(invalid_utf8_offset(std::string(17, 'a') + "\xff" + std::string(20, 'b')), 17u);
    EXPECT_EQ(invalid_utf8_offset(std::string(16, 'a') + "\u00e9" + std::string(9, 'b')), std::string_view::npos);
    // A truncated sequence is two raw bytes here, where decode_utf8_lossy sees one ill-formed part.
    EXPECT_EQ(replace_invalid_bytes("a\xe2\x82" "b\u00e9\xff", "?"), "a??b\u00e9?");
    EXPECT_EQ(decode_utf8_lossy("a\xe2\x82" "b", "?"), "a?b");
    EXPECT_EQ(replace_invalid_bytes("\xed\xa0\x80", ""), "");
}

}  // namespace
}  // namespace zanth_tessel::text
