/*
 * Exercises PPTXParser::parse on hand-built JSON-like elements and checks both the returned array
 * and the log records it leaves behind. Inputs come from shape() or from element() and metadata()
 * directly, and results are compared by position, so the expectations rely on parse keeping input
 * order. Each LogCapture is created before the parse call whose messages are checked.
 */
#include "zanth_tessel/parser/document/pptx_parser.hpp"

#include <gtest/gtest.h>

#include "elements.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::parser {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;
using zt_test::element;
using zt_test::metadata;

// The default structure "uncategorized" lets the placeholder decide the result; pass another
// structure to test that it is kept.
Value shape(const Value& placeholder, const std::string& structure = "uncategorized", const std::string& text = "Text") {
    return element(text, structure, metadata("pptx", {{"page_number", 1}, {"placeholder", placeholder}}));
}

TEST(PPTXParserTest, PlaceholderTypesMapToStructuresIgnoringCase) {
    // Matching ignores case but needs the whole string: " TITLE" with its leading space and
    // "SUBTITLE", which merely contains the word, both end as paragraph. Null, 0 and "" also fall
    // back to paragraph, whereas a nonzero number such as 7 throws, as the last test shows.
    const std::vector<std::pair<Value, const char*>> cases = {
        {"TITLE", "title"},       {"title", "title"},          {"Title", "title"},
        {"CENTER_TITLE", "title"}, {"VERTICAL_TITLE", "title"}, {" TITLE", "paragraph"},
        {"TITLE ", "paragraph"},  {"SUBTITLE", "paragraph"},   {"BODY", "paragraph"},
        {"VERTICAL_BODY", "paragraph"}, {"FOOTER", "footer"},  {"DATE", "footer"},
        {"SLIDE_NUMBER", "footer"}, {"OBJECT", "paragraph"},   {"", "paragraph"},
        {nullptr, "paragraph"},   {0, "paragraph"},
    };
    Value input = Value::array();
    for (const auto& [placeholder, structure] : cases) input.push_back(shape(placeholder));
    input.push_back(element("not a placeholder", "uncategorized", metadata("pptx")));
    // A missing structure key is treated like "uncategorized", so DATE still yields footer.
    input.push_back({{"text", "no structure key"}, {"metadata", metadata("pptx", {{"placeholder", "DATE"}})}});
    // An existing structure wins over the placeholder: table stays table despite TITLE.
    input.push_back(shape("TITLE", "table"));
    Value out = PPTXParser().parse(input);
    ASSERT_EQ(out.size(), cases.size() + 3);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i].at("structure"), cases[i].second) << i;
    EXPECT_EQ(out[cases.size()].at("structure"), "paragraph");
    EXPECT_EQ(out[cases.size() + 1].at("structure"), "footer");
    EXPECT_EQ(out[cases.size() + 2].at("structure"), "table");
}

TEST(PPTXParserTest, BlankElementsAreDroppedAndLogged) {
    // Four of the six are blank: spaces, an empty string, a newline and two no-break spaces (C2 A0
    // in UTF-8). An image or table structure does not save a blank element.
    Value input = Value::array({
        shape("FOOTER", "uncategorized", "   "), shape(nullptr, "image", ""), shape(nullptr, "table", "\n"),
        shape("BODY", "uncategorized", "  two blanks then words\n"),
        shape(nullptr, "uncategorized", "\xC2\xA0\xC2\xA0"), shape(nullptr, "uncategorized", "\xE2\x80\x8B"),
    });
    // Copied before parsing so the later comparison can show that parse leaves its argument
    // unchanged.
    const Value original = input;
    LogCapture capture;
    Value out = PPTXParser().parse(input);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].at("text"), "  two blanks then words\n");
    EXPECT_EQ(out[1].at("text"), "\xE2\x80\x8B");  // a zero-width space is not white space
    EXPECT_EQ(input, original);

    std::vector<std::string> messages;
    for (const auto& record : capture.records())
        if (record.logger == "PPTXParser") messages.push_back(record.message);
    // The whole sequence is compared, so order and count matter: one skip message per dropped
    // element, 6 - 4 = 2 retained.
    const std::vector<std::string> expected = {
        "Parsing 6 loaded elements",
        "Skipping empty or unsupported chart element", "Skipping empty or unsupported chart element",
        "Skipping empty or unsupported chart element", "Skipping empty or unsupported chart element",
        "Finished parsing. 2 elements retained after filtering.",
    };
    EXPECT_EQ(messages, expected);
    // The message list above holds no levels, so these two checks pin them.
    EXPECT_TRUE(capture.contains(LogLevel::info, "Finished parsing. 2 elements retained after filtering."));
    EXPECT_TRUE(capture.contains(LogLevel::debug, "Parsing 6 loaded elements"));
}

TEST(PPTXParserTest, EmptyInputLogsZeroCounts) {
    LogCapture capture;
    EXPECT_EQ(PPTXParser().parse(Value::array()), Value::array());
    EXPECT_TRUE(capture.contains(LogLevel::debug, "Parsing 0 loaded elements"));
    EXPECT_TRUE(capture.contains(LogLevel::info, "Finished parsing. 0 elements retained after filtering."));
}

TEST(PPTXParserTest, DerivedClassLogsUnderItsOwnNameAndCanReplaceRemoval) {
    struct SlideParser : PPTXParser {
        // Returning the list unchanged keeps the blank title, which shows that structure mapping
        // does not depend on removal.
        std::vector<model::Element> _remove_empty_elements(const std::vector<model::Element>& e) override { return e; }
    };
    LogCapture capture;
    Value out = SlideParser().parse(Value::array({shape("TITLE", "uncategorized", "")}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at("structure"), "title");
    bool own_name = false;
    for (const auto& record : capture.records()) own_name = own_name || record.logger == "SlideParser";
    EXPECT_TRUE(own_name);
}

TEST(PPTXParserTest, MalformedInputFailsAfterTheFirstMessage) {
    LogCapture capture;
    EXPECT_THROW(PPTXParser().parse(Value::array({{{"text", "x"}}})), KeyError);
    // Must precede the next parse, which also has one element and would log the same text. Finding
    // it here proves the count is logged before the KeyError.
    EXPECT_TRUE(capture.contains(LogLevel::debug, "Parsing 1 loaded elements"));
    EXPECT_THROW(PPTXParser().parse(Value::array({shape(7)})), TypeError);
}

}  // namespace
}  // namespace zanth_tessel::parser
