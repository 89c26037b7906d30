// TabulaLoader: the extension guard, the table records it turns into elements (the stream
// clean-up, trimming, Markdown, coordinates) and whole loads alone and after a text loader.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "common/fixtures.hpp"
#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/exception.hpp"
#include "zanth_tessel/loader/pdf.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"

namespace {

using namespace zanth_tessel;
using namespace zanth_tessel::loader;
using model::Element;
using model::ElementMetadata;

using zt_test::pdf::kFixtures;
// The fixed load time lets ElementsFromRecords compare a whole dumped element as one string.
const ElementMetadata kBase("t.pdf", "pdf", "2024-01-01 00:00:00");

// A cell with a non-zero box, written in floats. Because of that box a blank text here is an
// ordinary empty cell, which the clean-up of stream tables must keep; kP below is the opposite
// case.
Value filled(const std::string& text) {
    Value c = Value::object();
    c["top"] = 1.0;
    c["left"] = 1.0;
    c["width"] = 5.0;
    c["height"] = 5.0;
    c["text"] = text;
    return c;
}

// The placeholder cell: its four box values are zero floats. Such cells are dropped from stream
// records and kept as empty cells in lattice ones.
const Value kP = Value::parse(R"({"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""})");

// Width follows from left and right, and top 5 plus height 10 gives bottom 15, so the box stays
// consistent whichever edges a test passes.
Value record(const std::string& method, Value data, double left = 10, double right = 20) {
    Value r = Value::object();
    r["extraction_method"] = method;
    r["top"] = 5.0;
    r["left"] = left;
    r["width"] = right - left;
    r["height"] = 10.0;
    r["right"] = right;
    r["bottom"] = 15.0;
    r["data"] = std::move(data);
    return r;
}

Value raw_table(const std::vector<Element>& elements, size_t i = 0) {
    return elements.at(i).metadata.get("raw_table");
}

TEST(TabulaLoaderTest, ExtensionGuard) {
    // What follows the last dot counts, so scan.pdf.txt is refused as txt; a name with no dot is
    // reported whole, as scan.
    const std::vector<std::pair<std::string, std::string>> refused = {{"scan.pdf.txt", "txt"}, {"scan", "scan"}};
    for (const auto& [source, extension] : refused) {
        try {
            TabulaLoader().load(source);
            ADD_FAILURE() << source;
        } catch (const UnsupportedFileExtensionError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "File extension '" + extension + "' is not supported for 'Tabula Loader'");
        }
    }
    // Upper case passes the guard and fails at opening.
    EXPECT_THROW(TabulaLoader().load("/nonexistent/scan.PDF"), FileNotFoundError);
}

TEST(TabulaLoaderTest, StreamPlaceholdersLeaveTheirRowsOtherEmptyCellsStay) {
    // Row one closes up to A, B. In row two A moves to the first column and the row is padded on
    // the right. The row of two placeholders vanishes. The last row keeps its blank cells, but the
    // third column goes because nothing fills it, which leaves three rows of two columns.
    const Value stream = record("stream", Value::array({Value::array({filled("A"), kP, filled("B")}),
                                                        Value::array({kP, filled("A")}),
                                                        Value::array({kP, kP}),
                                                        Value::array({filled("A"), filled(" "), filled("")})}));
    auto elements = TabulaLoader::extract_table_elements(Value::array({stream}), kBase, 3);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(raw_table(elements), Value::parse(R"([["A","B"],["A",""],["A",""]])"));

    // The same first row read as lattice keeps its middle cell, so B stays in the third column.
    const Value lattice = record("lattice", Value::array({Value::array({filled("A"), kP, filled("B")})}));
    elements = TabulaLoader::extract_table_elements(Value::array({lattice}), kBase, 3);
    EXPECT_EQ(raw_table(elements), Value::parse(R"([["A","","B"]])"));
    // A zero written as an integer is no placeholder.
    const Value integral = Value::parse(R"({"top": 0, "left": 0, "width": 0, "height": 0, "text": ""})");
    // The integer cell stays as an empty string and B keeps the second column; had it been
    // dropped, the row would hold B alone.
    elements = TabulaLoader::extract_table_elements(
        Value::array({record("stream", Value::array({Value::array({integral, filled("B")})}))}), kBase, 3);
    EXPECT_EQ(raw_table(elements), Value::parse(R"([["","B"]])"));
}

TEST(TabulaLoaderTest, ElementsFromRecords) {
    const Value tables = Value::array({record("lattice", Value::array({Value::array({filled(" "), filled("")})})),
                                       record("stream", Value::array({Value::array({filled("x"), filled("1")}),
                                                                      Value::array({filled("y"), filled("2")})}),
                                              72.5, 73.5)});
    const auto elements = TabulaLoader::extract_table_elements(tables, kBase, 2);
    ASSERT_EQ(elements.size(), 1u);  // the blank table gives nothing
    const Element& e = elements[0];
    EXPECT_EQ(e.structure, "table");
    // The Markdown header shows the column numbers, not the first row, and row numbers stand in
    // front. The second column is aligned right because its texts read as numbers, though
    // raw_table keeps them as strings.
    EXPECT_EQ(e.text, "|    | 0   |   1 |\n|---:|:----|----:|\n|  0 | x   |   1 |\n|  1 | y   |   2 |");
    // Coordinates are left, right, bottom, top, rounded with halves going to the even neighbour:
    // 72.5 gives 72 and 73.5 gives 74. Comparing the dump also fixes the order of the keys.
    EXPECT_EQ(e.metadata.to_dict().dump(),
              R"({"source":"t.pdf","source_type":"pdf","loaded_datetime":"2024-01-01 00:00:00",)"
              R"("coordinates":[72,74,15,5],"page_number":2,"raw_table":[["x","1"],["y","2"]]})");

    // A cell without a text key is an error, not an empty cell.
    Value no_text = record("lattice", Value::array({Value::array({Value::object()})}));
    EXPECT_THROW(TabulaLoader::extract_table_elements(Value::array({no_text}), kBase, 1), KeyError);
    Value no_method = record("lattice", Value::array());
    no_method.erase("extraction_method");
    EXPECT_THROW(TabulaLoader::extract_table_elements(Value::array({no_method}), kBase, 1), KeyError);
}

TEST(TabulaLoaderTest, LoadsRuledAndBorderlessTables) {
    const std::string path = kFixtures + "text_dict.pdf";
    const Value tables = TabulaLoader().load(path, nullptr, Kwargs{{"original_source", ""}});
    ASSERT_EQ(tables.size(), 2u);
    for (const Value& t : tables) {
        EXPECT_EQ(t["structure"], "table");
        EXPECT_EQ(t["metadata"]["page_number"], 5);
        EXPECT_EQ(t["metadata"]["source"], "text_dict.pdf");
        // Both tables carry the load time of the one call, not a time of their own.
        EXPECT_EQ(t["metadata"]["loaded_datetime"], tables[0]["metadata"]["loaded_datetime"]);
    }
    EXPECT_EQ(tables[0]["metadata"]["raw_table"][3], Value::parse(R"(["r3c0","r3c1","r3c2"])"));
    EXPECT_EQ(tables[0]["metadata"]["coordinates"], Value::parse("[72,372,152,72]"));
    // The empty Q2 position of the South row keeps the 15 under Q3.
    EXPECT_EQ(tables[1]["metadata"]["raw_table"][2], Value::parse(R"(["South","8","","15"])"));

    EXPECT_EQ(TabulaLoader().load(kFixtures + "fonts.pdf"), Value::array());
    EXPECT_EQ(TabulaLoader().load(kFixtures + "fonts.pdf", nullptr, Kwargs{{"original_source", "x.pdf"}}),
              Value::array());
}

// After a text loader each table takes the place of the text it covers, in the span geometry and
// in the text layer's; the paragraph under the tables stays.
TEST(TabulaLoaderTest, TablesReplaceTheTextTheyCover) {
    const std::string path = kFixtures + "text_dict.pdf";
    const Value tables_alone = TabulaLoader().load(path);
    for (const char* name : {"PyMuPDFLoader", "PyMuPDFSpanLoader", "PDFMinerLoader"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<BaseLoader> text;
        if (std::string(name) == "PyMuPDFLoader") text = std::make_unique<PyMuPDFLoader>();
        else if (std::string(name) == "PyMuPDFSpanLoader") text = std::make_unique<PyMuPDFSpanLoader>();
        else text = std::make_unique<PDFMinerLoader>();
        const Value earlier = text->load(path);
        const Value merged = TabulaLoader().load(path, earlier);
        std::vector<std::string> page5;
        // Each label is the structure, a colon and the first eight characters of the text, so
        // order and kind can be checked without the full wording of each loader.
        for (const Value& e : merged)
            if (e["metadata"]["page_number"] == 5) page5.push_back(e["structure"].get<std::string>() + ":" +
                                                                  e["text"].get<std::string>().substr(0, 8));
        ASSERT_EQ(page5.size(), 3u) << Value(page5).dump();
        EXPECT_EQ(page5[0].substr(0, 6), "table:");
        EXPECT_EQ(page5[1].substr(0, 6), "table:");
        EXPECT_EQ(page5[2].substr(page5[2].size() - 8), "A short ");
        size_t others = 0;
        // The comparison adds 0 or 1, which counts the elements off page 5. The merge may neither
        // add to them nor lose one, hence others + 3 in total.
        for (const Value& e : earlier) others += e["metadata"]["page_number"] != 5;
        EXPECT_EQ(merged.size(), others + 3);
    }
    // No table on the file: the earlier elements come back in their order.
    const Value earlier = PyMuPDFLoader().load(kFixtures + "fonts.pdf");
    EXPECT_EQ(TabulaLoader().load(kFixtures + "fonts.pdf", earlier), earlier);
    EXPECT_EQ(TabulaLoader().load(path, Value::array()).size(), tables_alone.size());
}

// Cells outlined one rectangle each make a ruled table; shading alone rules nothing.
TEST(TabulaLoaderTest, OutlinedRectanglesRuleCellsShadingDoesNot) {
    zt_test::TempDir dir;
    const std::string text = zt_test::text_at(110, 670, "A1") + zt_test::text_at(210, 670, "B1") +
                             zt_test::text_at(110, 620, "A2") + zt_test::text_at(210, 620, "B2");
    // In page content "x y w h re" describes a box, f fills it and S strokes it. The light band
    // behind the first row must not disturb the four stroked cells; 0 g sets the fill back to
    // black for the text.
    const std::string outlined = "0.9 g 100 650 200 50 re f 0 g 100 650 100 50 re S 200 650 100 50 re S "
                                 "100 600 100 50 re S 200 600 100 50 re S\n";
    const std::string shaded = "0.9 g 100 650 100 50 re f 200 650 100 50 re f 100 600 100 50 re f "
                               "200 600 100 50 re f 0 g\n";
    // Page one has the outlined cells, page two the same words on shaded ones. A single table with
    // page number 1 shows that the shading gave none.
    const std::string path = dir.write("rects.pdf", zt_test::minimal_pdf({outlined + text, shaded + text}));
    const Value tables = TabulaLoader().load(path);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0]["metadata"]["page_number"], 1);
    EXPECT_EQ(tables[0]["metadata"]["raw_table"], Value::parse(R"([["A1","B1"],["A2","B2"]])"));
    // The cells span 100 to 300 across and 600 to 700 up from the foot of the page. Coordinates
    // count down from the top of a page 792 high: 792 - 600 = 192 for the bottom, 792 - 700 = 92
    // for the top.
    EXPECT_EQ(tables[0]["metadata"]["coordinates"], Value::parse("[100,300,192,92]"));
}

// Random bytes fail naming the file; a cut file loads what it still holds or fails naming it.
TEST(TabulaLoaderTest, BadFiles) {
    zt_test::TempDir dir;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string junk = dir.write("junk.pdf", noise);
    try {
        TabulaLoader().load(junk);
        ADD_FAILURE() << "no exception";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find(junk), std::string::npos) << e.what();
    }
    std::ifstream in(kFixtures + "ruled_tables.pdf", std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    // Cuts near the start, in the middle and 200 bytes before the end; the last one takes away the
    // closing lines that tell a reader where the cross-reference data lies. The subtraction is
    // unsigned, so the fixture must hold at least 200 bytes.
    for (size_t size : {size_t{2000}, whole.str().size() / 2, whole.str().size() - 200}) {
        const std::string cut = dir.write("cut" + std::to_string(size) + ".pdf", whole.str().substr(0, size));
        try {
            const Value tables = TabulaLoader().load(cut);
            // Either outcome passes, even an empty array; an exception of another type escapes the
            // catch and fails the test.
            for (const Value& t : tables) EXPECT_EQ(t["structure"], "table");
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
        }
    }
}

}  // namespace
