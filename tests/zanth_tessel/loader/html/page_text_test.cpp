/*
 * Passes raw page bytes to PageText::decode and checks both the UTF-8 text that comes back and
 * what was logged on the way. The first test leaves the choice of charset to the page, the second
 * also hands in the reply's content type, and the third goes through charset labels one by one. In
 * these tables a case without an expected warning requires an empty log, so a silent fallback and
 * a reported one cannot be confused. Charsets that are refused surface as ValueError instead of
 * text.
 */
#include "zanth_tessel/loader/html/utils/page_text.hpp"

#include <gtest/gtest.h>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::loader {
namespace {

// The body's bytes are inserted as they are, so the caller must supply them already encoded. The
// markup around them is plain ASCII.
std::string declaring(const std::string& charset, const std::string& body) {
    return "<html><head><meta charset=\"" + charset + "\"></head><body><p>" + body + "</p></body></html>";
}

// Takes ASCII only: each character becomes two bytes, one of them zero, so "H" is 48 00 in
// little-endian order and 00 48 in big-endian. No byte-order mark is written.
std::string utf16(std::string_view ascii, bool little) {
    std::string out;
    for (char c : ascii) {
        out += little ? c : '\0';
        out += little ? '\0' : c;
    }
    return out;
}

// One character of the wider set browsers read under a label no longer garbles the whole page;
// a page is never read in another charset than its own without a word.
TEST(PageText, PagesReadAsBrowsersReadThem) {
    // The byte 0xfc shows the different outcomes. Declared as UTF-8 it becomes U+FFFD with a
    // warning, and the valid "é" after it still decodes. Under an unknown label it reads as "ü"
    // with a warning about the label, and with no declaration it reads as "ü" silently. A page
    // that declares UTF-16 in 8-bit bytes cannot be UTF-16, and its body is read as UTF-8.
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;  // the <p>'s text, found in the decoded page
        // Part of the expected warning, or null when nothing at all may be logged.
        const char* warning;
    } cases[] = {
        {"Shift_JIS with a circled number", declaring("Shift_JIS", "\x87\x40\x93\xfa\x96\x7b"), "\u2460\u65e5\u672c", nullptr},
        {"sjis alias", declaring("x-sjis", "\x87\x40"), "\u2460", nullptr},
        {"GB2312 with a GBK character", declaring("GB2312", "\xe9\x46\xd6\xd0\xce\xc4"), "\u9555\u4e2d\u6587", nullptr},
        {"GBK", declaring("gbk", "\xe9\x46"), "\u9555", nullptr},
        {"a stray byte in UTF-8", declaring("utf-8", "Men\xfc caf\xc3\xa9"), "Men\ufffd caf\u00e9", "do not decode as UTF-8: 1, each shown as U+FFFD"},
        {"a byte windows-31j lacks", declaring("shift_jis", "\x87\x40\xfdx"), "\u2460\ufffdx", "do not decode as Shift_JIS: 1"},
        {"an unknown label", declaring("x-no-such", "Men\xfc"), "Men\u00fc", "the charset 'x-no-such', which is not known"},
        {"undeclared", "<p>Men\xfc</p>", "Men\u00fc", nullptr},
        {"UTF-16 declared in 8-bit bytes", declaring("utf-16", "caf\xc3\xa9"), "caf\u00e9", nullptr},
        {"UTF-16LE without a mark", utf16("<html><body><p>Hi</p></body></html>", true), "<p>Hi</p>", nullptr},
        {"UTF-16BE without a mark", utf16("<html><body><p>Hi</p></body></html>", false), "<p>Hi</p>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so that a warning from an earlier one cannot satisfy or
        // fail this one.
        zanth_core::LogCapture logs;
        const std::string page = PageText::decode(c.bytes);
        EXPECT_NE(page.find(c.text), std::string::npos) << page;
        if (c.warning) EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, c.warning));
        else EXPECT_TRUE(logs.records().empty());
    }
}

// The reply's charset comes after a byte-order mark and before everything the page says itself.
TEST(PageText, TheRepliesCharsetComesAfterTheMarkAndBeforeThePage) {
    // The parameter's name is matched in any case and its value may be quoted. The header wins
    // even over bytes that are valid UTF-8: c3 a9 read as ISO-8859-1 gives two characters. An
    // unknown header label is reported, then the page's own declaration is used. "format=charset"
    // is not a charset parameter. The UTF-16 case passes its length of 8, because its zero bytes
    // would otherwise end the string early.
    struct Case {
        const char* name;
        std::string bytes;
        const char* content_type;
        std::string text;
        const char* warning;
    } cases[] = {
        {"header only", "<p>\xcf\xf0\xe8</p>", "text/html; charset=windows-1251", "\u041f\u0440\u0438", nullptr},
        {"header over meta", declaring("utf-8", "\xf0\xd2\xc9"), "text/html;charset=\"KOI8-R\"", "\u041f\u0440\u0438", nullptr},
        {"header over valid UTF-8", "<p>\xc3\xa9</p>", "text/html; Charset=ISO-8859-1", "\u00c3\u00a9", nullptr},
        {"UTF-8 mark over header", "\xEF\xBB\xBF<p>\xc3\xa9</p>", "text/html; charset=windows-1251", "<p>\u00e9</p>", nullptr},
        {"UTF-16 mark over header", std::string("\xff\xfe<\0p\0>\0", 8), "text/html; charset=utf-8", "<p>", nullptr},
        {"header UTF-8 with a stray byte", "<p>\xc3\xa9\xff</p>", "text/html; charset=utf-8", "\u00e9\ufffd",
         "do not decode as UTF-8: 1"},
        {"unknown header label", declaring("windows-1252", "\xfc"), "text/html; charset=x-none", "\u00fc",
         "the reply declares the charset 'x-none', which is not known"},
        {"no charset parameter", "<p>\xfc</p>", "text/html; format=charset", "\u00fc", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zanth_core::LogCapture logs;
        const std::string page = PageText::decode(c.bytes, c.content_type);
        EXPECT_NE(page.find(c.text), std::string::npos) << page;
        if (c.warning) EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, c.warning));
        else EXPECT_TRUE(logs.records().empty());
    }
    // A refused charset is refused from the header too, even when the page itself is plain ASCII.
    EXPECT_THROW(PageText::decode("<p>x</p>", "text/html; charset=ISO-2022-KR"), ValueError);
}

// Labels as browsers read them, the expected text from Python's codec of the encoding browsers use
// for the label (the label's own narrow codec reads several of these bytes otherwise or not at all).
TEST(PageText, LabelsOfTheWebReadAsBrowsersReadThem) {
    // Both iso-8859-1 and us-ascii read as windows-1252: 0x93 0x80 0x94 become curly quotes round
    // a euro sign, and 0xe9 becomes "é".
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ks_c_5601-1987", "\xc7\xd1\xb1\xb9\xbe\xee \x8c\x63", "\ud55c\uad6d\uc5b4 \ub620"},  // a UHC-only syllable
        {"x-cp1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"iso-8859-1", "\x93\x80\x94", "\u201c\u20ac\u201d"},
        {"us-ascii", "caf\xe9", "caf\u00e9"},
        {"latin5", "\x80\xfd", "\u20ac\u0131"},
        {"tis-620", "\x80\xa1", "\u20ac\u0e01"},
        {"l2", "\xb1", "\u0105"},
        {"koi", "\xf0\xd2\xc9\xd7\xc5\xd4", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"x-mac-ukrainian", "\x80\xe1", "\u0410\u0431"},
        {"cn-big5", "\xa4\xa4\xa4\xe5", "\u4e2d\u6587"},
        {"x-euc-jp", "\xc6\xfc\xcb\xdc\xb8\xec\xad\xa1", "\u65e5\u672c\u8a9e\u2460"},  // with a vendor row
        {"logical", "\xe0\xe1", "\u05d0\u05d1"},
        {"csibm866", "\x84\xa0", "\u0414\u0430"},
        {"mac", "\x80", "\u00c4"},
        {"sun_eu_greek", "\xd9\xec", "\u03a9\u03bc"},
        {"asmo-708", "\xc8", "\u0628"},
        {"iso885915", "\xa4", "\u20ac"},
        {"windows-1258", "\xd0", "\u0110"},
        {"x-user-defined", "\xe9", "\u00e9"},
        {"chinese", "\xd6\xd0\xce\xc4", "\u4e2d\u6587"},
        {"gb18030", "\x81\x30\x81\x30", "\u0080"},
        {"latin6", "\xb1", "\u0105"},
        {"iso-8859-16", "\xaa", "\u0218"},
        {"x-cp1257", "\xf8", "\u0173"},
        {"koi8-u", "\xae", "\u045e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        zanth_core::LogCapture logs;
        const std::string page = PageText::decode(declaring(c.label, c.bytes));
        // The paragraph's tags are part of the search, so a stray character before or after the
        // text fails as well.
        EXPECT_NE(page.find("<p>" + c.text + "</p>"), std::string::npos) << page;
        // An empty log shows that the label was known and that no byte had to be replaced.
        EXPECT_TRUE(logs.records().empty());
    }
}

// The charsets whose escapes can hide markup are refused, not guessed at.
TEST(PageText, RefusesTheCharsetsBrowsersRefuse) {
    // The same bytes go with each label, so the refusal follows from the declared charset.
    for (const char* label : {"iso-2022-kr", "hz-gb-2312", "csiso2022kr", "replacement"}) {
        SCOPED_TRACE(label);
        EXPECT_THROW(PageText::decode(declaring(label, "\x1b$)Cabc")), ValueError);
    }
    // This charset also switches with escapes but is read: ESC $ B starts the two-byte set, "$3"
    // and "$s" give the two kana, and ESC ( B returns to ASCII. The full page is compared, so its
    // meta declaration must survive unchanged.
    EXPECT_EQ(PageText::decode(declaring("iso-2022-jp", "\x1b$B$3$s\x1b(B")), declaring("iso-2022-jp", "\u3053\u3093"));
}

}  // namespace
}  // namespace zanth_tessel::loader
