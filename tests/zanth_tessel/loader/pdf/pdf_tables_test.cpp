// The ruled-table loaders on real tables (reportlab's, one kind per page) and on the kinds of
// rectangles that rule cells or only shade them.
#include <gtest/gtest.h>

#include "common/fixtures.hpp"
#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "zanth_tessel/loader/pdf.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading.hpp"

namespace {

using namespace zanth_tessel;
using namespace zanth_tessel::loader;
using formats::pdf::PathKind;
using formats::pdf::PathObject;

using zt_test::pdf::kFixtures;

Value rows_of(const Value& tables, int page) {
    for (const Value& t : tables)
        if (t["metadata"]["page_number"] == page) return t["metadata"]["raw_table"];
    ADD_FAILURE() << "no table on page " << page;
    return Value::array();
}

TEST(RuledTablesTest, ReportlabTablesGiveTheirCells) {
    const std::string path = kFixtures + "ruled_tables.pdf";
    const Value plumber = PDFPlumberLoader().load(path);
    const Value injected = TextInjectPDFPlumberLoader().load(path);
    const std::vector<std::pair<int, const char*>> expected = {
        {1, R"([["City","Country","People"],["Oslo","Norway","709000"],["Lima","Peru","10092000"]])"},
        // Outer border and thinner inner rules.
        {2, R"([["Step","Action"],["1","Unpack the box"],["2","Plug it in"]])"},
        // "Name" spans two rows, "Scores" two columns: the covered slots are empty.
        {3, R"([["Name","Scores",""],["","First","Second"],["Ann","7","9"],["Bob","5","6"]])"},
        // A column without text keeps its place.
        {4, R"([["Item","","Price"],["Pen","","2"],["Ink","","5"]])"},
    };
    for (const auto& [page, rows] : expected) {
        SCOPED_TRACE(page);
        EXPECT_EQ(rows_of(plumber, page), Value::parse(rows));
        EXPECT_EQ(rows_of(injected, page), Value::parse(rows));
    }
    // The long table runs across page breaks, its header repeated: one table per page, whose
    // rows together are the table's rows.
    ASSERT_EQ(plumber.size(), 7u);
    std::vector<Value> body;
    for (int page = 5; page <= 7; ++page) {
        const Value part = rows_of(plumber, page);
        ASSERT_GE(part.size(), 2u);
        EXPECT_EQ(part[0], Value::parse(R"(["Row","Value"])"));
        for (size_t i = 1; i < part.size(); ++i) body.push_back(part[i]);
    }
    ASSERT_EQ(body.size(), 40u);
    for (size_t i = 0; i < body.size(); ++i)
        EXPECT_EQ(body[i], Value::array({std::to_string(i + 1), "v" + std::to_string((i + 1) * 3)}));
}

TEST(RuledTablesTest, FilledBoxesDoNotRuleCells) {
    auto rect = [](double w, double h) {
        PathObject p;
        p.kind = PathKind::rect;
        p.x0 = 10;
        p.y0 = 20;
        p.x1 = 10 + w;
        p.y1 = 20 + h;
        return p;
    };
    const std::vector<std::tuple<double, double, bool>> cases = {
        {0.5, 200, false}, {200, 0.5, false}, {0.99, 50, false}, {1, 1, true}, {100, 20, true}, {1, 200, true}};
    for (const auto& [w, h, filled] : cases) EXPECT_EQ(is_filled_box(rect(w, h)), filled) << w << " x " << h;
    PathObject line = rect(100, 100);
    line.kind = PathKind::line;
    EXPECT_FALSE(is_filled_box(line));

    zt_test::TempDir dir;
    const std::string cells = zt_test::text_at(110, 670, "A1") + zt_test::text_at(210, 670, "B1") +
                              zt_test::text_at(110, 620, "A2") + zt_test::text_at(210, 620, "B2");
    // Rules drawn as thin filled rectangles still make a table.
    std::string rules;
    for (int x : {100, 200, 300}) rules += std::to_string(x) + " 600 0.5 100 re f\n";
    for (int y : {600, 650, 700}) rules += "100 " + std::to_string(y) + " 200.5 0.5 re f\n";
    const Value ruled = PDFPlumberLoader().load(dir.write("rules.pdf", zt_test::minimal_pdf({rules + cells})));
    ASSERT_EQ(ruled.size(), 1u);
    EXPECT_EQ(ruled[0]["metadata"]["raw_table"], Value::parse(R"([["A1","B1"],["A2","B2"]])"));
    // Shaded cells side by side, with no rule: no table.
    std::string shading = "0.9 g\n";
    for (int x : {100, 200})
        for (int y : {600, 650}) shading += std::to_string(x) + " " + std::to_string(y) + " 100 50 re f\n";
    shading += "0 g\n";
    EXPECT_TRUE(PDFPlumberLoader().load(dir.write("shaded.pdf", zt_test::minimal_pdf({shading + cells}))).empty());
}

// Words set with a narrow gap and no space glyph (as tight typesetting leaves them): a cell keeps
// the spaces the text layer reads between them, where a 3-point word tolerance glued them.
TEST(RuledTablesTest, CellWordsAreSpacedAsTheTextLayerSpacesThem) {
    auto tight = [](double x, double y, const std::string& first, const std::string& second) {
        return "BT /F1 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td [(" + first + ") -150 (" + second +
               ")] TJ ET\n";
    };
    std::string rules;
    for (int x : {100, 250, 400}) rules += std::to_string(x) + " 600 m " + std::to_string(x) + " 700 l S\n";
    for (int y : {600, 650, 700}) rules += "100 " + std::to_string(y) + " m 400 " + std::to_string(y) + " l S\n";
    const std::string cells = tight(105, 670, "Package", "content") + tight(255, 670, "binary", "package") +
                              tight(105, 620, "Classic", "path") + zt_test::text_at(255, 620, "plain");
    zt_test::TempDir dir;
    const std::string path = dir.write("tight.pdf", zt_test::minimal_pdf({rules + cells + tight(100, 400, "Package", "content")}));
    EXPECT_EQ(rows_of(PDFPlumberLoader().load(path), 1),
              Value::parse(R"([["Package content","binary package"],["Classic path","plain"]])"));
    const Value text = PDFMinerLoader().load(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back()["text"], "Package content");
}

}  // namespace
