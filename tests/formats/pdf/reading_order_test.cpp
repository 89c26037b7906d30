#include "formats/pdf/reading_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zanth_tessel::formats::pdf::order_for_reading;
using zanth_tessel::formats::pdf::TextContainer;

// A laid-out box: its name, its left and right edges, its top (points from the page's foot) and
// its number of lines (12 pt each).
struct Laid {
    std::string name;
    double left, right, top;
    int lines;
};

// The names of `laid`, given in any order, in reading order.
std::vector<std::string> reading_order_of(const std::vector<Laid>& laid) {
    std::vector<TextContainer> boxes;
    for (const Laid& l : laid) {
        TextContainer box;
        box.x0 = l.left;
        box.x1 = l.right;
        box.y1 = l.top;
        box.y0 = l.top - 12.0 * l.lines;
        box.lines.resize(static_cast<std::size_t>(l.lines));
        // The name rides in the first line's box, which the ordering never reads.
        box.lines.front().x0 = static_cast<double>(&l - laid.data());
        boxes.push_back(std::move(box));
    }
    order_for_reading(boxes);
    std::vector<std::string> names;
    for (const TextContainer& box : boxes) names.push_back(laid[static_cast<std::size_t>(box.lines.front().x0)].name);
    return names;
}

using Names = std::vector<std::string>;

TEST(ReadingOrder, TwoColumnPagesReadColumnByColumn) {
    // A paper's page: a title and author blocks over the gutter, two columns, a figure caption
    // across both, the columns again, a centred page number.
    const std::vector<Laid> page = {
        {"title", 150, 460, 760, 2},   {"author 1", 80, 200, 720, 3},  {"author 2", 250, 360, 720, 3},
        {"author 3", 410, 530, 720, 3}, {"L1", 72, 296, 660, 10},      {"R1", 316, 540, 660, 4},
        {"R heading", 316, 420, 600, 1}, {"R2", 316, 540, 585, 5},     {"L2", 72, 296, 530, 6},
        {"caption", 72, 540, 450, 2},   {"L3", 72, 296, 400, 12},      {"R3", 316, 540, 400, 8},
        {"R4", 316, 540, 290, 4},       {"page number", 300, 310, 60, 1},
    };
    EXPECT_EQ(reading_order_of(page), (Names{"title", "author 1", "author 2", "author 3", "L1", "L2", "R1", "R heading", "R2",
                                 "caption", "L3", "R3", "R4", "page number"}));
}

// Where the page has one column the boxes keep the order of their top edges, then left edges.
TEST(ReadingOrder, OtherPagesReadTopToBottom) {
    struct Case {
        const char* name;
        std::vector<Laid> page;
        Names expected;
    } cases[] = {
        {"paragraphs and the fragments of a formula",
         {{"P1", 72, 540, 700, 6}, {"f left", 160, 290, 610, 1}, {"f right", 300, 420, 612, 2}, {"P2", 72, 540, 580, 8},
          {"g left", 150, 280, 470, 1}, {"g right", 300, 400, 470, 1}, {"P3", 72, 540, 440, 10}},
         {"P1", "f right", "f left", "P2", "g left", "g right", "P3"}},
        {"notes in the margin beside the body",
         {{"B1", 181, 534, 700, 8}, {"note 1", 75, 170, 690, 4}, {"B2", 181, 534, 590, 8}, {"note 2", 99, 170, 560, 3},
          {"B3", 181, 534, 480, 9}, {"note 3", 108, 170, 470, 3}},
         {"B1", "note 1", "B2", "note 2", "B3", "note 3"}},
        {"labels and values",
         {{"k1", 72, 200, 700, 1}, {"v1", 320, 500, 700, 1}, {"k2", 72, 200, 680, 1}, {"v2", 320, 500, 680, 1},
          {"k3", 72, 200, 660, 1}, {"v3", 320, 500, 660, 1}, {"k4", 72, 200, 640, 1}, {"v4", 320, 500, 640, 1},
          {"k5", 72, 200, 620, 1}, {"v5", 320, 500, 620, 1}, {"k6", 72, 200, 600, 1}, {"v6", 320, 500, 600, 1}},
         {"k1", "v1", "k2", "v2", "k3", "v3", "k4", "v4", "k5", "v5", "k6", "v6"}},
        {"one box", {{"only", 72, 540, 700, 3}}, {"only"}},
    };
    for (const Case& c : cases) EXPECT_EQ(reading_order_of(c.page), c.expected) << c.name;
}

}  // namespace
