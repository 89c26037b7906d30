/*
 * Checks how the DOCX parser turns the style names of loaded paragraphs into structures and then
 * drops elements without visible text. Each test builds element dictionaries, runs parse, and
 * reads structures and texts from the result, whose order follows the input.
 */
#include "zanth_tessel/parser/document/docx_parser.hpp"

#include <gtest/gtest.h>

#include "elements.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::parser {
namespace {

using zt_test::element;
using zt_test::metadata;

// The style is a Value and not a string, so tests can pass null or an array.
Value styled(const Value& style_name, const std::string& structure = "uncategorized", const std::string& text = "Some text") {
    return element(text, structure, metadata("docx", {{"style_name", style_name}}));
}

TEST(DOCXParserTest, StyleNamesMapToStructures) {
    struct Case {
        Value style;
        const char* structure;
    };
    // A heading needs the exact word Heading, optional whitespace and a decimal number from 1 to
    // 6, in any script's digits; leading zeros are fine, so 06 gives 6. A superscript two is no
    // decimal digit, and the very long number must fall back to paragraph without an overflow
    // error.
    const std::vector<Case> cases = {
        {"Heading 1", "heading 1"}, {"Heading3", "heading 3"}, {"Heading 06", "heading 6"},
        {"Heading  2\t", "heading 2"}, {"Heading \xEF\xBC\x94", "heading 4"},  // full-width 4
        {"Heading \xD9\xA5", "heading 5"},                                       // Arabic-Indic 5
        {"Heading 0", "paragraph"}, {"Heading 7", "paragraph"}, {"Heading 10", "paragraph"},
        {"Heading 99999999999999999999999", "paragraph"}, {"Heading \xC2\xB2", "paragraph"},  // superscript
        {"Heading", "paragraph"}, {"Heading Body", "paragraph"}, {"Heading 1 Char", "paragraph"},
        {"Heading -1", "paragraph"}, {"heading 1", "paragraph"}, {"Title", "title"},
        {"Title 1", "paragraph"}, {"Subtitle", "paragraph"}, {"Header", "header"}, {"Footer", "footer"},
        {"footer", "paragraph"}, {"", "paragraph"}, {nullptr, "paragraph"},
    };
    Value input = Value::array();
    for (const auto& c : cases) input.push_back(styled(c.style));
    // Has no style_name key at all, which must act like a null style.
    input.push_back(element("no style key", "uncategorized", metadata("docx")));
    Value out = DOCXParser().parse(input);
    // Nothing may be dropped here, because the loop pairs output and input by index.
    ASSERT_EQ(out.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(out[i].at("structure"), cases[i].structure) << input[i].dump();
    EXPECT_EQ(out.back().at("structure"), "paragraph");
}

TEST(DOCXParserTest, SetStructuresStayAndBlankTextIsDropped) {
    // Only uncategorized elements are classified: the Title style does not override table. Three
    // of the eight inputs are blank and go, which leaves five.
    Value input = Value::array({
        styled("Title", "table"), styled("Heading 1", "image"), styled("Title", "header"),
        styled("Heading 1", "heading 2"),
        styled("Header", "header", ""),                      // empty header paragraph
        styled("Heading 1", "uncategorized", " \n\t "),     // classified, then dropped
        styled(nullptr, "uncategorized", "\xC2\xA0\xC2\xA0"),  // no-break spaces only
        styled(nullptr, "uncategorized", "  padded text\n"),
    });
    const Value original = input;
    Value out = DOCXParser().parse(input, Kwargs{{"header_footer_tolerance", 3}});
    EXPECT_EQ(zt_test::structures(out),
              (std::vector<std::string>{"table", "image", "header", "heading 2", "paragraph"}));
    // Whitespace is ignored when judging blankness but stays in the text that is kept.
    EXPECT_EQ(out.back().at("text"), "  padded text\n");
    EXPECT_EQ(out.back().at("metadata"), original.back().at("metadata"));
    // parse must work on its own data and leave the caller's list unchanged.
    EXPECT_EQ(input, original);
    EXPECT_EQ(DOCXParser().parse(Value::array()), Value::array());
}

TEST(DOCXParserTest, ADerivedClassCanReplaceTheRemovalStep) {
    // Returning the list as it came lets a blank element through, which proves that parse calls
    // the override and that the blank text was still classified as a title.
    struct KeepAll : DOCXParser {
        std::vector<model::Element> _remove_empty_elements(const std::vector<model::Element>& e) override { return e; }
    };
    Value out = KeepAll().parse(Value::array({styled("Title", "uncategorized", "  ")}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at("structure"), "title");
}

TEST(DOCXParserTest, MalformedInputFails) {
    EXPECT_THROW(DOCXParser().parse(Value::array({{{"text", "x"}}})), KeyError);
    // Null counts as having no style, but an array is an error, even with a valid name inside.
    EXPECT_THROW(DOCXParser().parse(Value::array({styled(Value::array({"Title"}))})), TypeError);
}

}  // namespace
}  // namespace zanth_tessel::parser
