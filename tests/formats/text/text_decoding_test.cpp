/*
 * Checks decoding of byte strings under encoding names spelled the way Python spells them, in both
 * the viewing and the owning form. Good input is compared as text. Bad input must throw, and for
 * UTF-8 the exception's byte range and message are compared as well.
 */
#include "formats/text/text_decoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/error_fields.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::text {
namespace {

TEST(DecodeText, ByPythonEncodingNames) {
    EXPECT_EQ(decode_text("caf\xc3\xa9", "utf-8"), "caf\u00e9");
    EXPECT_EQ(decode_text("caf\xe9", "latin-1"), "caf\u00e9");
    EXPECT_EQ(decode_text("caf\xe9", "ISO-8859-1"), "caf\u00e9");
    EXPECT_EQ(decode_text("\x80", "cp1252"), "\u20ac");
    EXPECT_EQ(decode_text("\x80", "windows-1252"), "\u20ac");
    // The literal is split before the a because a hex escape takes every hex digit that follows
    // it, and a is one. Plain utf-8 keeps the byte order mark as a character; utf-8-sig drops it.
    EXPECT_EQ(decode_text("\xef\xbb\xbf" "a", "utf-8"), "\ufeff" "a");
    EXPECT_EQ(decode_text("\xef\xbb\xbf" "a", "utf-8-sig"), "a");
    // The length of 4 is given because the text ends in a zero byte, which a plain C string would
    // lose. The mark ff fe selects little-endian, so 61 00 reads as a.
    EXPECT_EQ(decode_text(std::string("\xff\xfe" "a\0", 4), "utf-16"), "a");
    EXPECT_THROW(decode_text("a", "no-such-codec"), LookupError);
}

// The owned form gives the same text as the viewing one, UTF-8 kept in place.
TEST(DecodeText, OwnedBytesDecodeAlike) {
    for (auto [bytes, encoding] : std::vector<std::pair<std::string, const char*>>{
             {"caf\xc3\xa9", "utf-8"}, {"caf\xe9", "latin-1"}, {"\xef\xbb\xbf" "a", "utf-8"},
             {"\xef\xbb\xbf" "a", "utf-8-sig"}, {"", "utf-8-sig"}})
        EXPECT_EQ(decode_owned_text(bytes, encoding), decode_text(bytes, encoding)) << bytes << " " << encoding;
    EXPECT_THROW(decode_owned_text("ab\xff", "utf-8"), UnicodeDecodeError);
}

TEST(DecodeText, InvalidBytesNameTheirRangeAsPythonDoes) {
    // The range is half-open while the message counts inclusively: start 1 and end 3 read as
    // position 1-2.
    struct Case {
        std::string bytes;
        std::size_t start, end;
        const char* message;
    } cases[] = {
        {"ab\xff", 2, 3, "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
        {"\xc3(", 0, 1, "'utf-8' codec can't decode byte 0xc3 in position 0: invalid continuation byte"},
        {"\xed\xa0\x80", 0, 1, "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        {"\xc0\x80", 0, 1, "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
        {"a\xe2\x82", 1, 3, "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
        {"\xe4\xb8x", 0, 2, "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
    };
    for (const auto& c : cases) {
        try {
            decode_text(c.bytes, "utf-8");
            // Reached only when the decoder returned instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const UnicodeDecodeFailure& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.range().encoding, "utf-8");
            EXPECT_EQ(e.range().object, c.bytes);
            EXPECT_EQ(e.range().start, c.start) << c.message;
            EXPECT_EQ(e.range().end, c.end) << c.message;
        }
    }
    // A sample cut inside a character keeps what comes before it.
    EXPECT_EQ(decode_text("a\xe2\x82", "utf-8", false), "a");
    EXPECT_THROW(decode_text("a\xff", "ascii"), UnicodeDecodeError);
}

}  // namespace
}  // namespace zanth_tessel::text
