/*
 * Tests PythonDOCXLoader on small packages assembled from strings of WordprocessingML. The helpers
 * build paragraphs and tables from plain text, and the fixture zips them into a document, loads it
 * and returns the elements. The tests pin down the order of the output, section by section, as
 * header, body and footer, including sections that inherit a header or have none. A table-driven
 * test covers merged and blank cells, and the last one the extension check and the recorded
 * source.
 */
#include "zanth_tessel/loader/docx/python_docx_loader.hpp"

#include <gtest/gtest.h>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "zanth_tessel/loader/exception.hpp"

namespace zanth_tessel::loader::python_docx_loader_test {
namespace {

// Takes plain text and wraps it in a run itself, so cells and paragraphs can be built from words
// alone. The text is not escaped and must hold no markup characters.
std::string P(const std::string& text, const std::string& style = "") {
    std::string ppr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + ppr + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}
std::string TC(const std::string& text, const std::string& props = "") {
    return "<w:tc>" + (props.empty() ? "" : "<w:tcPr>" + props + "</w:tcPr>") + P(text) + "</w:tc>";
}
std::string TR(const std::string& cells) { return "<w:tr>" + cells + "</w:tr>"; }
// The grid must declare as many columns as the widest row, so a table of three columns has to pass
// 3 in place of the default.
std::string TBL(const std::string& rows, int columns = 2) {
    std::string grid;
    for (int i = 0; i < columns; ++i) grid += "<w:gridCol/>";
    return "<w:tbl><w:tblGrid>" + grid + "</w:tblGrid>" + rows + "</w:tbl>";
}
// These section properties name no header or footer. The loader still gives an empty header
// element and an empty footer element around the body, which fixes the indices used in the tests.
const std::string kSect = "<w:sectPr/>";
// Whoever uses this must also pass relationships for rIdH and rIdF and the parts they point to.
const std::string kSectWithMargins =
    "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
    "<w:footerReference w:type=\"default\" r:id=\"rIdF\"/></w:sectPr>";

class PythonDOCXLoaderTest : public ::testing::Test {
protected:
    // The package is rewritten under one fixed name at each call, and "doc.docx" is the source
    // that the tests expect in the metadata.
    Value load(const std::string& body, const std::vector<std::vector<std::string>>& rels = {},
               zt_test::Parts extra = {}, const Kwargs& kwargs = {}) {
        std::string path = dir_.file("doc.docx");
        zt_test::write_zip(path, zt_test::docx_package(body, rels, std::move(extra)));
        return PythonDOCXLoader().load(path, nullptr, kwargs);
    }
    // Wraps a lone table in a document and returns its element. Three elements mean header, table
    // and footer; with any other count the result is null, which is how a caller learns that the
    // table gave no element.
    Value table_of(const std::string& tbl) {
        Value out = load(tbl + kSect);
        // The empty header and footer frame the body.
        EXPECT_EQ(out.front()["structure"], "header");
        EXPECT_EQ(out.back()["structure"], "footer");
        return out.size() == 3 ? out[1] : Value(nullptr);
    }
    zt_test::TempDir dir_;
};

TEST_F(PythonDOCXLoaderTest, SectionIsHeaderThenBodyInOrderThenFooter) {
    // The header's second paragraph is empty and must still give an element, unlike blank
    // paragraphs in the body.
    zt_test::Parts margins{{"word/header1.xml", zt_test::docx_margin("hdr", P("H  ", "Header") + "<w:p/>")},
                           {"word/footer1.xml", zt_test::docx_margin("ftr", P("F"))}};
    // The blank and the empty paragraph vanish from the body, and trailing spaces are cut while
    // leading ones stay. In the mixed run a line break becomes a newline and a tab stays a tab,
    // while the closing page break leaves nothing at the end of the text.
    Value out = load(P("Heading", "Heading1") + P("  A  ") + P("   ") + "<w:p/>" +
                         "<w:p><w:r><w:t>line</w:t><w:br/><w:t>two</w:t><w:tab/><w:t>x</w:t>"
                         "<w:br w:type=\"page\"/></w:r></w:p>" +
                         TBL(TR(TC("a") + TC("b")) + TR(TC("c") + TC("d"))) + kSectWithMargins,
                     {{"rIdH", "header", "header1.xml"}, {"rIdF", "footer", "footer1.xml"}}, margins);
    // Two header paragraphs, three body paragraphs, one table and one footer make seven.
    ASSERT_EQ(out.size(), 7u) << out.dump(1);
    struct Want {
        const char* structure;
        const char* text;
        Value style;
    } want[] = {
        {"header", "H", "Header"},      {"header", "", "Normal"},
        {"uncategorized", "Heading", "Heading 1"}, {"uncategorized", "  A", "Normal"},
        {"uncategorized", "line\ntwo\tx", "Normal"}, {"table", nullptr, nullptr},
        {"footer", "F", "Normal"},
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i]["structure"], want[i].structure) << i;
        // A null text marks the table, whose Markdown and raw cells are compared after the loop
        // and which has no style name to check.
        if (!want[i].text) continue;
        EXPECT_EQ(out[i]["text"], want[i].text) << i;
        EXPECT_EQ(out[i]["metadata"]["style_name"], want[i].style) << i;
    }
    EXPECT_EQ(out[5]["text"],
              "|    | 0   | 1   |\n|---:|:----|:----|\n|  0 | a   | b   |\n|  1 | c   | d   |");
    EXPECT_EQ(out[5]["metadata"]["raw_table"], Value::parse(R"([["a","b"],["c","d"]])"));
    // Every element has its own metadata with the base fields first and one shared time stamp.
    for (const Value& e : out) {
        EXPECT_EQ(e["metadata"]["source"], "doc.docx");
        EXPECT_EQ(e["metadata"]["source_type"], "docx");
        EXPECT_EQ(e["metadata"]["loaded_datetime"], out[0]["metadata"]["loaded_datetime"]);
        // Three fields are common to all elements. The fourth is the style name for a paragraph
        // and the raw cells for the table.
        EXPECT_EQ(e["metadata"].size(), 4u);
    }
}

TEST_F(PythonDOCXLoaderTest, HeadersLinkToThePreviousSection) {
    zt_test::Parts margins{{"word/header1.xml", zt_test::docx_margin("hdr", P("H1"))},
                           {"word/header2.xml", zt_test::docx_margin("hdr", P("H2"))},
                           {"word/footer1.xml", zt_test::docx_margin("ftr", P("F"))}};
    std::vector<std::vector<std::string>> rels{{"rIdH", "header", "header1.xml"},
                                               {"rIdH2", "header", "header2.xml"},
                                               {"rIdF", "footer", "footer1.xml"}};
    auto texts = [](const Value& out) {
        std::vector<std::string> t;
        for (const Value& e : out) t.push_back(e["structure"].get<std::string>() + ":" + e["text"].get<std::string>());
        return t;
    };
    // The second section has no header of its own: the first one's stands again.
    Value linked = load(P("A") + "<w:p><w:pPr>" + kSectWithMargins + "</w:pPr></w:p>" + P("B") + kSect, rels, margins);
    EXPECT_EQ(texts(linked), (std::vector<std::string>{"header:H1", "uncategorized:A", "footer:F", "header:H1",
                                                       "uncategorized:B", "footer:F"}));
    // A first-page header is not read; a second section with its own header shows it.
    Value own = load(P("A") + "<w:p><w:pPr>" + kSectWithMargins + "</w:pPr></w:p>" + P("B") +
                         "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"rIdH\"/>"
                         "<w:headerReference w:type=\"default\" r:id=\"rIdH2\"/></w:sectPr>",
                     rels, margins);
    EXPECT_EQ(texts(own), (std::vector<std::string>{"header:H1", "uncategorized:A", "footer:F", "header:H2",
                                                    "uncategorized:B", "footer:F"}));
    // Content after the last section properties belongs to the last section.
    Value trailing = load(P("A") + "<w:p><w:pPr>" + kSectWithMargins + "</w:pPr></w:p>" + P("B"), rels, margins);
    EXPECT_EQ(texts(trailing), (std::vector<std::string>{"header:H1", "uncategorized:A", "uncategorized:B", "footer:F"}));
}

TEST_F(PythonDOCXLoaderTest, BodyWithoutSectionPropertiesIsOneSection) {
    // Some generators write no w:sectPr: the body is one section with no header or footer
    // defined, not an empty document.
    Value out = load(P("A") + TBL(TR(TC("a") + TC("b"))) + P("B"));
    // The count covers an empty header, the three body blocks and an empty footer, just as for a
    // body with plain section properties.
    ASSERT_EQ(out.size(), 5u) << out.dump(1);
    EXPECT_EQ(out[0]["structure"], "header");
    EXPECT_EQ(out[0]["text"], "");
    EXPECT_EQ(out[1]["text"], "A");
    EXPECT_EQ(out[2]["structure"], "table");
    EXPECT_EQ(out[3]["text"], "B");
    EXPECT_EQ(out[4]["structure"], "footer");
    // An empty body is still nothing.
    EXPECT_TRUE(load("").empty());
}

TEST_F(PythonDOCXLoaderTest, TablesInTheGridView) {
    // The expected value is the raw grid only. Blank cells at the end of a row are cut first, then
    // rows are padded to the longest one left: "a" and two blanks shrink to one cell and are
    // filled up to three beside "b", "c", "d". Where both rows end in a blank, each is cut to one
    // cell and the column is gone. Blanks at the start of a row stay, since they hold the position
    // of later cells.
    struct Case {
        const char* name;
        std::string table;
        const char* raw;  // nullptr: no element
    } cases[] = {
        {"horizontal merge", TBL(TR(TC("X", "<w:gridSpan w:val=\"2\"/>")) + TR(TC("a") + TC("b"))), R"([["X","X"],["a","b"]])"},
        {"vertical merge", TBL(TR(TC("Y", "<w:vMerge w:val=\"restart\"/>") + TC("p")) + TR(TC("", "<w:vMerge/>") + TC("q"))),
         R"([["Y","p"],["Y","q"]])"},
        {"merge continuing from nowhere", TBL(TR(TC("own", "<w:vMerge/>") + TC("p")) + TR(TC("c") + TC("d"))),
         R"([["own","p"],["c","d"]])"},
        {"blank row dropped", TBL(TR(TC("a") + TC("b")) + TR(TC(" ") + TC("")) + TR(TC("c") + TC("d"))),
         R"([["a","b"],["c","d"]])"},
        {"trailing blanks cut and padded", TBL(TR(TC("a") + TC(" ") + TC(" ")) + TR(TC("b") + TC("c") + TC("d")), 3),
         R"([["a","",""],["b","c","d"]])"},
        {"leading blank stays", TBL(TR(TC(" ") + TC("a")) + TR(TC("b") + TC("c"))), R"([["","a"],["b","c"]])"},
        {"blank last column lost", TBL(TR(TC("a") + TC(" ")) + TR(TC("b") + TC(""))), R"([["a"],["b"]])"},
        {"all blank", TBL(TR(TC(" ") + TC(""))), nullptr},
        {"no rows", TBL(""), nullptr},
        {"cell of two paragraphs, stripped",
         TBL(TR("<w:tc>" + P(" x") + P("y ") + "</w:tc>" + TC("z"))), R"([["x\ny","z"]])"},
    };
    for (const Case& c : cases) {
        Value element = table_of(c.table);
        if (!c.raw) {
            // No element is expected here, and the dump shows what came back if there was one.
            EXPECT_TRUE(element.is_null()) << c.name << element.dump();
            continue;
        }
        // Asserted because the lines below read fields of the element, which a null value does not
        // have.
        ASSERT_FALSE(element.is_null()) << c.name;
        EXPECT_EQ(element["structure"], "table") << c.name;
        EXPECT_EQ(element["metadata"]["raw_table"], Value::parse(c.raw)) << c.name;
    }
}

TEST_F(PythonDOCXLoaderTest, GuardAndRecordedSource) {
    PythonDOCXLoader loader;
    // The last name has no dot, so it has no extension even though it spells one. None of the
    // three files is created, so the refusal rests on the name alone.
    for (const char* bad : {"report.doc", "report.docx.bak", "docx"}) {
        try {
            loader.load(dir_.file(bad));
            ADD_FAILURE() << bad;
        } catch (const UnsupportedFileExtensionError& e) {
            EXPECT_NE(std::string(e.what()).find("PythonDOCX Loader"), std::string::npos);
        }
    }
    std::string upper = dir_.file("UP.DOCX");
    zt_test::write_zip(upper, zt_test::docx_package(P("x") + kSect));
    // Index 1 is the paragraph, since the empty header takes index 0. The upper-case extension is
    // accepted and the name is recorded as written.
    EXPECT_EQ(loader.load(upper)[1]["metadata"]["source"], "UP.DOCX");
    // An empty original_source falls back to the file name, whereas the address given in the next
    // call replaces it.
    EXPECT_EQ(loader.load(upper, nullptr, {{"original_source", ""}})[1]["metadata"]["source"], "UP.DOCX");
    EXPECT_EQ(loader.load(upper, Value::array({1}), {{"original_source", "https://e.com/a.docx"}})[1]["metadata"]["source"],
              "https://e.com/a.docx");
}

}  // namespace
}  // namespace zanth_tessel::loader::python_docx_loader_test
