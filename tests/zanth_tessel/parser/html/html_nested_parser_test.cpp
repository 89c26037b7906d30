/*
 * Checks how the nested HTML parser flattens a tree of tag nodes into numbered elements that still
 * record their lists, links, formats and groups. Most tests go through parse_html, which loads a
 * small page first; others build nodes by hand or call HTMLJsonProcessor directly to pin down
 * media and table rules. One test carries the output on into the chunker, and another shows that a
 * failing page is logged and comes back empty.
 */
#include "zanth_tessel/parser/html/nested/html_nested_parser.hpp"

#include <gtest/gtest.h>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/chunker/structured_element.hpp"
#include "zanth_tessel/loader/html/nested/html_nested_loader.hpp"
#include "zanth_tessel/parser/html/nested/html_json_processor.hpp"

namespace zanth_tessel::parser {
namespace {

// Page metadata travels on the first node: the tests below that build a page by hand attach this
// to page[0], and its source is the one named in the error log.
Value head() { return Value{{"source", "https://x.org/"}, {"source_type", "html"}, {"loaded_datetime", "t"}, {"title", "Guide"}}; }

Value text(const std::string& s) { return Value{{"tag", "text"}, {"content", s}}; }
Value node(const std::string& tag, Value content) { return Value{{"tag", tag}, {"class", nullptr}, {"content", std::move(content)}}; }

// The fixed title becomes an element of its own, so in the results out[0] is "Guide" and the body
// starts at out[1].
Value parse_html(const std::string& body) {
    Value nested = loader::HTMLNestedLoader().load("<html><head><title>Guide</title></head><body>" + body + "</body></html>");
    return HTMLNestedParser().parse(nested);
}

// The metadata keys beyond the head's.
Value extra(const Value& element) {
    Value out = Value::object();
    for (auto& [k, v] : element["metadata"].items())
        if (k != "source" && k != "source_type" && k != "loaded_datetime" && k != "title") out[k] = v;
    return out;
}

TEST(HTMLNestedParser, WorkedExample) {
    Value out = parse_html(
        "<h1>Intro</h1><p>Read <a href='/docs'>the docs</a> and <b>enjoy</b>.</p>"
        "<ul><li>One</li><li>Two<ol><li>Sub</li></ol></li></ul><img alt='Logo' src='logo.png'>"
        "<table><tr><th>Name</th><th>Age</th></tr><tr><td>Ann</td><td>7</td></tr></table>");
    ASSERT_EQ(out.size(), 12u);
    std::vector<std::string> texts, structures;
    for (const Value& e : out) {
        texts.push_back(e["text"]);
        structures.push_back(e["structure"]);
    }
    // Inline tags split a paragraph into separate elements with the outer blanks stripped. List
    // items carry their marker in the text, "- " or a number, and a nested list is indented by
    // four spaces.
    EXPECT_EQ(texts, (std::vector<std::string>{"Guide", "Intro", "Read", "[the docs](/docs)", "and", "enjoy", ".", "- One",
                                               "- Two", "    1. Sub", "[alt Logo](logo.png)",
                                               "| Name | Age |\n|------|-----|\n| Ann  | 7   |\n"}));
    EXPECT_EQ(structures, (std::vector<std::string>{"title", "heading 1", "paragraph", "paragraph", "paragraph", "paragraph",
                                                    "paragraph", "paragraph", "paragraph", "paragraph", "image", "table"}));
    // Ids count from 1 in output order, so the element at index i has id i + 1; the parent ids
    // below refer to these numbers.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i]["metadata"]["element_id"], static_cast<int>(i + 1));
    // group_id is a list even for a single group, and its entry has the 36 characters of a UUID in
    // text form. The value differs between runs, so it is read from the output and compared, not
    // spelled out.
    Value g1 = out[2]["metadata"]["group_id"];
    ASSERT_EQ(g1.size(), 1u);
    EXPECT_EQ(g1[0].get<std::string>().size(), 36u);
    // A parent here is the preceding piece of the same paragraph, not an enclosing tag: the link
    // has id 4 and points to "Read" with id 3, and "enjoy" with id 6 points to "and" with id 5.
    EXPECT_EQ(extra(out[3]), (Value{{"group_id", g1}, {"link", "/docs"}, {"parent_id", 3}, {"element_id", 4}}));
    EXPECT_EQ(extra(out[5]), (Value{{"group_id", g1}, {"formats", Value::array({"b"})}, {"parent_id", 5}, {"element_id", 6}}));
    Value g2 = out[7]["metadata"]["group_id"];
    EXPECT_NE(g2, g1);
    EXPECT_EQ(extra(out[7]), (Value{{"list_type", Value::array({"ul"})}, {"group_id", g2}, {"index", Value::array({1})},
                                    {"is_list_first_item", true}, {"element_id", 8}}));
    const Value& sub = out[9]["metadata"];
    // Nested lists add one entry per level, outermost first. Index 2, 1 means the first item
    // inside the second item, and the parent id 9 is that of "Two".
    EXPECT_EQ(sub["list_type"], Value::array({"ul", "ol"}));
    EXPECT_EQ(sub["index"], Value::array({2, 1}));
    EXPECT_EQ(sub["group_id"].size(), 2u);
    EXPECT_EQ(sub["parent_id"], 9);
    EXPECT_EQ(extra(out[10]), (Value{{"element_id", 11}}));
    EXPECT_EQ(extra(out[0]), (Value{{"element_id", 1}}));
}

TEST(HTMLNestedParser, BreaksLinksAndFormats) {
    Value out = parse_html("<p>x<br>y</p><ul><li>a<br>b</li></ul><a>bare</a><header><h2>In</h2></header>"
                           "<p>q <b>r <em>s</em></b></p>");
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[1]["metadata"]["group_id"].size(), 1u);
    EXPECT_EQ(out[2]["text"], "y");
    // A break inside a paragraph ends its group, so "y" has an empty group list and no parent.
    // Within a list item the text after the break stays attached: it keeps the newline, and its
    // parent is "- a" with id 4.
    EXPECT_EQ(out[2]["metadata"]["group_id"], Value::array());
    EXPECT_FALSE(out[2]["metadata"].contains("parent_id"));
    EXPECT_EQ(out[3]["text"], "- a");
    EXPECT_EQ(out[4]["text"], "\nb");
    EXPECT_EQ(out[4]["metadata"]["parent_id"], 4);
    EXPECT_EQ(out[5]["text"], "bare");
    // An anchor without an address still gets the link key, set to null, so the key's presence
    // marks the anchor.
    EXPECT_TRUE(out[5]["metadata"]["link"].is_null());
    EXPECT_EQ(out[6]["structure"], "header");
    EXPECT_EQ(out[9]["text"], "s");
    EXPECT_EQ(out[9]["metadata"]["formats"], Value::array({"b", "em"}));
}

TEST(HTMLNestedParser, MediaReferences) {
    struct Case {
        Value node;
        std::string structure, text;
    };
    // An alt text that is present, even empty, produces the bracket part, and an absent one leaves
    // it out. In the same way an empty src gives "()", but a missing src gives "(unknown source)".
    // A video with child nodes takes its source from them, so its own "v.mp4" is ignored when the
    // only child is a track. For svg the markup itself stands as the source.
    std::vector<Case> cases = {
        {{{"tag", "img"}, {"alt", "Logo"}, {"src", "logo.png"}}, "image", "[alt Logo](logo.png)"},
        {{{"tag", "img"}, {"alt", ""}, {"src", "a.png"}}, "image", "[alt ](a.png)"},
        {{{"tag", "img"}, {"src", ""}}, "image", "()"},
        {{{"tag", "iframe"}, {"src", "player.html"}}, "paragraph", "(player.html)"},
        {{{"tag", "video"}}, "video", "(unknown source)"},
        {{{"tag", "video"}, {"src", "v.mp4"}, {"content", Value::array({Value{{"tag", "track"}}})}}, "video", "(unknown source)"},
        {{{"tag", "audio"}, {"src", "a.mp3"}}, "audio", "(a.mp3)"},
        {{{"tag", "svg"}, {"alt", "x"}, {"content", "<svg></svg>"}}, "image", "[alt x](<svg></svg>)"},
    };
    for (const Case& c : cases) {
        // Starting from "heading 1" makes it visible that handle_media replaces the structure in
        // each case, including the fallback to "paragraph".
        NestedElement data("", "heading 1", model::ElementMetadata("s", "html", "t"));
        HTMLJsonProcessor::handle_media(c.node, data);
        EXPECT_EQ(data.structure, c.structure) << c.node;
        EXPECT_EQ(data.text, c.text) << c.node;
    }
}

TEST(HTMLNestedParser, TableGroupsReleaseTheirFooters) {
    Value leaf = Value::parse(R"({"table_meta":{"table_row_type":["header","footer","body","header","body"],
        "max_char_count_per_column":[5,2]},"table_content":[["H","V"],["Total","9"],["a","1"],["H2","V2"],["b","2"]]})");
    NestedElement data("", "", model::ElementMetadata("s", "html", "t"));
    // A header row opens a new group, and a footer is held back until its group closes. So
    // "Total", second in the input, is printed after "a" and before the second table starts. Both
    // groups share the column widths 5 and 2, which with a blank on either side give rules of 7
    // and 4 dashes.
    std::vector<NestedElement> groups = HTMLJsonProcessor::handle_table(Value{{"tag", "table"}, {"content", Value::array({leaf})}}, data);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].text, "| H     | V  |\n|-------|----|\n| a     | 1  |\n| Total | 9  |\n");
    EXPECT_EQ(groups[1].text, "| H2    | V2 |\n|-------|----|\n| b     | 2  |\n");
    EXPECT_EQ(groups[1].structure, "table");
    // Each group carries the rows it prints, which the table chunker renders.
    EXPECT_EQ(groups[0].metadata.get("raw_table"), Value::parse(R"([["H","V"],["a","1"],["Total","9"]])"));
    EXPECT_EQ(groups[1].metadata.get("raw_table"), Value::parse(R"([["H2","V2"],["b","2"]])"));

    // With no header row, labels are made up and count towards the width: "Data 1" widens the
    // columns from 2 to 6, hence the 8 dashes. The labels also become the first row of raw_table.
    Value generated = Value::parse(R"({"table_meta":{"table_row_type":["body","body"],"max_char_count_per_column":[2,2]},
        "table_content":[["x","1"],["yy","22"]]})");
    NestedElement labelled = HTMLJsonProcessor::handle_table(Value{{"tag", "table"}, {"content", Value::array({generated})}}, data).back();
    EXPECT_EQ(labelled.text, "| Data 1 | Data 2 |\n|--------|--------|\n| x      | 1      |\n| yy     | 22     |\n");
    EXPECT_EQ(labelled.metadata.get("raw_table"), Value::parse(R"([["Data 1","Data 2"],["x","1"],["yy","22"]])"));
}

// A page of one table through the chunker: every row reaches a chunk (without `raw_table` the
// table step rendered none: the chunk was the heading and a lone "|").
TEST(HTMLNestedParser, TableRowsReachTheChunks) {
    std::string rows;
    for (int i = 0; i < 50; ++i) rows += "<tr><td>item " + std::to_string(i) + "</td><td>" + std::to_string(i * 3) + "</td></tr>";
    Value elements = parse_html("<h1>Prices</h1><table><tr><th>Item</th><th>Price</th></tr>" + rows + "</table>");
    Value chunks = chunker::StructuredElementChunker().chunk(elements);
    std::string all;
    for (const Value& chunk : chunks) all += chunk["text"].get<std::string>() + "\n";
    // The blank after the number keeps "item 1" from being found inside "item 10"; the cell's
    // padding supplies it in the table text.
    for (int i = 0; i < 50; ++i) EXPECT_NE(all.find("item " + std::to_string(i) + " "), std::string::npos) << i;
}

TEST(HTMLNestedParser, FailuresEmptyThePageButNeverThrow) {
    zanth_core::LogCapture logs;
    // The first node is sound, but the second has no tag, and that is enough to empty the whole
    // page.
    Value page = Value::array({node("p", Value::array({text("a")})), Value{{"content", "no tag"}}});
    page[0]["metadata"] = head();
    EXPECT_EQ(HTMLNestedParser().parse(page), Value::array());
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::error, "Failed to process item https://x.org/"));

    // With no first node there is no metadata to read, so the log falls back to "unknown source"
    // instead of an address.
    EXPECT_EQ(HTMLNestedParser().parse(Value::array()), Value::array());
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::error, "Failed to process item unknown source"));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::info, "Failed to add title element"));

    // A table the loader could not read is one empty table; the rest of the page stays.
    Value failed_table = Value::array({Value{{"tag", "table"}, {"content", Value::array({Value{{"table_meta", Value::object()},
                                                                                           {"table_content", Value::array()}}})}},
                                       text("after")});
    failed_table[0]["metadata"] = head();
    Value out = HTMLNestedParser().parse(failed_table);
    // The three elements are the title taken from the page metadata, the empty table and the text
    // after it.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1]["text"], "");
    EXPECT_EQ(out[1]["structure"], "table");
    EXPECT_EQ(out[2]["text"], "after");

    Value deep = text("x");
    // The tree is built from the inside out, with moves so that the growing tree is not copied at
    // each level. Its depth passes the parser's own limit, which ends the page with a logged error
    // before the recursion can exhaust the stack.
    for (int i = 0; i < 1100; ++i) deep = node("div", Value::array({std::move(deep)}));
    Value deep_page = Value::array({std::move(deep)});
    deep_page[0]["metadata"] = head();
    EXPECT_EQ(HTMLNestedParser().parse(deep_page), Value::array());
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::error, "maximum recursion depth exceeded"));
}

TEST(NestedElement, ToElementCopiesAndNumbers) {
    NestedElement record("t", "", model::ElementMetadata("s", "html", "t"));
    model::Element element = record.to_element();
    // The copy receives the default id 0, while the record it came from stays without one, so
    // converting a record does not alter it.
    EXPECT_EQ(element.metadata.at("element_id"), 0);
    EXPECT_EQ(element.structure, "");
    EXPECT_FALSE(record.metadata.contains("element_id"));
}

}  // namespace
}  // namespace zanth_tessel::parser
