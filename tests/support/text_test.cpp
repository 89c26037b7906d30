/*
 * Pins the text helpers to the behaviour of Python's str while the data stays in UTF-8 byte
 * strings. The tests are independent of one another and compare results with literals, so a
 * changed literal means a changed contract. Lengths, slices and search results count code points,
 * whereas byte_offset turns such an index into a byte position. Malformed bytes must survive as
 * raw units through decoding and encoding. The ASCII-only case helpers are held apart from the
 * full Unicode mapping.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

namespace zanth_tessel::text {
namespace {

using Pieces = std::vector<std::string>;

TEST(Text, WhitespaceIsPythonsSet) {
    const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x85, 0xA0, 0x1680,
                               0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp : spaces) EXPECT_TRUE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
    // Most of these sit right beside an accepted range: 0x08 and 0x0E enclose 0x09 to 0x0D, 0x1B
    // and 0x21 enclose 0x1C to 0x20, and 0x200B follows 0x200A. An off-by-one range check fails
    // here.
    const char32_t others[] = {0x00, 0x08, 0x0E, 0x1B, 0x21, 0x84, 0x200B, 0x180E, 0xFEFF, 0x2060};
    for (char32_t cp : others) EXPECT_FALSE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
    EXPECT_TRUE(is_space("  \x1f\x1e"));
    // The string overload needs at least one character, like Python's "".isspace().
    EXPECT_FALSE(is_space(""));
    EXPECT_FALSE(is_space("\u200b"));
}

TEST(Text, StripAndSplitUseUnicodeWhitespace) {
    std::string s = "\x1c a\u3000b\u0085 c\u200b  ";
    EXPECT_EQ(split(s), (Pieces{"a", "b", "c\u200b"}));
    // The limit counts cuts, not pieces. After one cut the whitespace before "b" is dropped, but
    // the rest keeps its inner and trailing whitespace.
    EXPECT_EQ(split(s, 1), (Pieces{"a", "b\u0085 c\u200b  "}));
    EXPECT_EQ(strip(s), "a\u3000b\u0085 c\u200b");
    EXPECT_EQ(strip("\u00a0\u2000x\u205f"), "x");
    for (std::string in : {s, std::string("\u00a0\u2000x\u205f"), std::string(" \t "), std::string("x")}) {
        std::string stripped = in;
        strip_in_place(stripped);
        EXPECT_EQ(stripped, strip(in)) << in;
    }
    EXPECT_EQ(lstrip("  x  "), "x  ");
    EXPECT_EQ(rstrip("  x  "), "  x");
    // The second argument is a set of characters, not a prefix or suffix: x, x go on the left and
    // x, y, x on the right, leaving "hi".
    EXPECT_EQ(strip("xxhixyx", "xy"), "hi");
    // The set is matched by whole code points, although é takes two bytes.
    EXPECT_EQ(strip("ééaéé", "é"), "a");
    EXPECT_EQ(lstrip("ab-ba", "ab"), "-ba");
    EXPECT_EQ(rstrip("ab-ba", "ab"), "ab-");
    EXPECT_EQ(strip("   "), "");
    EXPECT_EQ(split("   "), Pieces{});
}

TEST(Text, SplitOnSeparatorAsPython) {
    EXPECT_EQ(split("a,b,,c", ",", 2), (Pieces{"a", "b", ",c"}));
    // The two cuts are taken from the right, at the last two commas, yet the pieces come back in
    // left-to-right order.
    EXPECT_EQ(rsplit("a,b,,c", ",", 2), (Pieces{"a,b", "", "c"}));
    EXPECT_EQ(split(",", ","), (Pieces{"", ""}));
    // With an explicit separator an empty string gives one empty piece; the whitespace split above
    // gives none.
    EXPECT_EQ(split("", ","), (Pieces{""}));
    EXPECT_EQ(split("a<>b<>c", "<>"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(rsplit("a.b.c", "."), (Pieces{"a", "b", "c"}));
    EXPECT_THROW(split("abc", ""), ValueError);
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join({}, ", "), "");
}

TEST(Text, SplitlinesKnowsPythonsLineBoundaries) {
    // The literal is broken up because a hex escape would swallow a following d or e as another
    // digit. CR LF is one boundary, and the final newline adds no empty line.
    EXPECT_EQ(splitlines("a\r\nb\rc\x0b" "d\x1c" "e\u2028f\n"), (Pieces{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(splitlines("a\r\nb\n\nc", true), (Pieces{"a\r\n", "b\n", "\n", "c"}));
    EXPECT_EQ(splitlines(""), Pieces{});
    EXPECT_EQ(splitlines("x\n"), Pieces{"x"});
}

TEST(Text, CaseMappingIsFullUnicode) {
    // Capital sigma becomes ς only when a letter precedes it and none follows in the word; the
    // lone one has no letter before it and becomes σ.
    EXPECT_EQ(lower("ΑΣ ΣΑ Σ"), "ας σα σ");
    EXPECT_EQ(lower("ΑΣ\u200b ΑΣ\u0301Α Α\u0301Σ"), "ας\u200b ασ\u0301α α\u0301ς");  // ignorables skipped
    // One character may map to several, so the result can have more code points than the input: ß
    // gives SS and the ligature gives FI.
    EXPECT_EQ(upper("straße ǆ ﬁ"), "STRASSE Ǆ FI");
    EXPECT_EQ(lower("İ"), "i\u0307");
    EXPECT_EQ(lower("ÀÉÎ Ωμέγα ЖЯ"), "àéî ωμέγα жя");
    EXPECT_EQ(upper("abc\xff"), "ABC\xff");  // a raw byte passes unchanged
}

TEST(Text, LengthsAndSlicesCountCodePoints) {
    std::string s = "héllo wörld";
    EXPECT_EQ(length(s), 11u);
    EXPECT_EQ(length("😀a"), 2u);
    // Long runs of ASCII are counted by words of eight bytes: non-ASCII at and across their edges.
    EXPECT_EQ(length("abcdefgh"), 8u);
    EXPECT_EQ(length("abcdefghé"), 9u);
    // The two bytes of é are bytes 7 and 8, across the first eight-byte edge: 7 + 1 + 8 = 16.
    EXPECT_EQ(length("abcdefgéabcdefgh"), 16u);
    EXPECT_EQ(length("abcdefghijklmno😀abcdefgh"), 24u);
    // The raw byte is the last of the first eight and counts as one unit. The literal is split so
    // that the escape does not take in the "a".
    EXPECT_EQ(length("abcdefg\xff" "abcdefgh"), 16u);
    EXPECT_EQ(slice(s, 1, 4), "éll");
    // A negative start counts from the end: 11 - 5 = 6. One beyond the beginning, as in the next
    // check, is clamped to 0.
    EXPECT_EQ(slice(s, -5), "wörld");
    EXPECT_EQ(slice(s, -100, 3), "hél");
    EXPECT_EQ(slice(s, 4, 2), "");
    EXPECT_EQ(slice(s, 7, 100), "örld");
    // The first two code points take 1 + 2 bytes.
    EXPECT_EQ(byte_offset(s, 2), 3u);
    EXPECT_EQ(byte_offset(s, 100), s.size());
}

TEST(Text, FindCountReplaceAsPython) {
    // The result is a code point index; the byte offset would be 7.
    EXPECT_EQ(find("héllo wörld", "wö"), 6);
    // An empty needle matches at any start up to the length, 5 here, but not past it.
    EXPECT_EQ(find("héllo", "", 5), 5);
    EXPECT_EQ(find("héllo", "", 6), -1);
    EXPECT_EQ(find("héllo", "l", 3), 3);
    EXPECT_EQ(find("abc", "x"), -1);
    // An empty needle matches before each character and at the end: 3 + 1 = 4.
    EXPECT_EQ(count("abc", ""), 4u);
    EXPECT_EQ(count("aaaa", "aa"), 2u);
    EXPECT_EQ(replace("abc", "", "-"), "-a-b-c-");
    EXPECT_EQ(replace("abc", "", "-", 2), "-a-bc");
    EXPECT_EQ(replace("aaa", "a", "b", 2), "bba");
    // Empty matches fall between code points, so the two bytes of é are never separated.
    EXPECT_EQ(replace("éé", "", "|"), "|é|é|");
    EXPECT_TRUE(startswith("prefix", "pre"));
    EXPECT_FALSE(startswith("pr", "pre"));
    EXPECT_TRUE(endswith("file.pdf", ".pdf"));
    EXPECT_FALSE(endswith("df", ".pdf"));
}

TEST(Text, CharacterClassesAsPython) {
    struct Case {
        const char* s;
        bool digit, alpha, alnum, upper, lower;
    };
    // The rows mark where the classes part: ² is a digit, but ½ is only numeric and so just alnum.
    // Upper and lower need one cased character and ignore uncased ones, hence "ABC1" is upper and
    // "a b" is lower, while the titlecase ǅ is neither.
    const Case cases[] = {
        {"١٢٣", true, false, true, false, false},
        {"²", true, false, true, false, false},
        {"½", false, false, true, false, false},
        {"ñandú", false, true, true, false, true},
        {"中文", false, true, true, false, false},
        {"ABC1", false, false, true, true, false},
        {"ǅ", false, true, true, false, false},
        {"abc1", false, false, true, false, true},
        {"123", true, false, true, false, false},
        {"", false, false, false, false, false},
        {"a b", false, false, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_digit(c.s), c.digit) << c.s;
        EXPECT_EQ(is_alpha(c.s), c.alpha) << c.s;
        EXPECT_EQ(is_alnum(c.s), c.alnum) << c.s;
        EXPECT_EQ(is_upper(c.s), c.upper) << c.s;
        EXPECT_EQ(is_lower(c.s), c.lower) << c.s;
    }
    EXPECT_TRUE(is_printable(U'é'));
    EXPECT_FALSE(is_printable(0x200B));
    EXPECT_FALSE(is_printable(0x0A));
}

TEST(Text, MalformedBytesPassThroughAsRawUnits) {
    struct Case {
        const char* bytes;
        std::size_t code_points;
    };
    // Each byte that belongs to no valid sequence counts as one code point, so an encoded
    // surrogate gives 3, not 1.
    const Case cases[] = {
        {"a\xff", 2},          // never a UTF-8 byte
        {"\xc3", 1},           // truncated sequence
        {"\xc0\xaf", 2},       // overlong
        {"\xed\xa0\x80", 3},   // encoded surrogate
        {"\xf4\x90\x80\x80", 4},  // beyond U+10FFFF
        {"\xe2\x82", 2},       // truncated three-byte sequence
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(is_valid_utf8(c.bytes)) << c.bytes;
        EXPECT_EQ(length(c.bytes), c.code_points) << c.bytes;
        EXPECT_EQ(encode(decode(c.bytes)), c.bytes);
        EXPECT_EQ(strip(c.bytes), c.bytes);
    }
    EXPECT_TRUE(is_valid_utf8("héllo 😀"));
    // A raw byte decodes to 0xDC00 plus its value, 0xDC00 + 0xFF, as in Python's surrogateescape;
    // that is how encode can restore it.
    EXPECT_EQ(decode("\xff")[0], static_cast<char32_t>(0xDCFF));
    EXPECT_EQ(decode("é😀"), (std::u32string{0xE9, 0x1F600}));
    EXPECT_EQ(encode(U'€'), "€");
    // This surrogate stands for no raw byte, so it becomes the replacement character.
    EXPECT_EQ(encode(static_cast<char32_t>(0xD800)), "\uFFFD");
}

TEST(Text, AsciiCaseIgnoresOnlyAsciiLetters) {
    EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
    EXPECT_FALSE(ascii_iequals("\u00c9", "\u00e9"));  // not ASCII: compared as bytes
    EXPECT_FALSE(ascii_iequals("a", "ab"));
    EXPECT_FALSE(ascii_iequals("[", "{"));           // 0x5B and 0x7B differ by 0x20 but are no letters
    EXPECT_TRUE(ascii_istartswith("DATA:image/png", "data:"));
    EXPECT_FALSE(ascii_istartswith("dat", "data:"));
    EXPECT_EQ(ascii_lower('Q'), 'q');
    // A byte above 0x7F must come back unchanged, since it may be part of a multi-byte character.
    EXPECT_EQ(ascii_upper('\xe9'), '\xe9');
}

}  // namespace
}  // namespace zanth_tessel::text
