/*
 * Checks the helpers that turn PDF boxes into page coordinates, measure how much of one box lies
 * in another, render a grid as a table element and merge such tables into text read from the same
 * pages. Coordinates are four numbers in the order left, right, lower edge, upper edge, with y
 * growing down the page, so the third is normally larger than the fourth. The merge cases build
 * small elements with text_element and table, run the merge and compare the texts that remain, in
 * order. The merge also writes its combined tables into the list it is given.
 */
#include <gtest/gtest.h>

#include "formats/frame/render_budget.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"

namespace {

using namespace zanth_tessel;
using namespace zanth_tessel::loader::pdf_loader_utils;
using model::Element;
using model::ElementMetadata;

// Input is x0, y0, x1, y1 and output x0, x1, y1, y0. Ties go to the even neighbour: 10.5 falls to
// 10 while 11.5 rises to 12, so plain half-up rounding would fail the first check.
TEST(PdfCoordinatesTest, BboxToCoordinatesRoundsHalfToEven) {
    EXPECT_EQ(bbox_to_coordinates(Value::array({10.5, 20.5, 30.5, 40.5})), Value::array({10, 30, 40, 20}));
    EXPECT_EQ(bbox_to_coordinates(Value::array({11.5, 0.4, 12.5, 0.6})), Value::array({12, 12, 1, 0}));
    EXPECT_EQ(bbox_to_coordinates(Value::array({0, 0, 612, 792})), Value::array({0, 612, 792, 0}));
    EXPECT_THROW(bbox_to_coordinates(Value::array({1, 2, 3})), IndexError);
}

// The overlap is divided by the object's own area, whatever the function's name suggests: a 10 by
// 10 object within a 100 by 100 box gives 1.0, not 0.01.
TEST(PdfCoordinatesTest, IntersectionShare) {
    struct Case {
        Value object, box;
        double share;
    };
    const Value unit = Value::array({0, 10, 10, 0});
    const Case cases[] = {
        {Value::array({10, 20, 30, 20}), Value::array({0, 100, 100, 0}), 1.0},
        {unit, unit, 1.0},
        {unit, Value::array({5, 100, 100, 0}), 0.5},
        {unit, Value::array({20, 30, 10, 0}), 0.0},
        {Value::array({5, 5, 0, 0}), unit, 1.0},
        {Value::array({11, 11, 5, 5}), unit, 0.0},
        {Value::array({5, 5, 20, 0}), unit, 0.5},
        {Value::array({15, 15, 20, 0}), unit, 0.0},
        {Value::array({0, 20, 5, 5}), unit, 0.5},
        {Value::array({0, 20, 12, 12}), unit, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(calculate_object_intersection_over_box_area(c.object, c.box), c.share)
            << c.object.dump() << " in " << c.box.dump();
    // The threshold is inclusive: a share of 0.5 passes 0.5 but fails the higher default. With a
    // threshold of 0 even boxes that do not touch pass.
    EXPECT_TRUE(is_object_inside_box(unit, Value::array({5, 100, 100, 0}), 0.5));
    EXPECT_FALSE(is_object_inside_box(unit, Value::array({5, 100, 100, 0})));
    EXPECT_TRUE(is_object_inside_box(unit, Value::array({50, 60, 60, 50}), 0));
    EXPECT_THROW(is_object_inside_box(Value::array({1, 2, 3}), unit), IndexError);
}

// Font size and links are set only when given, so a test can tell a key added by the merge from
// one present at the start.
Element text_element(const std::string& text, int page, Value coordinates, Value font_size = nullptr,
                     Value links = nullptr, std::string structure = "uncategorized") {
    ElementMetadata metadata("a.pdf", "pdf", "2024-01-01 00:00:00");
    if (!font_size.is_null()) metadata.set("font_size", font_size);
    if (!links.is_null()) metadata.set("links", links);
    metadata.set("coordinates", coordinates);
    metadata.set("page_number", page);
    return Element(text, metadata, structure);
}

Element table(const std::string& name, int page, Value coordinates) {
    return text_element(name, page, coordinates, nullptr, nullptr, "table");
}

std::vector<std::string> texts(const std::vector<Element>& elements) {
    std::vector<std::string> out;
    for (const Element& e : elements) out.push_back(e.text);
    return out;
}

// Six lines down page 1, 20 pt apart: e_i spans y 20i .. 20i+10.
std::vector<Element> page_lines() {
    std::vector<Element> out;
    for (int i = 0; i < 6; ++i)
        out.push_back(text_element("e" + std::to_string(i), 1, Value::array({10, 100, 20 * i + 10, 20 * i})));
    return out;
}

TEST(PdfTableElementTest, CarriesPageAndGridAndATableTooLargeToRenderFailsAlone) {
    // One budget serves all three calls, so the last one also shows that a table refused for its
    // size leaves room for the next.
    frame::RenderBudget budget("t.pdf");
    const auto log = zanth_core::LoggerManager().get_logger("PdfTableElementTest");
    const ElementMetadata base("t.pdf", "pdf", "2024-01-01 00:00:00");
    const auto table = table_element(base, {{"x", "1"}}, 3, 1, &budget, *log);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->structure, "table");
    // The numeric column is right-aligned in the text, while raw_table below keeps its cell as the
    // string "1".
    EXPECT_EQ(table->text, "|    | 0   |   1 |\n|---:|:----|----:|\n|  0 | x   |   1 |");
    EXPECT_EQ(table->metadata.to_dict().dump(),
              R"({"source":"t.pdf","source_type":"pdf","loaded_datetime":"2024-01-01 00:00:00",)"
              R"("page_number":3,"raw_table":[["x","1"]]})");
    // Thirty columns padded to the width cap, each repeating the 30,000 lines of one cell, would
    // render past the table bound.
    std::vector<std::vector<std::string>> padded(2, std::vector<std::string>(30));
    padded[0].assign(30, std::string(frame::RenderBudget::kMaxPaddedWidth, 'w'));
    for (int k = 0; k < 30'000; ++k) padded[1][0] += "x\n";
    EXPECT_FALSE(table_element(base, padded, 3, 2, &budget, *log));
    EXPECT_TRUE(table_element(base, {{"y"}}, 3, 3, &budget, *log));
}

// T spans y 40 to 75 and so covers e2 (40 to 50) and e3 (60 to 70), but not e4 (80 to 90). It
// takes the slot of e2; the other covered texts vanish, even e5, which follows e4 in the list.
TEST(MergeByCoordinatesTest, TableTakesThePlaceOfTheFirstCoveredText) {
    auto existing = page_lines();
    std::vector<Element> tables{table("T", 1, Value::array({0, 200, 75, 40}))};
    existing[5].metadata.set("coordinates", Value::array({20, 30, 60, 50}));  // e5 also inside T
    const auto merged = merge_loaded_elements_by_coordinates(tables, existing);
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"e0", "e1", "T", "e4"}));
}

// The font size is picked by amount of text, not by number of elements: eight characters stand
// behind 12 and five behind 10. The text xy starts at y 40, below T's edge at 35, so its 14 does
// not count. Links are joined in element order, repeats included.
TEST(MergeByCoordinatesTest, FontDataAndLinksOfCoveredText) {
    std::vector<Element> existing{
        text_element("abcde", 1, Value::array({0, 10, 10, 0}), 10, Value::array({"first"})),
        text_element("abcdefgh", 1, Value::array({0, 10, 30, 20}), 12, Value::array({"second", "first"})),
        text_element("xy", 1, Value::array({0, 10, 50, 40}), 14),
    };
    std::vector<Element> tables{table("T", 1, Value::array({0, 100, 35, 0}))};
    const auto merged = merge_loaded_elements_by_coordinates(tables, existing);
    ASSERT_EQ(texts(merged), (std::vector<std::string>{"T", "xy"}));
    EXPECT_EQ(merged[0].metadata.get("font_size"), Value(12));
    EXPECT_FALSE(merged[0].metadata.contains("font_family"));
    EXPECT_EQ(merged[0].metadata.get("links"), Value::array({"first", "second", "first"}));
    EXPECT_EQ(tables[0].metadata.get("font_size"), Value(12));  // the list passed in holds the combined table

    // A tie goes to the value met first.
    std::vector<Element> tied{text_element("ab", 1, Value::array({0, 10, 10, 0}), 10),
                              text_element("cd", 1, Value::array({0, 10, 30, 20}), 12)};
    std::vector<Element> t2{table("T", 1, Value::array({0, 100, 35, 0}))};
    EXPECT_EQ(merge_loaded_elements_by_coordinates(t2, tied)[0].metadata.get("font_size"), Value(10));
}

// e1 (y 20 to 30) lies in both tables, e2 and e3 only in T2. Both tables replace e1, in table-list
// order, and both receive its font size; dropping e1 after the first match would leave T2 without
// one.
TEST(MergeByCoordinatesTest, TwoTablesCoveringOneText) {
    auto existing = page_lines();
    std::vector<Element> tables{table("T1", 1, Value::array({0, 200, 35, 15})),
                                table("T2", 1, Value::array({0, 200, 75, 15}))};
    existing[1].metadata.set("font_size", 9);
    const auto merged = merge_loaded_elements_by_coordinates(tables, existing);
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"e0", "T1", "T2", "e4", "e5"}));
    EXPECT_EQ(merged[1].metadata.get("font_size"), Value(9));
    EXPECT_EQ(merged[2].metadata.get("font_size"), Value(9));
}

TEST(MergeByCoordinatesTest, ThresholdAndOtherStructures) {
    std::vector<Element> existing{text_element("half", 1, Value::array({0, 20, 10, 0})),
                                  text_element("img", 1, Value::array({0, 5, 30, 20}), nullptr, nullptr, "image"),
                                  text_element("after", 1, Value::array({0, 5, 90, 80}))};
    std::vector<Element> tables{table("T", 1, Value::array({0, 10, 40, 0}))};
    // The merge changes the tables it is handed, so the second run needs an untouched list.
    auto copy = tables;
    // By default the half-covered text stays; the table replaces nothing and is inserted in
    // reading order (after the text level with it) rather than lost. The image it covers never
    // places it and leaves, as the last table covers it.
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(copy, existing)),
              (std::vector<std::string>{"half", "T", "after"}));
    Kwargs half{{"is_object_inside_box_threshold", 0.5}};
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(tables, existing, half)),
              (std::vector<std::string>{"T", "after"}));
}

TEST(MergeByCoordinatesTest, TablesThatReplaceNothingAreInsertedOnTheirPage) {
    std::vector<Element> existing{text_element("p1", 1, Value::array({0, 10, 10, 0})),
                                  text_element("p2 top", 2, Value::array({0, 10, 10, 0})),
                                  text_element("p2 low", 2, Value::array({0, 10, 510, 500})),
                                  text_element("p4", 4, Value::array({0, 10, 10, 0}))};
    // None of these covers a text. T2 starts at y 100, between the texts at 0 and 500 on its page;
    // T3 has a page to itself and goes between pages 2 and 4; T9 lies past the last page and goes
    // to the end.
    std::vector<Element> tables{table("T2", 2, Value::array({0, 300, 300, 100})),
                                table("T3", 3, Value::array({0, 300, 300, 100})),
                                table("T9", 9, Value::array({0, 300, 300, 100}))};
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(tables, existing)),
              (std::vector<std::string>{"p1", "p2 top", "T2", "p2 low", "T3", "p4", "T9"}));
    std::vector<Element> none;
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(none, existing)),
              (std::vector<std::string>{"p1", "p2 top", "p2 low", "p4"}));
}

// Only elements and tables of one page meet: 1 and 1.0 are one page, "1" another; an element of
// another structure leaves only when the last table of all covers it; an element on a page
// without tables is never measured, whatever its coordinates hold.
TEST(MergeByCoordinatesTest, PagesAreComparedByValue) {
    std::vector<Element> existing{text_element("int page", 1, Value::array({0, 10, 10, 0})),
                                  text_element("img", 1, Value::array({0, 10, 30, 20}), nullptr, nullptr, "image"),
                                  text_element("text page", 1, Value::array({0, 10, 50, 40})),
                                  text_element("no table here", 5, Value::array({"bad"}))};
    existing[2].metadata.set("page_number", "1");
    std::vector<Element> tables{table("T", 1, Value::array({0, 100, 35, 0})),
                                table("U", 2, Value::array({0, 100, 35, 0}))};
    // If 1.0 did not match the integer 1, "int page" would stay and T would be inserted rather
    // than replace it.
    tables[0].metadata.set("page_number", 1.0);
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(tables, existing)),
              (std::vector<std::string>{"T", "img", "text page", "U", "no table here"}));
    // With T last, the image it covers leaves. U still follows the page 1 elements, since its page
    // and not its list position places it.
    std::vector<Element> last_covers{table("U", 2, Value::array({0, 100, 35, 0})),
                                     table("T", 1, Value::array({0, 100, 35, 0}))};
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(last_covers, existing)),
              (std::vector<std::string>{"T", "text page", "U", "no table here"}));
}

TEST(MergeByCoordinatesTest, CustomCombineAndErrors) {
    auto existing = page_lines();
    std::vector<Element> tables{table("T", 1, Value::array({0, 200, 35, 15}))};
    Kwargs kwargs;
    // The callback's return value enters the result in place of the default combination. T spans y
    // 15 to 35 and covers just e1, so the count is 1.
    kwargs.set_object("merge_element_with_duplicates",
                      MergeElementWithDuplicates([](Element t, const std::vector<Element>& covered) {
                          t.text = "T" + std::to_string(covered.size());
                          return t;
                      }));
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(tables, existing, kwargs))[1], "T1");

    Element no_page("x", ElementMetadata("a.pdf", "pdf", "2024-01-01 00:00:00"));
    std::vector<Element> t{table("T", 1, Value::array({0, 1, 1, 0}))};
    EXPECT_THROW(merge_loaded_elements_by_coordinates(t, {no_page}), AttributeError);
    // This element shares page 1 with the table, so its box is measured and three numbers are too
    // few.
    Element short_box = text_element("s", 1, Value::array({1, 2, 3}));
    EXPECT_THROW(merge_loaded_elements_by_coordinates(t, {short_box}), IndexError);
    // An explicit null does not select the default threshold; it is rejected as a wrong type.
    EXPECT_THROW(merge_loaded_elements_by_coordinates(t, existing, Kwargs{{"is_object_inside_box_threshold", nullptr}}),
                 TypeError);
}

}  // namespace
