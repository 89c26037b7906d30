/*
 * Checks that parse() turns a JSON array of elements into structures by the named_style_type in
 * each element's metadata. Only elements still "uncategorized" take their structure from the
 * style; one that arrives with another structure keeps it. Elements with blank text leave the
 * result, so output positions can shift against the input. Both steps are virtual, and a derived
 * parser replaces them to show that parse() calls through them.
 */
#include "zanth_tessel/parser/document/google_docs_json_parser.hpp"

#include <gtest/gtest.h>

#include "elements.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::parser {
namespace {

using zt_test::element;
using zt_test::metadata;

// The style is a Value, not a string, so that a case can pass null. The list_id entry plays no
// part in the mapping; it gives the metadata comparison a second key that must survive.
Value named_style(const Value& style, const std::string& structure = "uncategorized", const std::string& text = "Text") {
    return element(text, structure, metadata("google_docs", {{"named_style_type", style}, {"list_id", "l1"}}));
}

TEST(GoogleDocsJSONParserTest, NamedStyleTypesMapToStructures) {
    // Matching is exact: a lower-case name, a trailing space or a level past 6 all fall back to
    // "paragraph", as null does.
    const std::vector<std::pair<Value, const char*>> cases = {
        {"TITLE", "title"},         {"SUBTITLE", "paragraph"},   {"HEADING_1", "heading 1"},
        {"HEADING_2", "heading 2"}, {"HEADING_3", "heading 3"},  {"HEADING_4", "heading 4"},
        {"HEADING_5", "heading 5"}, {"HEADING_6", "heading 6"},  {"NORMAL_TEXT", "paragraph"},
        {"HEADING_7", "paragraph"}, {"heading_1", "paragraph"},  {"HEADING_1 ", "paragraph"},
        {"CUSTOM", "paragraph"},    {"", "paragraph"},           {nullptr, "paragraph"},
    };
    Value input = Value::array();
    for (const auto& [style, structure] : cases) input.push_back(named_style(style));
    input.push_back(element("no key", "uncategorized", metadata("google_docs")));
    Value out = GoogleDocsJSONParser().parse(input, Kwargs{{"ignored", true}});
    ASSERT_EQ(out.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i].at("structure"), cases[i].second) << i;
    EXPECT_EQ(out.back().at("structure"), "paragraph");
    EXPECT_EQ(out[0].at("metadata"), input[0].at("metadata"));
}

TEST(GoogleDocsJSONParserTest, SetStructuresStayAndBlankTextIsDropped) {
    // A set structure does not save blank text: the empty "footer" goes too, and the UTF-8
    // no-break space counts as blank. Ten elements go in and seven come out.
    Value input = Value::array({
        named_style("TITLE", "header"), named_style("HEADING_1", "footer"), named_style("TITLE", "table"),
        named_style("TITLE", "image"), named_style("TITLE", "paragraph"), named_style("TITLE", "heading 3"),
        named_style("NORMAL_TEXT", "footer", ""), named_style("HEADING_2", "uncategorized", " \t\n"),
        named_style("NORMAL_TEXT", "uncategorized", "\xC2\xA0"), named_style("NORMAL_TEXT", "uncategorized", " body \n"),
    });
    const Value original = input;
    Value out = GoogleDocsJSONParser().parse(input);
    EXPECT_EQ(zt_test::structures(out), (std::vector<std::string>{"header", "footer", "table", "image", "paragraph",
                                                                  "heading 3", "paragraph"}));
    // Blankness decides only whether an element is kept; the text that stays is not trimmed.
    EXPECT_EQ(out.back().at("text"), " body \n");
    EXPECT_EQ(input, original);
    EXPECT_EQ(GoogleDocsJSONParser().parse(Value::array()), Value::array());
}

TEST(GoogleDocsJSONParserTest, DerivedClassesCanReplaceTheSteps) {
    struct Shouting : GoogleDocsJSONParser {
        std::string _map_named_style_to_structure(const std::string& style) override { return "custom " + style; }
        std::vector<model::Element> _remove_empty_elements(const std::vector<model::Element>& e) override { return e; }
    };
    // The base class would drop this empty text, so a result of size 1 proves that the removal
    // override ran.
    Value out = Shouting().parse(Value::array({named_style("TITLE", "uncategorized", "")}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at("structure"), "custom TITLE");
}

TEST(GoogleDocsJSONParserTest, MalformedInputFails) {
    EXPECT_THROW(GoogleDocsJSONParser().parse(Value::array({{{"metadata", metadata("google_docs")}}})), KeyError);
}

}  // namespace
}  // namespace zanth_tessel::parser
