#include "zanth_tessel/loader/html/utils/page_text.hpp"

#include <gtest/gtest.h>

#include "platform/zanth_core/logger_manager.hpp"

namespace zanth_tessel::loader {
namespace {

std::string declaring(const std::string& charset, const std::string& body) {
    return "<html><head><meta charset=\"" + charset + "\"></head><body><p>" + body + "</p></body></html>";
}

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
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;  // the <p>'s text, found in the decoded page
        const char* warning;
    } cases[] = {
        {"Shift_JIS with a circled number", declaring("Shift_JIS", "\x87\x40\x93\xfa\x96\x7b"), "\u2460\u65e5\u672c", nullptr},
        {"sjis alias", declaring("x-sjis", "\x87\x40"), "\u2460", nullptr},
        {"GB2312 with a GBK character", declaring("GB2312", "\xe9\x46\xd6\xd0\xce\xc4"), "\u9555\u4e2d\u6587", nullptr},
        {"GBK", declaring("gbk", "\xe9\x46"), "\u9555", nullptr},
        {"a stray byte in UTF-8", declaring("utf-8", "Men\xfc caf\xc3\xa9"), "Men\ufffd caf\u00e9", "do not decode as utf-8: 1, each shown as U+FFFD"},
        {"a byte windows-31j lacks", declaring("shift_jis", "\x87\x40\xfdx"), "\u2460\ufffdx", "do not decode as cp932: 1"},
        {"an unknown label", declaring("x-no-such", "Men\xfc"), "Men\u00fc", "the charset 'x-no-such', which is not known"},
        {"undeclared", "<p>Men\xfc</p>", "Men\u00fc", nullptr},
        {"UTF-16 declared in 8-bit bytes", declaring("utf-16", "caf\xc3\xa9"), "caf\u00e9", nullptr},
        {"UTF-16LE without a mark", utf16("<html><body><p>Hi</p></body></html>", true), "<p>Hi</p>", nullptr},
        {"UTF-16BE without a mark", utf16("<html><body><p>Hi</p></body></html>", false), "<p>Hi</p>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zanth_core::LogCapture logs;
        const std::string page = PageText::decode(c.bytes);
        EXPECT_NE(page.find(c.text), std::string::npos) << page;
        if (c.warning) EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, c.warning));
        else EXPECT_TRUE(logs.records().empty());
    }
}

}  // namespace
}  // namespace zanth_tessel::loader
