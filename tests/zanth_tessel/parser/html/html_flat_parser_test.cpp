/*
 * Checks that the flat HTML parser derives an element's structure from the html_tags path in its
 * metadata. A table of tag paths is run first through the JSON interface and then through the
 * typed records, which must agree, and the last test feeds the parser real loader output.
 */
#include "zanth_tessel/parser/html/flat/html_flat_parser.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"

namespace zanth_tessel::parser {
namespace {

// The structure starts as "table", so a result of "paragraph" proves that the parser replaced it.
// Null tags leave the html_tags key out, which is a different input from an empty path.
Value element(Value tags) {
    Value metadata = {{"source", "s"}, {"source_type", "html"}, {"loaded_datetime", "t"}};
    if (!tags.is_null()) metadata["html_tags"] = std::move(tags);
    return Value{{"text", "x"}, {"structure", "table"}, {"metadata", std::move(metadata)}};
}

TEST(HTMLFlatParser, StructureFromTagPath) {
    struct Case {
        Value tags;
        std::string structure;
    };
    // The order of precedence shows in the mixed paths: a final image tag beats an enclosing
    // header, while header or footer beats headings and tables. Without such an ancestor the last
    // tag decides, so "li" above "h2" has no effect. Tag names are case-sensitive, and an unlisted
    // tag such as "iframe" falls back to "paragraph".
    std::vector<Case> cases = {
        {Value::array({"title"}), "title"},
        {Value::array({"body", "div", "p"}), "paragraph"},
        {Value::array({"body", "section", "h3"}), "heading 3"},
        {Value::array({"body", "ul", "li", "h2"}), "heading 2"},
        {Value::array({"body", "header", "h1"}), "header"},
        {Value::array({"body", "footer", "table"}), "footer"},
        {Value::array({"body", "table"}), "table"},
        {Value::array({"body", "header", "p", "img"}), "image"},
        {Value::array({"body", "div", "svg"}), "image"},
        {Value::array({"body", "figure", "video"}), "video"},
        {Value::array({"body", "audio"}), "audio"},
        {Value::array({"body", "p", "iframe"}), "paragraph"},
        {Value::array({"body", "embed"}), "paragraph"},
        {Value::array({"body", "header", "iframe"}), "header"},
        {Value::array({"body", "H1"}), "paragraph"},
        {Value::array({"body", "header", "table"}), "header"},
        {Value::array(), "paragraph"},
        {Value(), "paragraph"},
    };
    Value elements = Value::array();
    for (const Case& c : cases) elements.push_back(element(c.tags));
    Value parsed = HTMLFlatParser().parse(elements, Kwargs{{"ignored", 1}});
    ASSERT_EQ(parsed.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(parsed[i]["structure"], cases[i].structure) << cases[i].tags;
    // The tag path is still in the metadata after the first pass, so a second pass reaches the
    // same answer.
    EXPECT_EQ(HTMLFlatParser().parse(parsed), parsed);  // idempotent
    EXPECT_EQ(HTMLFlatParser().parse(Value::array()), Value::array());

    std::vector<model::Element> records = model::Element::from_list_dict(elements);
    records = HTMLFlatParser().parse_elements(std::move(records));
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(records[i].structure, cases[i].structure);
}

TEST(HTMLFlatParser, ElementWithoutMetadataIsKeyError) {
    // The first element is valid, yet the second one's missing metadata fails the call as a whole.
    Value elements = Value::array({element(Value::array({"title"})), Value{{"text", "x"}}});
    EXPECT_THROW(HTMLFlatParser().parse(elements), KeyError);
}

TEST(HTMLFlatParser, AfterTheFlatLoader) {
    Value loaded = loader::HTMLFlatLoader().load(
        "<html><head><title>T</title></head><body><header><h1>Site</h1></header><h2>Intro</h2><p>Text</p>"
        "<table><tr><th>a</th></tr><tr><td>1</td></tr></table><img src='a.png'></body></html>");
    Value parsed = HTMLFlatParser().parse(loaded);
    std::vector<std::string> structures;
    for (const Value& e : parsed) structures.push_back(e["structure"]);
    EXPECT_EQ(structures, (std::vector<std::string>{"title", "header", "heading 2", "paragraph", "table", "image"}));
}

}  // namespace
}  // namespace zanth_tessel::parser
