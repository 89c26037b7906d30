// Files made by a word processor, a spreadsheet and a presentation program
// (tests/fixtures/office/make_fixtures.sh), checked against what python3-docx and
// python3-openpyxl read from them (expected.json).
#include <gtest/gtest.h>

#include "support/fs.hpp"
#include "zanth_tessel/loader/docx.hpp"
#include "zanth_tessel/loader/pptx.hpp"
#include "zanth_tessel/loader/xlsx.hpp"

namespace zanth_tessel::loader {
namespace {

// Ends in a slash, so the tests can append a bare file name.
const std::string kDir = std::string(ZT_FIXTURES_DIR) + "/office/";

// Reads and parses the file again on each call, so every test works on its own copy.
Value expected() { return Value::parse(fs::read_file(kDir + "expected.json")); }

TEST(RealOfficeFiles, DocxAgreesWithTheReferenceReader) {
    Value want = expected()["docx"];
    Value out = PythonDOCXLoader().load(kDir + "sample.docx");
    // Headers and footers are pulled out of the element stream because the reference lists them
    // apart from the body.
    std::vector<Value> body, headers, footers;
    for (const Value& e : out) {
        if (e["structure"] == "header") headers.push_back(e["text"]);
        else if (e["structure"] == "footer") footers.push_back(e["text"]);
        else body.push_back(e);
    }
    EXPECT_EQ(Value(headers), want["header"]);
    EXPECT_EQ(Value(footers), want["footer"]);
    // The body mixes paragraphs and tables in document order, while the reference keeps them in
    // two lists. Each list therefore has its own cursor, moved only when an element of its kind
    // turns up.
    std::size_t p = 0, t = 0;
    for (const Value& e : body) {
        if (e["structure"] == "table") {
            EXPECT_EQ(e["metadata"]["raw_table"], want["tables"][t++]);
            continue;
        }
        // A reference paragraph is a pair, with the text at 0 and the style name at 1.
        const Value& w = want["paragraphs"][p++];
        EXPECT_EQ(e["metadata"]["style_name"], w[1]) << w[0];
        // The reference reader's version leaves out runs inside hyperlinks; they are part of
        // the paragraph text.
        if (e["text"].get<std::string>().find("link to the docs") != std::string::npos)
            EXPECT_EQ(e["text"], "A first paragraph with a link to the docs and a note in it.");
        else
            EXPECT_EQ(e["text"], w[0]);
    }
    // The loop can't notice elements missing from the end of the output; cursors that stop short
    // of the list sizes do.
    EXPECT_EQ(p, want["paragraphs"].size());
    EXPECT_EQ(t, want["tables"].size());
}

TEST(RealOfficeFiles, DocxNotesLinksAndMargins) {
    Value out = DOCX2PythonLoader().load(kDir + "sample.docx");
    std::vector<std::string> texts;
    // Structure and text are joined into one string, so a single comparison checks both.
    for (const Value& e : out) texts.push_back(e["structure"].get<std::string>() + ":" + e["text"].get<std::string>());
    // Stops the test here if the output is short, since fixed positions are read below.
    ASSERT_GE(texts.size(), 8u);
    EXPECT_EQ(texts.front(), "header:Quarterly report header");
    EXPECT_EQ(texts.back(), "footer:Confidential footer");
    EXPECT_EQ(texts[1], "uncategorized:Office sample");
    EXPECT_EQ(out[1]["metadata"]["style_name"], "Title");
    // This loader writes a link as Markdown and puts the footnote's text in brackets where its
    // reference stands. The other DOCX loader gives the same paragraph as plain text.
    EXPECT_EQ(texts[3], "uncategorized:A first paragraph with a [link to the docs](https://example.com/docs) and a note"
                        "[The first footnote.] in it.");
    // Tabs and line breaks inside a paragraph survive as characters, and a note of two paragraphs
    // is joined by a newline.
    EXPECT_EQ(texts[4], "uncategorized:Second paragraph\twith a tab\nand a line break, then another note"
                        "[Second note, first part.\nSecond part.].");
}

TEST(RealOfficeFiles, XlsxAgreesWithTheReferenceReader) {
    Value want = expected()["xlsx"];
    Value out = OpenpyxlLoader().load(kDir + "sample.xlsx");
    // Fatal on a mismatch, because the loop indexes both lists by the same position.
    ASSERT_EQ(out.size(), want.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i]["metadata"]["sheet_name"], want[i]["name"]);
        EXPECT_EQ(out[i]["metadata"]["raw_table"], want[i]["grid"]) << want[i]["name"];
        // Sheets are numbered from 1 in output order.
        EXPECT_EQ(out[i]["metadata"]["page_number"], static_cast<int>(i + 1));
    }
}

TEST(RealOfficeFiles, PptxSlidesTextAndTables) {
    Value out = PythonPPTXLoader().load(kDir + "sample.pptx");
    std::vector<std::string> texts;
    for (const Value& e : out)
        texts.push_back(std::to_string(e["metadata"]["slide_number"].get<int>()) + ":" + e["structure"].get<std::string>() +
                        ":" + e["text"].get<std::string>());
    // On a wrong count the collected texts are printed, which shows which element is extra or
    // missing.
    ASSERT_EQ(texts.size(), 3u) << Value(texts).dump(1);
    EXPECT_EQ(texts[0], "1:uncategorized:Deck title");
    EXPECT_FALSE(out[0]["metadata"].contains("placeholder"));  // written as a plain text box
    EXPECT_EQ(texts[1], "1:uncategorized:Plain text box with a [link](https://example.com/deck).\nSecond line.");
    // The address is kept in the metadata as well as in the Markdown text.
    EXPECT_EQ(out[1]["metadata"]["links"], Value::parse(R"(["https://example.com/deck"])"));
    // A merged cell repeats its text in each column it covers, so every row keeps the same width.
    EXPECT_EQ(out[2]["metadata"]["raw_table"], Value::parse(R"([["Merged head","Merged head"],["a","b"]])"));
}

}  // namespace
}  // namespace zanth_tessel::loader
