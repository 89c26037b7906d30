/*
 * Feeds hand-built Google Docs JSON to the loader and checks the elements it returns: their text,
 * structure, metadata keys and order. Small builder functions nest runs in paragraphs, cells in
 * rows and content in a body; the fixture writes the result to doc.json and loads it. The tests go
 * from headers, lists, inline content and footnotes to tables, tabs and pictures, the last with a
 * local HTTP server. Others cover the size and depth limits, malformed input, and handing the
 * result to the matching parser.
 */
#include "zanth_tessel/loader/google/google_docs_json_loader.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"
#include "zanth_tessel/loader/exception.hpp"
#include "zanth_tessel/loader/google.hpp"
#include "zanth_tessel/parser/document/google_docs_json_parser.hpp"

namespace zanth_tessel::loader {
namespace {

// Building blocks of a Docs API document.
Value run(const std::string& content, Value style = Value::object()) {
    Value r = {{"content", content}};
    // The key is left out for an empty style, so a plain run has no textStyle at all.
    if (!style.empty()) r["textStyle"] = std::move(style);
    return {{"textRun", std::move(r)}};
}
// The keys of extra, such as paragraphStyle or bullet, are placed beside elements, and would
// replace it if they used that name.
Value paragraph(Value elements, Value extra = Value::object()) {
    Value p = {{"elements", std::move(elements)}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return {{"paragraph", std::move(p)}};
}
// The added line break ends the paragraph as in the API; the expected texts do not contain it.
Value text_paragraph(const std::string& text, Value extra = Value::object()) {
    return paragraph(Value::array({run(text + "\n")}), std::move(extra));
}
// Spans are written only when one of them differs from 1, so ordinary cells also test the default
// for an absent tableCellStyle.
Value cell(const std::string& text, int col_span = 1, int row_span = 1) {
    Value c = {{"content", Value::array({text_paragraph(text)})}};
    if (col_span != 1 || row_span != 1) c["tableCellStyle"] = {{"columnSpan", col_span}, {"rowSpan", row_span}};
    return c;
}
Value table_row(Value cells, bool header = false) {
    Value r = {{"tableCells", std::move(cells)}};
    if (header) r["tableRowStyle"] = {{"tableHeader", true}};
    return r;
}
Value table(Value rows) {
    // The count is read first because rows is moved into the object below.
    std::size_t n = rows.size();
    return {{"table", {{"rows", n}, {"tableRows", std::move(rows)}}}};
}
Value body(Value content) { return {{"body", {{"content", std::move(content)}}}}; }

class GoogleDocsLoaderTest : public ::testing::Test {
protected:
    // Each call overwrites the same doc.json, and error messages are compared with that path. The
    // last two arguments stand in the opposite order to those of the loader.
    Value load(const Value& document, const Kwargs& kwargs = {}, const Value& loaded = nullptr) {
        return loader_.load(dir_.write("doc.json", json::dumps(document)), loaded, kwargs);
    }
    static std::vector<std::string> texts(const Value& elements) {
        std::vector<std::string> out;
        for (const auto& e : elements) out.push_back(e["text"].get<std::string>());
        return out;
    }
    zt_test::TempDir dir_;
    GoogleDocsJSONLoader loader_;
};

// Headers come first, then the body, then footers, each group in the order default, first page,
// even page. The id h1 is used twice and so gives H1 twice, while the footer id "missing" gives no
// element.
TEST_F(GoogleDocsLoaderTest, HeaderAndFooterVariantsInOrder) {
    Value doc = body(Value::array({text_paragraph("Body")}));
    doc["documentStyle"] = {{"defaultHeaderId", "h1"},    {"defaultFooterId", "f1"},   {"firstPageHeaderId", "h2"},
                            {"firstPageFooterId", "f2"},  {"evenPageHeaderId", "h1"},  {"evenPageFooterId", "missing"},
                            {"useFirstPageHeaderFooter", true}, {"useEvenPageHeaderFooter", true}};
    doc["headers"] = {{"h1", {{"content", Value::array({text_paragraph("H1")})}}},
                      {"h2", {{"content", Value::array({text_paragraph("H2")})}}}};
    doc["footers"] = {{"f1", {{"content", Value::array({text_paragraph("F1")})}}},
                      {"f2", {{"content", Value::array({text_paragraph("F2")})}}}};
    Value out = load(doc);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"H1", "H2", "H1", "Body", "F1", "F2"}));
    // The null entry stands for the body paragraph, which must have no section_variant key.
    const char* variants[] = {"default", "first_page", "even_page", nullptr, "default", "first_page"};
    const char* structures[] = {"header", "header", "header", "uncategorized", "footer", "footer"};
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i]["structure"], structures[i]) << i;
        if (variants[i]) EXPECT_EQ(out[i]["metadata"]["section_variant"], variants[i]) << i;
        else EXPECT_FALSE(out[i]["metadata"].contains("section_variant"));
    }
    // Without the flag the first-page variant is not emitted.
    doc["documentStyle"].erase("useFirstPageHeaderFooter");
    // The even-page ids stay in the style, but without their flag they count for nothing, so H1
    // now appears once.
    doc["documentStyle"].erase("useEvenPageHeaderFooter");
    EXPECT_EQ(texts(load(doc)), (std::vector<std::string>{"H1", "Body", "F1"}));
}

TEST_F(GoogleDocsLoaderTest, ParagraphMetadataAndEmptyParagraphs) {
    // Five entries give three elements: the paragraph with only a line break disappears, an entry
    // with a sectionBreak is skipped although it also holds a paragraph, and the table of contents
    // is replaced by its own content.
    Value doc = body(Value::array({
        text_paragraph("Intro"),
        paragraph(Value::array({run("\n")})),
        text_paragraph("Title", {{"paragraphStyle", {{"namedStyleType", "HEADING_2"}, {"headingId", "h.1"}}}}),
        {{"sectionBreak", Value::object()}, {"paragraph", text_paragraph("skipped")["paragraph"]}},
        {{"tableOfContents", {{"content", Value::array({text_paragraph("Entry")})}}}},
    }));
    doc["title"] = "Doc";
    // An empty id is treated like an absent one, so no document_id key may appear.
    doc["documentId"] = "";
    Value out = load(doc, {{"original_source", "docs://x"}});
    ASSERT_EQ(texts(out), (std::vector<std::string>{"Intro", "Title", "Entry"}));
    const Value& first = out[0]["metadata"];
    EXPECT_EQ(first["source"], "docs://x");
    EXPECT_EQ(first["source_type"], "google_docs");
    EXPECT_EQ(first["document_title"], "Doc");
    EXPECT_FALSE(first.contains("document_id"));
    // This paragraph states no style, so the value is the loader's default.
    EXPECT_EQ(first["named_style_type"], "NORMAL_TEXT");
    EXPECT_FALSE(first.contains("heading_id"));
    EXPECT_EQ(out[1]["metadata"]["named_style_type"], "HEADING_2");
    EXPECT_EQ(out[1]["metadata"]["heading_id"], "h.1");
    // Key order: base fields, document keys, own keys.
    std::vector<std::string> keys;
    // Iterating gives the keys in the order they were inserted, which is what makes this
    // comparison meaningful.
    for (const auto& [k, v] : out[1]["metadata"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "document_title",
                                              "named_style_type", "heading_id"}));
}

TEST_F(GoogleDocsLoaderTest, ListBullets) {
    // The lists differ by level: "ol" has number types on both, "ul" has a symbol on level 0, the
    // type NONE on level 1 and no entry for level 2.
    Value lists = {{"ol", {{"listProperties", {{"nestingLevels", Value::array({{{"glyphType", "DECIMAL"}},
                                                                                 {{"glyphType", "ALPHA"}}})}}}}},
                   {"ul", {{"listProperties", {{"nestingLevels", Value::array({{{"glyphSymbol", "\u25cf"}},
                                                                                 {{"glyphType", "NONE"}}})}}}}}};
    auto item = [](const std::string& text, const std::string& list, int level) {
        return text_paragraph(text, {{"bullet", {{"listId", list}, {"nestingLevel", level}}}});
    };
    Value doc = body(Value::array({
        item("a", "ol", 0), item("a1", "ol", 1), item("a2", "ol", 1), item("b", "ol", 0),
        paragraph(Value::array({run("\n")}), {{"bullet", {{"listId", "ol"}}}}),  // empty: no number used
        text_paragraph("between"), item("b3", "ol", 1), item("c", "ol", 0),
        item("dot", "ul", 0), item("plain", "ul", 1), item("deep", "ul", 2), item("unknown", "zz", 0),
        item("negative", "ol", -1),
    }));
    doc["lists"] = lists;
    Value out = load(doc);
    // Each level keeps its own counter, and neither the plain paragraph nor the return to level 0
    // resets the deeper one: a1 and a2 take 1 and 2, then b3 takes 3 after b. Level 1 numbers as
    // digits even though its type is ALPHA. The indent is two blanks a level, so "deep" on level 2
    // gets four. An unknown list or a negative level falls back to a dash without indent.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"1. a", "  1. a1", "  2. a2", "2. b", "between", "  3. b3",
                                                    "3. c", "\u25cf dot", "  - plain", "    - deep", "- unknown",
                                                    "- negative"}));
    EXPECT_EQ(out[1]["metadata"]["list_id"], "ol");
    EXPECT_EQ(out[1]["metadata"]["list_nesting_level"], 1);
    // Numbering restarts in every tab.
    Value tabs = {{"tabs", Value::array({{{"documentTab", doc}}, {{"documentTab", doc}}})}};
    Value again = load(tabs);
    EXPECT_EQ(again[0]["text"], "1. a");
    // The first tab yields out.size() elements, so this index is the first element of the second
    // tab.
    EXPECT_EQ(again[out.size()]["text"], "1. a");
}

// Each case puts one inline element alone in a paragraph and states the text and the collected
// links it must give.
TEST_F(GoogleDocsLoaderTest, InlineContent) {
    struct Case {
        Value element;
        std::string text;
        Value links;
    };
    // A url wins over a tabId beside it, and only web addresses are collected in links, not the #
    // targets. An empty heading object falls back to headingId, but one with keys and no id leaves
    // the text unlinked. Blank link text yields nothing. A rich link without a title shows its
    // address as the text, and a textRun wins over another kind in the same element.
    const std::vector<Case> cases = {
        {run("plain\n"), "plain", Value::array()},
        {run("site\n", {{"link", {{"url", "https://x.test/a"}, {"tabId", "t"}}}}), "[site](https://x.test/a)",
         Value::array({"https://x.test/a"})},
        {run("tab\n", {{"link", {{"tabId", "t.1"}}}}), "[tab](#t.1)", Value::array()},
        {run("head\n", {{"link", {{"heading", Value::object()}, {"headingId", "h.2"}}}}), "[head](#h.2)", Value::array()},
        {run("head\n", {{"link", {{"heading", {{"tabId", "t"}}}, {"headingId", "h.2"}}}}), "head", Value::array()},
        {run("mark\n", {{"link", {{"bookmark", {{"id", "b.1"}}}}}}), "[mark](#b.1)", Value::array()},
        {run("  \n", {{"link", {{"url", "https://x.test"}}}}), "", Value::array()},
        {{{"person", {{"personProperties", {{"name", "Ann"}, {"email", "ann@x.test"}}}}}}, "Ann <ann@x.test>",
         Value::array()},
        {{{"person", {{"personProperties", {{"email", "ann@x.test"}}}}}}, "ann@x.test", Value::array()},
        {{{"richLink", {{"richLinkProperties", {{"uri", "https://r.test"}}}}}}, "[https://r.test](https://r.test)",
         Value::array({"https://r.test"})},
        {{{"equation", Value::object()}}, "[EQUATION]", Value::array()},
        {{{"horizontalRule", Value::object()}}, "---", Value::array()},
        {{{"textRun", {{"content", "run wins\n"}}}, {"person", Value::object()}}, "run wins", Value::array()},
    };
    for (const Case& c : cases) {
        Value out = load(body(Value::array({paragraph(Value::array({c.element}))})));
        // An empty expected text means the paragraph must give no element at all.
        if (c.text.empty()) {
            EXPECT_TRUE(out.empty()) << c.element;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.element;
        EXPECT_EQ(out[0]["text"], c.text) << c.element;
        // The default lets an absent links key compare equal to an empty list.
        EXPECT_EQ(out[0]["metadata"].value("links", Value::array()), c.links) << c.element;
    }
    // A rich link without its properties ends the load.
    EXPECT_THROW(load(body(Value::array({paragraph(Value::array({{{"richLink", Value::object()}}}))}))), KeyError);
}

TEST_F(GoogleDocsLoaderTest, Footnotes) {
    Value doc = body(Value::array({paragraph(Value::array({
        run("See"), {{"footnoteReference", {{"footnoteId", "fn"}, {"footnoteNumber", "1"}}}},
        run(" and"), {{"footnoteReference", {{"footnoteId", "fn"}}}},
        run(" none"), {{"footnoteReference", {{"footnoteId", "missing"}, {"footnoteNumber", "2"}}}}, run("\n")}))}));
    doc["footnotes"] = {{"fn", {{"content", Value::array({text_paragraph(" A"), text_paragraph("B")})}}}};
    Value out = load(doc);
    ASSERT_EQ(out.size(), 1u);
    // A numbered reference becomes [^1: text] and one without a number just [text]. The two blanks
    // after the colon are the separator and the note's own leading blank. The note's paragraphs
    // are joined by a line break, and the unknown id adds nothing, not even its number.
    EXPECT_EQ(out[0]["text"], "See[^1:  A\nB] and[ A\nB] none");
}

TEST_F(GoogleDocsLoaderTest, TablesWithSpansHeadersAndNesting) {
    // The worked example: a column span in the header row, a row span below.
    Value doc = body(Value::array({table(Value::array({
        table_row(Value::array({cell("Name", 2), cell("covered"), cell("Qty")})),
        table_row(Value::array({cell("Fruit", 1, 2), cell("Apple"), cell("3")})),
        table_row(Value::array({cell("x"), cell("Pear"), cell("5")})),
    }))}));
    Value out = load(doc);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["structure"], "table");
    // Covered cells are still listed in their rows and use up a position, but their own text is
    // dropped. "Name" fills columns 0 and 1 in place of "covered", so "Qty" lands in column 2;
    // "Fruit" reaches down over "x" in the last row.
    EXPECT_EQ(out[0]["metadata"]["raw_table"],
              Value::parse(R"([["Name","Name","Qty"],["Fruit","Apple","3"],["Fruit","Pear","5"]])"));
    // With no row flagged, the first row is the header. Data rows are numbered from 0, and the
    // numeric column is aligned right.
    EXPECT_EQ(out[0]["text"],
              "|    | Name   | Name   |   Qty |\n|---:|:-------|:-------|------:|\n|  0 | Fruit  | Apple  |     3 |\n"
              "|  1 | Fruit  | Pear   |     5 |");

    // Row 2 flagged as header; rows above it become the first data rows.
    Value flagged = body(Value::array({table(Value::array({
        table_row(Value::array({cell("r0")})), table_row(Value::array({cell("r1")})),
        table_row(Value::array({cell("head")}), true), table_row(Value::array({cell("r3")}))}))}));
    EXPECT_EQ(load(flagged)[0]["text"], "|    | head   |\n|---:|:-------|\n|  0 | r0     |\n|  1 | r1     |\n|  2 | r3     |");

    // A nested table and an empty paragraph in a cell; a blank table gives no element.
    Value nested_cell = {{"content", Value::array({
        text_paragraph("a"), paragraph(Value::array({run("\n")})), text_paragraph("  b  "),
        table(Value::array({table_row(Value::array({cell("x"), cell("y")})),
                            table_row(Value::array({cell("z"), cell(" ")}))}))})}};
    Value with_nested = body(Value::array({table(Value::array({table_row(Value::array({cell("H")})),
                                                                table_row(Value::array({nested_cell}))})),
                                           table(Value::array({table_row(Value::array({cell(" ")}))}))}));
    Value result = load(with_nested);
    ASSERT_EQ(result.size(), 1u);
    // The cell's blocks are joined by line breaks and the empty paragraph leaves no gap. The
    // second block keeps its leading blanks and loses the trailing ones. Nested rows join their
    // cells with " | ", and the blank last cell becomes empty text, which leaves the bar and its
    // blank at the end.
    EXPECT_EQ(result[0]["metadata"]["raw_table"][1][0], "a\n  b\nx | y\nz | ");
}

TEST_F(GoogleDocsLoaderTest, SpansPastTheGridAndOverlaps) {
    // 2x2 anchor; a span past the right edge is cut; an overlap keeps the carried text.
    Value doc = body(Value::array({table(Value::array({
        table_row(Value::array({cell("A", 2, 2), cell("-"), cell("C", 5, 0)})),
        table_row(Value::array({cell("-"), cell("-"), cell("D")})),
    }))}));
    // The grid is three columns wide, as many as the cells listed. "C" starts in the last column,
    // so its span of 5 is cut to 1, and its row span of 0 acts as 1, which leaves the place below
    // it to "D".
    EXPECT_EQ(load(doc)[0]["metadata"]["raw_table"], Value::parse(R"([["A","A","C"],["A","A","D"]])"));
    Value overlap = body(Value::array({table(Value::array({
        table_row(Value::array({cell("top"), cell("B", 1, 2)})),
        table_row(Value::array({cell("L", 2), cell("-")})),
    }))}));
    // "B" reaches down into column 1 of the second row before "L" is placed, so the span of "L"
    // fills only column 0.
    EXPECT_EQ(load(overlap)[0]["metadata"]["raw_table"], Value::parse(R"([["top","B"],["L","B"]])"));
    // A stated row count far beyond the rows listed does not size the grid.
    Value huge = body(Value::array({{{"table", {{"rows", 2000000000}, {"tableRows", Value::array({
        table_row(Value::array({cell("only", 1, 2000000000)}))})}}}}}));
    // One row is listed, so the result has one row, whatever the stated count and the row span
    // claim.
    EXPECT_EQ(load(huge)[0]["metadata"]["raw_table"], Value::parse(R"([["only"]])"));
}

// An anchor of 1 MiB spanning 300 columns would repeat 300 MiB: the load fails naming the file
// before a copy is made. Pending row spans that no listed cell takes cost no text. Nesting past
// the bound names the file too.
TEST_F(GoogleDocsLoaderTest, MergedCellsAreBoundedByTheTextTheyRepeat) {
    Value wide = Value::array({cell(std::string(1 << 20, 'x'), 300)});
    // The 299 empty cells give the grid its 300 columns; with fewer, the span would be cut at the
    // edge. The copies would take 300 x 1048576 = 314572800 bytes, above the limit of 268435456.
    for (int c = 1; c < 300; ++c) wide.push_back(Value::object());
    try {
        load(body(Value::array({table(Value::array({table_row(std::move(wide))}))})));
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), dir_.file("doc.json") +
                                             ": Google Docs table expands its merged cells to more than 268435456 "
                                             "bytes of text");
    }
    // The anchor claims 100000 rows and two columns, but 20000 rows are listed and the later ones
    // list a single cell each. The load must succeed and still carry the text down to the last
    // listed row.
    Value rows = Value::array({table_row(Value::array({cell(std::string(1024, 'y'), 2, 100000), Value::object()}))});
    for (int r = 1; r < 20000; ++r) rows.push_back(table_row(Value::array({Value::object()})));
    Value tall = load(body(Value::array({table(std::move(rows))})));
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_EQ(tall[0]["metadata"]["raw_table"][19999][0], std::string(1024, 'y'));

    Value deep = text_paragraph("bottom");
    // Each pass wraps the content in one more single-cell table, 101 in total.
    for (int i = 0; i < 101; ++i) deep = table(Value::array({table_row(Value::array({{{"content", Value::array({deep})}}}))}));
    try {
        load(body(Value::array({deep})));
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(std::string(e.what()).rfind(dir_.file("doc.json") + ": ", 0), 0u) << e.what();
    }
}

// All the tables of a document share one budget of positions and one of repeated text, whatever
// tabs hold them. With small caps, a table of 8 positions and 800 bytes loads alone, under the
// table caps, and two fail together, over a document cap, in one body or in a tab and its child.
TEST_F(GoogleDocsLoaderTest, TablesOfADocumentShareOneBudget) {
    // The defaults are pinned through settings(), so a change to one of them must be made here
    // too.
    const Value defaults = loader_.settings();
    EXPECT_EQ(defaults["max_table_positions"], 4000000);
    EXPECT_EQ(defaults["max_document_table_positions"], 8000000);
    EXPECT_EQ(defaults["max_table_text_bytes"], 268435456);
    EXPECT_EQ(defaults["max_document_table_text_bytes"], 268435456);

    // One cell of 100 bytes spans 8 columns, and seven empty cells follow so that the grid is wide
    // enough for the span.
    auto wide_table = [] {
        Value cells = Value::array({cell(std::string(100, 'w'), 8)});
        for (int c = 1; c < 8; ++c) cells.push_back(Value::object());
        return table(Value::array({table_row(std::move(cells))}));
    };
    auto tab = [](Value content, Value children = Value::array()) {
        Value t = {{"documentTab", body(std::move(content))}};
        if (!children.empty()) t["childTabs"] = std::move(children);
        return t;
    };
    // The same two tables appear once in a single body and once split between a tab and its child,
    // to show that the budget does not start again for each tab.
    const Value over[] = {
        body(Value::array({wide_table(), text_paragraph("between"), wide_table()})),
        {{"tabs", Value::array({tab(Value::array({wide_table()}), Value::array({tab(Value::array({wide_table()}))}))})}},
    };
    // Each set lowers one kind of cap and leaves the other at its default. One table stays under
    // both lowered caps (800 of 1000 bytes, 8 of 10 positions), but two together pass the document
    // cap: 1600 over 1500 bytes, or 16 over 12 positions.
    GoogleDocsJSONLoader::Options text_caps, position_caps;
    text_caps.max_table_text_bytes = 1000;
    text_caps.max_document_table_text_bytes = 1500;
    position_caps.max_table_positions = 10;
    position_caps.max_document_table_positions = 12;
    const struct {
        GoogleDocsJSONLoader::Options options;
        const char* setting;
        int value;
        std::string error;
    } caps[] = {
        {text_caps, "max_document_table_text_bytes", 1500,
         "Google Docs tables of the document expand their merged cells to more than 1500 bytes of text"},
        {position_caps, "max_document_table_positions", 12, "Google Docs tables of the document hold more than 12 positions"},
    };
    const std::string path = dir_.file("doc.json");
    for (const auto& cap : caps) {
        SCOPED_TRACE(cap.setting);
        GoogleDocsJSONLoader small(cap.options);
        EXPECT_EQ(small.settings()[cap.setting], cap.value);
        auto load_small = [&](const Value& document) { return small.load(dir_.write("doc.json", json::dumps(document))); };
        // A single table must load, or the failures below could come from the table cap instead of
        // the document cap. The two elements are the table and the paragraph.
        EXPECT_EQ(load_small(body(Value::array({wide_table(), text_paragraph("after")}))).size(), 2u);
        for (const Value& document : over) {
            try {
                load_small(document);
                ADD_FAILURE() << "no error";
            } catch (const ValueError& e) {
                // The message must name the document cap, which tells it apart from the error for
                // one table.
                EXPECT_EQ(std::string(e.what()), path + ": " + cap.error);
            }
        }
    }
}

TEST_F(GoogleDocsLoaderTest, TabsAndChildTabs) {
    // The title is also the tab's only paragraph, so the loaded texts show the order in which tabs
    // are visited.
    auto tab = [](const std::string& title, Value children = Value::array()) {
        Value t = {{"tabProperties", {{"title", title}}}, {"documentTab", body(Value::array({text_paragraph(title)}))}};
        if (!children.empty()) t["childTabs"] = std::move(children);
        return t;
    };
    // When tabs are present the top-level body is not read. One entry has child tabs but no
    // documentTab of its own; its child is visited, but with an empty title that child's paragraph
    // gives no element.
    Value doc = {{"title", "T"},
                 {"documentId", "id1"},
                 {"body", {{"content", Value::array({text_paragraph("ignored")})}}},
                 {"tabs", Value::array({tab("A", Value::array({tab("A1"), tab("A2", Value::array({tab("A2a")}))})),
                                        {{"childTabs", Value::array({tab("")})}}, tab("B")})}};
    Value earlier = Value::array({{{"text", "kept"}}});
    Value out = load(doc, {}, earlier);
    // The first element is the earlier one, kept at the front, so it is left out here. Each tab
    // comes before its children, and the children before the next sibling.
    EXPECT_EQ(texts(Value(std::vector<Value>(out.begin() + 1, out.end()))),
              (std::vector<std::string>{"A", "A1", "A2", "A2a", "B"}));
    EXPECT_EQ(out[0], earlier[0]);
    // A child tab's elements carry its own title, not that of its parent.
    EXPECT_EQ(out[2]["metadata"]["tab_title"], "A1");
    EXPECT_EQ(out[2]["metadata"]["document_id"], "id1");
    // Child tabs nested without end are refused, not followed until the stack runs out.
    Value deep = tab("leaf");
    for (int i = 0; i < 150; ++i) deep = tab("t", Value::array({deep}));
    EXPECT_THROW(load({{"tabs", Value::array({deep})}}), ValueError);
}

TEST_F(GoogleDocsLoaderTest, PicturesAndCharts) {
    zt_test::LocalHttpServer server;
    // Atomic because the server handles requests on its own threads while the test reads the
    // count.
    std::atomic<int> requests{0};
    server.server().Get("/img.png", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("PNGDATA", "image/png");
    });
    server.server().Get("/gone.png", [&](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // This address redirects to itself, so the loader has to give up after a limited number of
    // hops.
    server.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server.start();
    // The address is taken from the running server, so the helper can only be used after start().
    auto image = [&](const std::string& path, Value extra = Value::object()) {
        Value embedded = {{"imageProperties", {{"contentUri", server.url() + path}}}};
        for (auto& [k, v] : extra.items()) embedded[k] = v;
        return Value{{"inlineObjectProperties", {{"embeddedObject", embedded}}}};
    };
    auto inline_ref = [](const std::string& id) { return Value{{"inlineObjectElement", {{"inlineObjectId", id}}}}; };
    // The paragraphs cover a picture alone, a picture within text, references that give nothing, a
    // linked chart, and a picture anchored to a paragraph by positionedObjectIds, where the id
    // "nothing" is not defined.
    Value doc = body(Value::array({
        paragraph(Value::array({inline_ref("img"), run("\n")})),
        paragraph(Value::array({run("before "), inline_ref("titled"), run(" after\n")})),
        paragraph(Value::array({inline_ref("gone"), inline_ref("loop"), inline_ref("unknown"), run("x\n")})),
        paragraph(Value::array({run("chart: "), inline_ref("chart"), run("\n")})),
        paragraph(Value::array({run("anchored\n")}), {{"positionedObjectIds", Value::array({"pos", "nothing"})}}),
    }));
    doc["inlineObjects"] = {
        {"img", image("/img.png")},
        {"titled", image("/img.png", {{"title", "Logo"}, {"description", "A logo"}})},
        {"gone", image("/gone.png")},
        {"loop", image("/loop")},
        {"chart", {{"inlineObjectProperties", {{"embeddedObject", {
            {"linkedContentReference", {{"sheetsChartReference", {{"spreadsheetId", "S1"}}}}},
            {"imageProperties", {{"contentUri", server.url() + "/img.png"}}}}}}}}},
    };
    doc["positionedObjects"] = {{"pos", {{"positionedObjectProperties", {{"embeddedObject", {
        {"imageProperties", {{"contentUri", server.url() + "/img.png"}}}}}}}}}};
    // The capture must exist before the load, since the warnings counted below are logged during
    // it.
    zanth_core::LogCapture capture;
    Value out = load(doc);
    // The id hashes the base64 text, not the raw bytes, and keeps the first 16 hex digits. Equal
    // content therefore gives equal ids, which is why one id serves for each picture below.
    const std::string id = "image_" + digest::sha256_hex(digest::base64_encode("PNGDATA")).substr(0, 16);
    // A paragraph holding only a picture gives just an image element. With text around it, the
    // paragraph keeps a placeholder and a separate image element follows, with title and
    // description if stated. Failed and unknown pictures leave no placeholder, so only "x"
    // remains. An anchored picture is added on a new line after the text.
    EXPECT_EQ(texts(out),
              (std::vector<std::string>{"[" + id + "]", "before [" + id + "] after",
                                        "[" + id + "] Title: Logo Description: A logo", "x",
                                        "chart: [Linked Chart](https://docs.google.com/spreadsheets/d/S1)",
                                        "anchored\n[" + id + "]", "[" + id + "]"}));
    EXPECT_EQ(out[0]["structure"], "image");
    EXPECT_EQ(out[0]["metadata"]["media"][0]["media_content"], digest::base64_encode("PNGDATA"));
    // An image element does not take over the style key of the paragraph it came from.
    EXPECT_FALSE(out[0]["metadata"].contains("named_style_type"));
    // This is the text element around the picture; it carries the media entry too, not only the
    // image element after it.
    EXPECT_EQ(out[1]["metadata"]["media"][0]["image_title"], "Logo");
    // Only the handler of /img.png counts, so the three are "img", "titled" and "pos": the same
    // address is fetched again for each object.
    EXPECT_EQ(requests.load(), 3);  // the chart is never fetched
    int warnings = 0;
    for (const auto& record : capture.records())
        if (record.message.rfind("Skipping image ", 0) == 0) ++warnings;
    EXPECT_EQ(warnings, 2);  // the 404 and the redirect loop
}

TEST_F(GoogleDocsLoaderTest, BadInput) {
    // Neither of these two files exists, so the extension is judged first, and only the last part
    // of the name counts.
    EXPECT_THROW(loader_.load("notes.txt"), UnsupportedFileExtensionError);
    EXPECT_THROW(loader_.load("notes.json.bak"), UnsupportedFileExtensionError);
    // An upper-case extension is accepted, so the load gets as far as looking for the file.
    EXPECT_THROW(loader_.load(dir_.file("absent.JSON")), FileNotFoundError);
    try {
        loader_.load(dir_.write("broken.json", "{\"title\": "));
        ADD_FAILURE();
    } catch (const JSONDecodeError& e) {
        // The parse error must name the file, not only the position in the text.
        EXPECT_NE(std::string(e.what()).find("broken.json"), std::string::npos);
    }
    // The byte 0xFF cannot occur in UTF-8, so the text is refused although its JSON form is
    // otherwise complete.
    EXPECT_THROW(loader_.load(dir_.write("bad.json", "{\"title\": \"\xff\"}")), ValueError);
    // Valid JSON of the wrong shape is a TypeError, here at the top level and below for a tab and
    // a paragraph.
    EXPECT_THROW(loader_.load(dir_.write("list.json", "[]")), TypeError);
    EXPECT_THROW(load({{"tabs", Value::array({"not a tab"})}}), TypeError);
    EXPECT_THROW(load(body(Value::array({paragraph("oops")}))), TypeError);
    // Null title and tabs are treated as absent, and a document without content gives an empty
    // list, not an error.
    EXPECT_EQ(load({{"title", nullptr}, {"tabs", nullptr}}), Value::array());
}

// Ties loader and parser together: the parser turns the loader's elements into its structures,
// TITLE into "title" and HEADING_1 into "heading 1", while the unstyled text becomes "paragraph".
// Renaming the style key on one side only would break this.
TEST_F(GoogleDocsLoaderTest, ParsedByTheGoogleDocsParser) {
    Value doc = body(Value::array({
        text_paragraph("Report", {{"paragraphStyle", {{"namedStyleType", "TITLE"}}}}),
        text_paragraph("Scope", {{"paragraphStyle", {{"namedStyleType", "HEADING_1"}}}}),
        text_paragraph("Text."),
    }));
    Value parsed = parser::GoogleDocsJSONParser().parse(load(doc));
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0]["structure"], "title");
    EXPECT_EQ(parsed[1]["structure"], "heading 1");
    EXPECT_EQ(parsed[2]["structure"], "paragraph");
}

}  // namespace
}  // namespace zanth_tessel::loader
