// The office parsers on what the office loaders really write.
#include <gtest/gtest.h>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "elements.hpp"
#include "zanth_tessel/loader/docx/python_docx_loader.hpp"
#include "zanth_tessel/loader/pptx/python_pptx_loader.hpp"
#include "zanth_tessel/loader/xlsx/openpyxl_loader.hpp"
#include "zanth_tessel/parser/document.hpp"

namespace zanth_tessel::parser {
namespace {

using zt_test::structures;
using zt_test::texts;

// The text goes into the XML unescaped, so callers must pass none of its special characters.
// xml:space="preserve" keeps a run of spaces as real content, which the blank paragraph below
// relies on.
std::string docx_paragraph(const std::string& text, const std::string& style = "") {
    std::string ppr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + ppr + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

TEST(LoadedDocumentsTest, DOCXStylesBecomeStructures) {
    zt_test::TempDir dir;
    std::string path = dir.file("doc.docx");
    // The empty paragraph after the running head must not show up as an element of its own.
    zt_test::Parts margins{{"word/header1.xml", zt_test::docx_margin("hdr", docx_paragraph("Running head", "Header") + "<w:p/>")},
                           {"word/footer1.xml", zt_test::docx_margin("ftr", docx_paragraph("Page foot"))}};
    // The section properties close the body, and their r:id values must match the relationship ids
    // given to docx_package below, or the header and footer would not be tied to the section.
    std::string body = docx_paragraph("Report", "Title") + docx_paragraph("Scope", "Heading1") +
                       docx_paragraph("Body text") + docx_paragraph("   ") +
                       "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                       "<w:footerReference w:type=\"default\" r:id=\"rIdF\"/></w:sectPr>";
    zt_test::write_zip(path, zt_test::docx_package(body, {{"rIdH", "header", "header1.xml"}, {"rIdF", "footer", "footer1.xml"}},
                                                   margins));
    Value out = DOCXParser().parse(loader::PythonDOCXLoader().load(path));
    // Header text comes before the body and footer text after it, although both sit in separate
    // parts. The paragraph of three spaces is gone.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"Running head", "Report", "Scope", "Body text", "Page foot"}));
    EXPECT_EQ(structures(out), (std::vector<std::string>{"header", "title", "heading 1", "paragraph", "footer"}));
}

// An empty placeholder leaves p:nvPr without a p:ph element, which makes the shape a plain text
// box.
std::string slide_shape(const std::string& text, const std::string& placeholder = "") {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + placeholder +
           "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

TEST(LoadedDocumentsTest, PPTXPlaceholdersBecomeStructures) {
    zt_test::TempDir dir;
    std::string path = dir.file("deck.pptx");
    std::string shapes = slide_shape("Quarterly review", "<p:ph type=\"ctrTitle\"/>") +
                         slide_shape("Numbers are up", "<p:ph type=\"subTitle\" idx=\"1\"/>") +
                         slide_shape("A free text box") + slide_shape("2026-01-02", "<p:ph type=\"dt\" idx=\"10\"/>");
    zt_test::write_zip(path, zt_test::pptx_package({{shapes, "", {}}}));
    Value out = PPTXParser().parse(loader::PythonPPTXLoader().load(path));
    EXPECT_EQ(texts(out), (std::vector<std::string>{"Quarterly review", "Numbers are up", "A free text box", "2026-01-02"}));
    // Only the centred title becomes a title: the subtitle is a paragraph like the free text box,
    // and the date placeholder counts as a footer.
    EXPECT_EQ(structures(out), (std::vector<std::string>{"title", "paragraph", "paragraph", "footer"}));
}

TEST(LoadedDocumentsTest, XLSXSheetsAreTrimmedAndCaptioned) {
    zt_test::TempDir dir;
    std::string path = dir.file("book.xlsx");
    // Inline strings hold the text in the cell itself, so the workbook needs no shared string
    // table for them.
    auto cell = [](const std::string& ref, const std::string& text) {
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    };
    // The data starts at B2, leaving row 1 and column A empty, and D3 is a string cell without
    // text. These edges must be trimmed away, while the numeric C3 must appear as 3.
    std::string data = "<row r=\"2\">" + cell("B2", "Name") + cell("C2", "Qty") + "</row><row r=\"3\">" + cell("B3", "Apple") +
                       "<c r=\"C3\"><v>3</v></c><c r=\"D3\" t=\"inlineStr\"><is><t></t></is></c></row>";
    // Two sheets share the same data so that only their names can cause a difference; the third
    // has no rows and must give no element.
    zt_test::write_zip(path, zt_test::xlsx_package({{"Prices", data, "", ""}, {"Sheet2", data, "", ""}, {"Blank", "", "", ""}}));
    Value out = XLSXParser().parse(loader::OpenpyxlLoader().load(path));
    ASSERT_EQ(out.size(), 2u) << out.dump(1);
    // Rows and columns are numbered from 0 after trimming: B and C become 0 and 1, and sheet rows
    // 2 and 3 become 0 and 1. "Name" and "Qty" are thus an ordinary row, not the table's header.
    const std::string table =
        "|    | 0     | 1   |\n"
        "|---:|:------|:----|\n"
        "|  0 | Name  | Qty |\n"
        "|  1 | Apple | 3   |";
    // The sheet name "Prices" serves as a caption, both in front of the table and in the metadata.
    // "Sheet2" gives neither, so its text is the bare table.
    EXPECT_EQ(out[0].at("text"), "Prices\n\n" + table);
    EXPECT_EQ(out[0].at("metadata").at("upper_table_caption"), "Prices");
    EXPECT_EQ(out[1].at("text"), table);
    EXPECT_FALSE(out[1].at("metadata").contains("upper_table_caption"));
}

}  // namespace
}  // namespace zanth_tessel::parser
