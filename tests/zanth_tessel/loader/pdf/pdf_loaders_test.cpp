// The four PDF loaders on the fixture PDFs.
#include <gtest/gtest.h>

#include "common/fixtures.hpp"
#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/exception.hpp"
#include "zanth_tessel/loader/pdf.hpp"

namespace pdf_loaders_test {
namespace {

using namespace zanth_tessel;
using namespace zanth_tessel::loader;

using zt_test::pdf::kFixtures;
// Expected raw_table of table.pdf for both table loaders; cells stay strings even where they look
// numeric. The delimiter j is needed because the cell "Total (merged)" has a parenthesis followed
// by a quote, which would end a plain raw string early.
const char* const kGrid = R"j([["Name","Qty","Price"],["Bolt","12","0.25"],["Nut","150","0.05"],
    ["Washer, large and small","7","1.5"],["Total (merged)","","28.9"]])j";

std::vector<std::string> texts(const Value& elements) {
    std::vector<std::string> out;
    for (const Value& e : elements) out.push_back(e["text"].get<std::string>());
    return out;
}

// The element whose text is `text`; fails the test when there is none.
const Value& element_with_text(const Value& elements, const std::string& text) {
    // The result refers into `elements`, so that value must outlive it. The first match wins.
    for (const Value& e : elements)
        if (e["text"] == text) return e;
    ADD_FAILURE() << "no element \"" << text << "\"";
    // ADD_FAILURE does not leave the function, so something must be returned; being static, this
    // object keeps the reference valid after the call.
    static const Value missing = Value::object({{"text", ""}, {"metadata", Value::object()}});
    return missing;
}

// Keys come out in the object's own order, so comparing the list checks the order of the metadata
// as well as its content.
std::vector<std::string> keys(const Value& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

TEST(PDFMinerLoaderTest, TextContainersWithFontsAndCoordinates) {
    const Value elements = PDFMinerLoader().load(kFixtures + "fonts.pdf");
    ASSERT_GE(elements.size(), 7u);
    const Value& title = elements[0];
    EXPECT_EQ(title["text"], "Quarterly Report");
    EXPECT_EQ(title["structure"], "uncategorized");
    const Value& m = title["metadata"];
    EXPECT_EQ(keys(m), (std::vector<std::string>{"source", "source_type", "loaded_datetime", "font_size", "font_family",
                                                 "coordinates", "layout_width", "layout_height", "page_number",
                                                 "sorted_element_format"}));
    EXPECT_EQ(m["source"], "fonts.pdf");
    EXPECT_EQ(m["source_type"], "pdf");
    EXPECT_EQ(m["font_size"], 18);
    EXPECT_EQ(m["font_family"], "Helvetica-Bold");
    // Left, right, lower and upper edge. The height, 76 - 58 = 18, equals the font size of this
    // one-line title.
    EXPECT_EQ(m["coordinates"], Value::array({72, 215, 76, 58}));
    EXPECT_EQ(m["layout_width"], 612);
    EXPECT_EQ(m["layout_height"], 792);
    EXPECT_EQ(m["page_number"], 1);
    EXPECT_EQ(elements[1]["text"], "The first paragraph is set in Times at twelve points. It runs over three lines, "
                                   "so that the lines form one box, and its last line is shorter.");
    const std::vector<std::string> all = texts(elements);
    // Line ends inside a box become single spaces, but runs of spaces within a line must survive.
    EXPECT_NE(std::find(all.begin(), all.end(), "Spaced  words  and more"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "invisible layer text"), all.end());
    EXPECT_EQ(elements.back()["text"], "Second page text.");
    EXPECT_EQ(elements.back()["metadata"]["page_number"], 2);
    // Mixed styles: the most frequent style first.
    EXPECT_EQ(element_with_text(elements, "Mixed styles in one line")["metadata"]["sorted_element_format"],
              Value::parse(R"([[14,"Helvetica-Bold"],[11,"Helvetica-Oblique"],[11,"Helvetica"]])"));
}

TEST(PDFMinerLoaderTest, OptionsAndPagesWithoutText) {
    // Elements passed as the second argument do not reach this loader's result: the output below
    // holds only the text of figure.pdf.
    const Value earlier = PDFMinerLoader().load(kFixtures + "rotated.pdf");
    const Value elements =
        PDFMinerLoader().load(kFixtures + "figure.pdf", earlier, Kwargs{{"original_source", "https://x/y.pdf"}});
    EXPECT_EQ(texts(elements), (std::vector<std::string>{"Text on the page itself"}));  // figure text is skipped
    EXPECT_EQ(elements[0]["metadata"]["source"], "https://x/y.pdf");
    EXPECT_EQ(PDFMinerLoader().load(kFixtures + "figure.pdf", nullptr, Kwargs{{"original_source", ""}})[0]["metadata"]["source"],
              "figure.pdf");
    EXPECT_TRUE(PDFMinerLoader().load(kFixtures + "scanned.pdf").empty());
}

// UTF-16BE hex of an ASCII string, as a /ToUnicode destination.
std::string utf16_hex(const std::string& ascii) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : ascii) out += std::string("00") + digits[(c >> 4) & 0xF] + digits[c & 0xF];
    return out;
}

// `codespace` must be exactly one range, because the count before it is fixed at 1, and its digits
// set the code width: <00> <FF> for one byte, <0000> <FFFF> for two. `entries` must end in a
// newline, or its last keyword would run into endcmap.
std::string to_unicode_cmap(const std::string& codespace, const std::string& entries) {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange " + codespace +
           " endcodespacerange\n" + entries + "endcmap CMapName currentdict /CMap defineresource pop end end";
}

// Objects are referred to by their place in the list: catalog 1, page tree 2, font 3, page 4,
// content 5, cmap 6. A font passed in must therefore name its cmap as 6 0 R, and reordering the
// list means changing every reference.
std::string one_font_pdf(const std::string& font, const std::string& content, const std::string& cmap) {
    return zt_test::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", font,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
         "/Contents 5 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
         "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"});
}

// A code may stand for a long string (a ligature-like glyph): every character of its /ToUnicode
// destination is read, however long, from a bfchar entry or a bfrange's array, in a simple font
// and in a composite one.
TEST(PDFMinerLoaderTest, LongToUnicodeDestinationsAreReadWhole) {
    // Codes 41 and 42 use bfchar, 43 and 44 the bfrange array, so xCDy reads as x, stuvwxyz0123,
    // 4, y. The letters x and y have no cmap entry and must still come through from the font's own
    // encoding.
    const std::string simple = one_font_pdf(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
        "BT /F1 12 Tf 72 700 Td (xAy xBy xCDy) Tj ET",
        to_unicode_cmap("<00> <FF>", "2 beginbfchar\n<41> <" + utf16_hex("abcdefghij") + ">\n<42> <" +
                                         utf16_hex("klmnopqr") + ">\nendbfchar\n1 beginbfrange\n<43> <44> [<" +
                                         utf16_hex("stuvwxyz0123") + "> <" + utf16_hex("4") + ">]\nendbfrange\n"));
    // Codes are two bytes here, so the hex string splits into 0078 0100 0079 0020 0078 0101 0079.
    // The range from 0020 starts at a space and counts up with the code: 0078 is 58 hex further on
    // and gives x. That covers x, y and the space, while 0100 and 0101 come from bfchar.
    const std::string composite = one_font_pdf(
        "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /ToUnicode 6 0 R "
        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /DW 600 "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        "/FontDescriptor << /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 -200 1000 800] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >> >>] >>",
        "BT /F1 12 Tf 72 700 Td <0078010000790020007801010079> Tj ET",
        to_unicode_cmap("<0000> <FFFF>", "2 beginbfchar\n<0100> <" + utf16_hex("abcdefghij") + ">\n<0101> <" +
                                             utf16_hex("klm") + ">\nendbfchar\n2 beginbfrange\n<0020> <007A> <" +
                                             utf16_hex(" ") + ">\n<00010000> <FFFFFFFF> <" + utf16_hex("nopqrstuvw") +
                                             ">\nendbfrange\n"));  // a damaged range of four billion codes
    const std::pair<std::string, std::string> cases[] = {
        {simple, "xabcdefghijy xklmnopqry xstuvwxyz01234y"},
        {composite, "xabcdefghijy xklmy"},
    };
    zt_test::TempDir dir;
    // Both cases reuse one file name, so each file has to be loaded before the next write replaces
    // it.
    for (const auto& [pdf, expected] : cases)
        EXPECT_EQ(texts(PDFMinerLoader().load(dir.write("long.pdf", pdf))), (std::vector<std::string>{expected}));
}

TEST(PDFMinerWordLoaderTest, WordsWithTheirOwnBoxesAndFonts) {
    const Value words = PDFMinerWordLoader().load(kFixtures + "fonts.pdf");
    const std::vector<std::string> all = texts(words);
    // Fatal, because the checks below take the first four words and index into the list.
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4),
              (std::vector<std::string>{"Quarterly", "Report", "The", "first"}));
    for (const std::string& w : all) EXPECT_EQ(w.find(' '), std::string::npos) << w;
    EXPECT_NE(std::find(all.begin(), all.end(), "points."), all.end());
    const Value& m = words[0]["metadata"];
    EXPECT_EQ(m["font_size"], 18);
    EXPECT_EQ(m["sorted_element_format"], Value::parse(R"([[18,"Helvetica-Bold"]])"));
    EXPECT_EQ(m["coordinates"][0], 72);
    EXPECT_LT(m["coordinates"][1].get<int>(), words[1]["metadata"]["coordinates"][0].get<int>());
    // A word reports the font of its own characters: the line holding this one lists
    // Helvetica-Bold first when loaded as a whole.
    EXPECT_EQ(element_with_text(words, "styles")["metadata"]["font_family"], "Helvetica-Oblique");
}

TEST(PDFPlumberLoaderTest, RuledTableAloneAndMerged) {
    const Value tables = PDFPlumberLoader().load(kFixtures + "table.pdf");
    ASSERT_EQ(tables.size(), 1u);
    const Value& m = tables[0]["metadata"];
    EXPECT_EQ(tables[0]["structure"], "table");
    // Loaded alone, the table has no font keys. The font_size checked after the merge comes from
    // the text the table replaced.
    EXPECT_EQ(keys(m), (std::vector<std::string>{"source", "source_type", "loaded_datetime", "coordinates",
                                                 "layout_width", "layout_height", "page_number", "raw_table"}));
    EXPECT_EQ(m["raw_table"], Value::parse(kGrid));
    const std::string markdown = tables[0]["text"].get<std::string>();
    // Columns are padded to their longest cell: 23 characters for "Washer, large and small", 3 for
    // "Qty" and 5 for "Price".
    EXPECT_EQ(markdown.substr(0, markdown.find('\n')), "|    | 0                       | 1   | 2     |");

    const Value text = PDFMinerLoader().load(kFixtures + "table.pdf");
    // The table takes the place of the texts it covers, which leaves one element before it and one
    // after.
    const Value merged = PDFPlumberLoader().load(kFixtures + "table.pdf", text);
    EXPECT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[1]["structure"], "table");
    EXPECT_EQ(merged[1]["metadata"]["font_size"], 10);
    EXPECT_EQ(merged[2]["text"], "Text after the table.");
    EXPECT_TRUE(PDFPlumberLoader().load(kFixtures + "fonts.pdf", Value::array()).empty());
}

TEST(TextInjectPDFPlumberLoaderTest, CellsFilledWithWords) {
    const Value tables = TextInjectPDFPlumberLoader().load(kFixtures + "table.pdf");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0]["metadata"]["raw_table"], Value::parse(kGrid));
    // Words above the threshold stay out of the cells.
    const Value none = TextInjectPDFPlumberLoader().load(kFixtures + "table.pdf", nullptr, Kwargs{{"font_size_threshold", 5}});
    EXPECT_TRUE(none.empty());
    // A grid with no text is not emitted, so it cannot remove the text it covers.
    const Value text = PDFMinerLoader().load(kFixtures + "empty_table.pdf");
    EXPECT_TRUE(TextInjectPDFPlumberLoader().load(kFixtures + "empty_table.pdf").empty());
    // The whole value is compared, so the merge must leave both the texts and their metadata
    // untouched.
    EXPECT_EQ(TextInjectPDFPlumberLoader().load(kFixtures + "empty_table.pdf", text), text);
}

TEST(PdfLoadersTest, GuardAndBadInput) {
    zt_test::TempDir dir;
    const std::string txt = dir.write("notes.txt", "plain");
    const std::string truncated = dir.write("cut.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog");
    for (BaseLoader* l : std::initializer_list<BaseLoader*>{new PDFMinerLoader, new PDFMinerWordLoader,
                                                           new PDFPlumberLoader, new TextInjectPDFPlumberLoader}) {
        // Takes ownership of the raw pointer, so each loader is destroyed at the end of its own
        // pass.
        std::unique_ptr<BaseLoader> loader(l);
        // The extension is checked before the file is looked up: a missing .TXT file is reported
        // as unsupported, and only a missing .Pdf file as not found. The latter also shows that
        // case is ignored.
        EXPECT_THROW(loader->load(dir.file("missing.TXT")), UnsupportedFileExtensionError);
        EXPECT_THROW(loader->load(txt), UnsupportedFileExtensionError);
        EXPECT_THROW(loader->load(dir.file("missing.Pdf")), FileNotFoundError);
        try {
            // The header is valid but the first object never ends. The error must be a ValueError
            // whose message names the file, so a caller loading many files can tell which one
            // failed.
            loader->load(truncated);
            ADD_FAILURE() << "no exception";
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("cut.pdf"), std::string::npos) << e.what();
        }
    }
    // Elements given to merge into that are not elements: the error names the file.
    for (BaseLoader* l : std::initializer_list<BaseLoader*>{new PDFPlumberLoader, new TextInjectPDFPlumberLoader}) {
        std::unique_ptr<BaseLoader> loader(l);
        try {
            // The element has metadata but no text, so the merge fails on that key. The full
            // message is compared, including the path and the missing key.
            loader->load(kFixtures + "table.pdf", Value::parse(R"([{"metadata": {}}])"));
            ADD_FAILURE() << "no exception";
        } catch (const KeyError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot merge the tables of '" + kFixtures + "table.pdf' into the loaded elements: 'text'");
        }
    }
    try {
        PDFMinerLoader().load(txt);
        ADD_FAILURE() << "no exception";
    } catch (const UnsupportedFileExtensionError& e) {
        // The message gives the extension without its dot and the loader's display name, not its
        // class name.
        EXPECT_STREQ(e.what(), "File extension 'txt' is not supported for 'PDF Miner Loader'");
    }
}

}  // namespace
}  // namespace pdf_loaders_test
