/*
 * Builds small Office packages in a temporary directory, opens them with the readers for
 * documents, presentations and workbooks, and compares either the content or the error. Some
 * packages are sound, others are damaged, nested too deeply or far larger once expanded than on
 * disk. Most failures go through message_of, which fixes the exception type and hands back the
 * text, so that a test can check that it names the file and the part. Where a limit would need a
 * large input, a lowered PackageLimits is passed to the reader instead.
 */
#include "formats/ooxml/package.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "formats/ooxml/docx_document.hpp"
#include "formats/ooxml/docx_reading.hpp"
#include "formats/ooxml/namespaces.hpp"
#include "formats/ooxml/pptx_presentation.hpp"
#include "formats/ooxml/xlsx_workbook.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

namespace zanth_tessel::ooxml {
namespace {

// The exception's message, which must name the file.
template <class E, class F>
std::string message_of(F&& f) {
    // Only E is caught. An exception of another type leaves this function and fails the test in
    // gtest, so the template argument checks the kind of error as well as fetching its text.
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    // Reached only when f returned normally. The empty result lets the caller go on to its
    // remaining cases.
    ADD_FAILURE() << "no exception";
    return {};
}

TEST(PackageTest, ReadsPartsAndResolvesRelationships) {
    zt_test::TempDir dir;
    std::string path = dir.file("a.docx");
    zt_test::write_zip(path, zt_test::docx_package("<w:p/>", {{"rId1", "image", "media/image1.png"},
                                                              {"rId2", "hyperlink", "https://example.com/x"}},
                                                   {{"word/media/image1.png", "PNG!"}}));
    Package package(path);
    // The relationship type is given by its short last word, and the part name comes back with a
    // leading slash, the form that the other package calls here take.
    EXPECT_EQ(package.main_part("officeDocument"), "/word/document.xml");
    const Relationship* image = package.relationship("/word/document.xml", "rId1");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->kind(), "image");
    // A target is relative to the folder of the part that refers to it, so it must be resolved
    // before reading: media/image1.png seen from /word/document.xml becomes
    // /word/media/image1.png.
    EXPECT_EQ(package.read(Package::resolve("/word/document.xml", image->target)), "PNG!");
    EXPECT_TRUE(package.relationship("/word/document.xml", "rId2")->external);
    EXPECT_EQ(package.relationship("/word/document.xml", "rId404"), nullptr);
    // Part names ignore ASCII case.
    EXPECT_TRUE(package.has_part("/WORD/Document.xml"));
}

// The source is a part name, and its last segment is dropped before the target is applied: from
// /ppt/slides/slide1.xml, "../media/image2.png" leaves slides and gives /ppt/media/image2.png. A
// target with a leading slash ignores the source, %20 becomes a space, and ".." steps beyond the
// root stay at the root.
TEST(PackageTest, ResolvesRelativeTargets) {
    struct Case {
        const char* source;
        const char* target;
        const char* part;
    } cases[] = {
        {"/word/document.xml", "media/image1.png", "/word/media/image1.png"},
        {"/ppt/slides/slide1.xml", "../media/image2.png", "/ppt/media/image2.png"},
        {"/ppt/slides/slide1.xml", "/ppt/charts/chart1.xml", "/ppt/charts/chart1.xml"},
        {"/", "word/document.xml", "/word/document.xml"},
        {"/xl/workbook.xml", "./worksheets/sheet%201.xml", "/xl/worksheets/sheet 1.xml"},
        {"/a.xml", "../../../b.xml", "/b.xml"},
    };
    for (const Case& c : cases) EXPECT_EQ(Package::resolve(c.source, c.target), c.part) << c.target;
}

TEST(PackageTest, BadInputGivesClearErrorsNamingTheFile) {
    zt_test::TempDir dir;
    // Not a zip at all, and a zip cut short.
    std::string garbage = dir.write("garbage.docx", "this is not a zip file at all");
    // A sound package, needed only for its bytes, which are cut in half below.
    std::string good = dir.file("good.docx");
    zt_test::write_zip(good, zt_test::docx_package("<w:p><w:r><w:t>x</w:t></w:r></w:p>"));
    std::string bytes;
    {
        FILE* f = std::fopen(good.c_str(), "rb");
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    // A zip keeps its central directory at the end, so the first half has lost the list of
    // entries.
    std::string truncated = dir.write("truncated.docx", bytes.substr(0, bytes.size() / 2));
    // Compressed data overwritten inside the zip: the inflater or the checksum notices.
    std::string body;
    // The changing numbers keep the paragraphs from compressing to almost nothing, so there is
    // enough compressed data to damage.
    for (int i = 0; i < 2000; ++i) body += "<w:p><w:r><w:t>paragraph " + std::to_string(i * 7919 % 10007) + "</w:t></w:r></w:p>";
    std::string big = dir.file("big.docx");
    zt_test::write_zip(big, zt_test::docx_package(body + "<w:sectPr/>"));
    std::string damaged_bytes = fs::read_file(big);
    // XOR with a nonzero value changes each of the 64 bytes. They start a third of the way into
    // the file, away from the directory at its end.
    for (std::size_t i = damaged_bytes.size() / 3; i < damaged_bytes.size() / 3 + 64; ++i) damaged_bytes[i] ^= 0x5a;
    std::string damaged = dir.write("damaged.docx", damaged_bytes);

    // No main document part, and malformed XML in it.
    std::string missing = dir.file("missing.docx");
    // The package relationship names a main document that the zip does not hold.
    zt_test::write_zip(missing, {{"_rels/.rels", zt_test::rels({{"rId1", "officeDocument", "word/document.xml"}})}});
    std::string malformed = dir.file("malformed.docx");
    auto parts = zt_test::docx_package("<w:p>");
    // Index 2 has to be the main document in what docx_package returns; if that order changes,
    // this line overwrites another part. The new text closes w:body while w:p is still open.
    parts[2].second = "<w:document xmlns:w=\"" + std::string(ns::W) + "\"><w:body><w:p></w:body>";
    zt_test::write_zip(malformed, parts);

    // An entity expansion attack and a document type declaration are refused outright.
    std::string laughs = dir.file("laughs.docx");
    // The entity would expand to only nine characters, so it is the declaration that is refused
    // here and not the size.
    parts[2].second = R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>)"
                      "<w:document xmlns:w=\"" + std::string(ns::W) + "\"><w:body><w:p><w:r><w:t>&lol2;</w:t></w:r></w:p></w:body></w:document>";
    zt_test::write_zip(laughs, parts);

    // A package of the wrong kind.
    std::string workbook = dir.file("book.docx");
    // The name ends in .docx but the content is a workbook, so the error has to come from the
    // content.
    zt_test::write_zip(workbook, zt_test::xlsx_package({{"S", "", "", ""}}));

    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {garbage, "not a valid Office Open XML package"},
        {truncated, ""},
        {damaged, ""},
        {missing, "missing part word/document.xml"},
        {malformed, "word/document.xml: malformed XML"},
        {laughs, "document type declarations are not allowed"},
        {workbook, "not a word-processing document"},
    };
    for (const Case& c : cases) {
        // An empty expected text is found in every message, so the truncated and damaged files are
        // checked only for the exception type and the path. Their wording may depend on where the
        // reading breaks off.
        std::string message = message_of<ValueError>([&] { DocxDocument document(c.path); });
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        // The second reader must fail on the same files, but only the path is required in its
        // message.
        std::string reading = message_of<ValueError>([&] { DocxReading document(c.path); });
        EXPECT_NE(reading.find(c.path), std::string::npos) << reading;
    }
    // A file that does not exist is told apart from one that cannot be understood.
    EXPECT_THROW(DocxDocument{dir.file("absent.docx")}, FileNotFoundError);
    EXPECT_THROW(PptxPresentation{garbage}, ValueError);
    EXPECT_THROW(XlsxWorkbook{truncated}, ValueError);
}

TEST(PackageTest, TableSpansAreBounded) {
    zt_test::TempDir dir;
    std::string path = dir.file("span.docx");
    // One cell claims 4,000 grid columns, so the 300 short rows below stand for 1,200,000 grid
    // positions.
    std::string row = "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"4000\"/></w:tcPr><w:p/></w:tc></w:tr>";
    std::string rows;
    for (int i = 0; i < 300; ++i) rows += row;
    zt_test::write_zip(path, zt_test::docx_package("<w:tbl>" + rows + "</w:tbl><w:sectPr/>"));
    EXPECT_NE(message_of<ValueError>([&] { DocxDocument d(path); }).find(path + ": word/document.xml: table larger"),
              std::string::npos);
    // Both readers are held to the bound, since each opens the document on its own.
    EXPECT_NE(message_of<ValueError>([&] { DocxReading d(path); }).find("table larger"), std::string::npos);
}

// Files of a few kilobytes whose merged cells would repeat 100 KB of text millions of times, or
// whose tiny elements would each cost far more than their bytes: each stops at a documented cap.
TEST(PackageTest, ReplicationAndTinyElementsAreBounded) {
    zt_test::TempDir dir;
    // This text is stored once in each file; only the merged ranges multiply it.
    const std::string big(100'000, 'x');

    // DOCX: a 100 KB cell spanning 4,000 grid columns, merged down over 20 rows.
    std::string rows = "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"4000\"/><w:vMerge w:val=\"restart\"/></w:tcPr>"
                       "<w:p><w:r><w:t>" + big + "</w:t></w:r></w:p></w:tc></w:tr>";
    // Starts at 1 because the first row opened the merge with "restart"; a bare vMerge continues
    // it. Repeated at each position, the text would take 4,000 x 20 x 100 KB, or 8 GB.
    for (int i = 1; i < 20; ++i)
        rows += "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"4000\"/><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr>";
    std::string merged_docx = dir.file("merged.docx");
    zt_test::write_zip(merged_docx, zt_test::docx_package("<w:tbl>" + rows + "</w:tbl><w:sectPr/>"));

    // DOCX: one-character paragraphs, one more than the limit (lowered here to keep the test fast).
    PackageLimits few_paragraphs;
    few_paragraphs.max_paragraphs = 1000;
    std::string paragraphs;
    // The limit is 1,000, so the last of these 1,001 paragraphs is the one that passes it.
    for (int i = 0; i < 1001; ++i) paragraphs += "<w:p><w:r><w:t>a</w:t></w:r></w:p>";
    std::string tiny_docx = dir.file("tiny.docx");
    zt_test::write_zip(tiny_docx, zt_test::docx_package(paragraphs + "<w:sectPr/>"));

    // PPTX: a 300 by 300 merge of a 100 KB cell.
    std::string grid, table_rows;
    for (int c = 0; c < 300; ++c) grid += "<a:gridCol w=\"10\"/>";
    for (int r = 0; r < 300; ++r) {
        table_rows += "<a:tr h=\"10\">";
        for (int c = 0; c < 300; ++c) {
            // Only the top left cell holds text and spans. The rest are empty and marked as
            // covered: hMerge when they lie right of the first column, vMerge when they lie below
            // the first row, both when they are neither. Filled in, 300 x 300 cells of 100 KB
            // would be 9 GB.
            if (r == 0 && c == 0)
                table_rows += "<a:tc gridSpan=\"300\" rowSpan=\"300\"><a:txBody><a:bodyPr/><a:p><a:r><a:t>" + big +
                              "</a:t></a:r></a:p></a:txBody></a:tc>";
            else
                table_rows += std::string("<a:tc") + (c ? " hMerge=\"1\"" : "") + (r ? " vMerge=\"1\"" : "") + "/>";
        }
        table_rows += "</a:tr>";
    }
    std::string frame =
        "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"g\"/><p:cNvGraphicFramePr/><p:nvPr/>"
        "</p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
        "<a:tbl><a:tblGrid>" + grid + "</a:tblGrid>" + table_rows + "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
    std::string merged_pptx = dir.file("merged.pptx");
    zt_test::write_zip(merged_pptx, zt_test::pptx_package({{frame, "", {}}}));

    // XLSX: A1:CV1000 merged over a 100 KB value.
    std::string merged_xlsx = dir.file("merged.xlsx");
    // Column CV is the 100th (3 x 26 + 22), so the range has 100 x 1,000 positions and would
    // repeat the value to about 10 GB.
    zt_test::write_zip(merged_xlsx,
                       zt_test::xlsx_package({{"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + big + "</t></is></c></row>",
                                               "<mergeCells><mergeCell ref=\"A1:CV1000\"/></mergeCells>", ""}}));

    // XLSX: 12 sheets, each one far cell making a grid just under the per-sheet bound.
    std::vector<zt_test::Sheet> far_sheets;
    // Column ALL is the 1,000th (676 + 12 x 26 + 12), so a single cell makes a grid of 3,999 x
    // 1,000 = 3,999,000 positions. No sheet is refused by itself; the twelve together reach
    // 47,988,000 and meet the workbook's own limit.
    for (int i = 0; i < 12; ++i)
        far_sheets.push_back({"S" + std::to_string(i), "<row r=\"3999\"><c r=\"ALL3999\"><v>1</v></c></row>", "", ""});
    std::string far_xlsx = dir.file("far.xlsx");
    zt_test::write_zip(far_xlsx, zt_test::xlsx_package(far_sheets));

    struct Case {
        const char* name;
        // Wrapped in a function so that one table can hold different readers; nothing is opened
        // until message_of calls it.
        std::function<void()> read;
        std::string expected;
    } cases[] = {
        {"docx grid view", [&] { DocxDocument d(merged_docx); }, merged_docx + ": word/document.xml: a table would hold more than"},
        {"docx nested text", [&] { DocxReading d(merged_docx); }, merged_docx + ": word/document.xml: a table would hold more than"},
        {"docx paragraphs", [&] { DocxDocument d(tiny_docx, few_paragraphs); },
         tiny_docx + ": word/document.xml: more than 1000 paragraphs, the limit for one document"},
        {"docx paragraphs, nested text", [&] { DocxReading d(tiny_docx, true, few_paragraphs); }, "more than 1000 paragraphs"},
        {"pptx", [&] { PptxPresentation p(merged_pptx); }, merged_pptx + ": ppt/slides/slide1.xml: a table would hold more than"},
        {"xlsx merged text", [&] { XlsxWorkbook w(merged_xlsx); }, merged_xlsx + ": xl/worksheets/sheet1.xml: the cell text would exceed"},
        {"xlsx total grid", [&] { XlsxWorkbook w(far_xlsx); }, "grid positions together, the limit for one workbook"},
    };
    for (const Case& c : cases) {
        // The type matters here: running into a cap must raise PackageLimitError, not just some
        // error about the file.
        std::string message = message_of<PackageLimitError>(c.read);
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
    }
    // Without repetition the merged DOCX cell is read once.
    DocxReading once(merged_docx, false);
    ASSERT_EQ(once.body().size(), 1u);
    // The whole text is compared, so this also shows that the cell was not cut short.
    EXPECT_EQ(once.body()[0][0][0][0].text, big);
}

TEST(PackageTest, NestingBeyondTheParserLimitIsSaidInOurWords) {
    zt_test::TempDir dir;
    std::string open, close;
    // Each round nests three elements, so 300 rounds go about 900 levels deep, well past 256.
    for (int i = 0; i < 300; ++i) {
        open += "<w:tbl><w:tr><w:tc>";
        // Each level closes with a paragraph after the inner table, because a Word table cell has
        // to end with one. The depth is then the only thing wrong with the file.
        close = "<w:p/></w:tc></w:tr></w:tbl>" + close;
    }
    std::string path = dir.file("deep.docx");
    zt_test::write_zip(path, zt_test::docx_package(open + close + "<w:sectPr/>"));
    for (auto read : {std::function<void()>([&] { DocxDocument d(path); }), std::function<void()>([&] { DocxReading d(path); })}) {
        std::string message = message_of<ValueError>(read);
        EXPECT_NE(message.find(path + ": word/document.xml: malformed XML: elements nested more than 256 levels deep"),
                  std::string::npos) << message;
        // XML_PARSE_HUGE is a libxml2 option that the library's own depth message advises using.
        // It means nothing to someone who only opened a document, so it must not show through.
        EXPECT_EQ(message.find("XML_PARSE_HUGE"), std::string::npos) << message;
    }
    // The parts read as events (worksheets, shared strings) keep the same limit.
    std::string deep_open, deep_close;
    for (int i = 0; i < 300; ++i) {
        deep_open += "<r>";
        deep_close += "</r>";
    }
    const std::string sheet = dir.file("deep_sheet.xlsx");
    // The nesting sits after the sheet's rows, in an element that holds no cells, so the depth is
    // checked there too.
    zt_test::write_zip(sheet, zt_test::xlsx_package({{"S", "", "<extLst>" + deep_open + deep_close + "</extLst>", ""}}));
    const std::string strings = dir.file("deep_strings.xlsx");
    // The cell refers to shared string 0, the deeply nested one, and the error must name the
    // shared strings part rather than the sheet.
    zt_test::write_zip(strings, zt_test::xlsx_package({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "", ""}},
                                                      "<si>" + deep_open + deep_close + "</si>"));
    for (const auto& [path, part] : {std::pair{sheet, "xl/worksheets/sheet1.xml"}, std::pair{strings, "xl/sharedStrings.xml"}}) {
        std::string message = message_of<ValueError>([&] { XlsxWorkbook workbook(path); });
        EXPECT_NE(message.find(path + ": " + part + ": malformed XML: elements nested more than 256 levels deep"),
                  std::string::npos)
            << message;
    }
}

TEST(PackageTest, ZipBombStopsAtTheLimits) {
    zt_test::TempDir dir;
    std::string path = dir.file("bomb.docx");
    // 8 MiB of one character compresses to a few kilobytes.
    std::string huge = "<w:p><w:r><w:t>" + std::string(8u << 20, 'a') + "</w:t></w:r></w:p>";
    zt_test::write_zip(path, zt_test::docx_package(huge));

    // Only the size of a single part is lowered, to 1 MiB, which the 8 MiB document part passes.
    PackageLimits part_limit;
    part_limit.max_part_size = 1u << 20;
    std::string message = message_of<PackageLimitError>([&] { DocxDocument document(path, part_limit); });
    EXPECT_NE(message.find(path + ": word/document.xml: part exceeds the size limit"), std::string::npos) << message;

    PackageLimits total_limit;
    // The part limit keeps its default here, so the 4 MiB total is the cap that is met and the
    // message must say so.
    total_limit.max_total_size = 4u << 20;
    message = message_of<PackageLimitError>([&] { DocxReading document(path, true, total_limit); });
    EXPECT_NE(message.find("package exceeds the total size limit"), std::string::npos) << message;

    // The default limits read it: a body without section properties is one section.
    DocxDocument read(path);
    ASSERT_EQ(read.sections().size(), 1u);
    // The full length shows that the text was read whole and not silently cut at some size.
    EXPECT_EQ(std::get<DocxParagraph>(read.sections()[0].body.at(0)).text.size(), 8u << 20);

    // Worksheets and shared strings are read as a stream, under the same caps and rules.
    std::string sheet_bomb = dir.file("bomb.xlsx");
    zt_test::write_zip(sheet_bomb, zt_test::xlsx_package({{"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                                                                    std::string(8u << 20, 'a') + "</t></is></c></row>",
                                                                "", ""}}));
    // The same 1 MiB part limit as for the document, now applied to a worksheet.
    message = message_of<PackageLimitError>([&] { XlsxWorkbook workbook(sheet_bomb, part_limit); });
    EXPECT_NE(message.find(sheet_bomb + ": xl/worksheets/sheet1.xml: part exceeds the size limit"), std::string::npos)
        << message;
    std::string sst_doctype = dir.file("doctype.xlsx");
    auto sst_parts = zt_test::xlsx_package({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "", ""}},
                                           "<si><t>x</t></si>");
    // The part is looked up by name, so its place in the package does not matter.
    for (auto& [name, content] : sst_parts)
        if (name == "xl/sharedStrings.xml")
            content = "<!DOCTYPE sst [<!ENTITY a \"aaaa\">]><sst xmlns=\"http://schemas.openxmlformats.org/"
                      "spreadsheetml/2006/main\"><si><t>&a;</t></si></sst>";
    zt_test::write_zip(sst_doctype, sst_parts);
    message = message_of<ValueError>([&] { XlsxWorkbook workbook(sst_doctype); });
    EXPECT_NE(message.find("document type declarations are not allowed"), std::string::npos) << message;
}

}  // namespace
}  // namespace zanth_tessel::ooxml
