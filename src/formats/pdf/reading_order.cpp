#include "formats/pdf/reading_order.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <span>
#include <utility>

namespace zanth_tessel::formats::pdf {
namespace {

// A box wider than this share of the page's text is a spanning box (a title, an abstract), not
// part of a column, and takes no part in finding the gutters.
constexpr double kSpanningShare = 0.6;
// The strip between two columns may be covered by narrow boxes (a centred page number, an
// author block) up to this share of the narrow boxes' total height.
constexpr double kGutterCover = 0.08;
// The narrowest gutter, in points (LaTeX's two-column styles leave 10 to 25).
constexpr double kMinGutterWidth = 4.0;
// Each column holds at least this share of the lines, at least kMinColumnLines of them, and a
// paragraph: a box of at least kParagraphLines lines filling most of the column's width (a
// table's cells, a list of labels and values or the fragments of a formula are no columns).
// Together the columns hold most of the lines: on a page of full-width paragraphs the strips
// between side-by-side fragments are no gutters.
constexpr double kMinColumnLineShare = 0.2;
constexpr std::size_t kMinColumnLines = 6;
constexpr std::size_t kParagraphLines = 3;
constexpr double kParagraphWidthShare = 2.0 / 3.0;
constexpr double kMinColumnsLineShare = 0.6;
// The narrowest column is at least this share of the widest: a narrow strip of text beside the
// body is its margin (notes, command names, line numbers), read beside the lines it stands by.
constexpr double kMinColumnShare = 0.5;
// Tops within this distance (points) are level.
constexpr double kLevelTops = 1.0;

struct Gutter {
    double start = 0, end = 0;
};

std::size_t line_count(const TextContainer& box) { return box.is_line ? 1 : box.lines.size(); }

using ReadingColumns = std::vector<std::pair<double, double>>;  // (left, right) of each column

// The left and right edges of the boxes' text.
std::pair<double, double> text_extent(std::span<const TextContainer> boxes) {
    double left = boxes.front().x0, right = boxes.front().x1;
    for (const TextContainer& box : boxes) {
        left = std::min(left, box.x0);
        right = std::max(right, box.x1);
    }
    return {left, right};
}

// The columns between the gutters, left to right.
ReadingColumns reading_columns(std::span<const TextContainer> boxes, const std::vector<Gutter>& gutters) {
    auto [left, right] = text_extent(boxes);
    ReadingColumns columns;
    for (const Gutter& g : gutters) {
        columns.emplace_back(left, g.start);
        left = g.end;
    }
    columns.emplace_back(left, right);
    return columns;
}

constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

// The column a box is read in: the one where its text starts (a formula may run on into the
// gutter), else the one where it ends. None for a box spanning columns (over a quarter of each
// of two) or standing in a gutter alone (a centred page number).
std::size_t reading_column(const TextContainer& box, const ReadingColumns& columns) {
    std::size_t spanned = 0;
    for (const auto& [start, end] : columns) {
        const double overlap = std::min(box.x1, end) - std::max(box.x0, start);
        if (overlap > (end - start) / 4) ++spanned;
    }
    if (spanned >= 2) return kNoColumn;
    for (double x : {box.x0, box.x1})
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (x >= columns[c].first && x <= columns[c].second) return c;
    return kNoColumn;
}

// Whether the columns between `gutters` are columns of text (the constants above).
bool are_text_columns(std::span<const TextContainer> boxes, const ReadingColumns& columns, std::size_t total_lines) {
    double widest = 0, narrowest = columns.front().second - columns.front().first;
    for (const auto& [start, end] : columns) {
        widest = std::max(widest, end - start);
        narrowest = std::min(narrowest, end - start);
    }
    if (narrowest < kMinColumnShare * widest) return false;
    std::vector<std::size_t> lines(columns.size(), 0);
    std::vector<bool> paragraph(columns.size(), false);
    for (const TextContainer& box : boxes) {
        const std::size_t c = reading_column(box, columns);
        if (c == kNoColumn) continue;
        lines[c] += line_count(box);
        const double column_width = columns[c].second - columns[c].first;
        paragraph[c] = paragraph[c] || (line_count(box) >= kParagraphLines && box.width() >= kParagraphWidthShare * column_width);
    }
    const double least = std::max<double>(kMinColumnLines, kMinColumnLineShare * static_cast<double>(total_lines));
    std::size_t in_columns = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!paragraph[c] || static_cast<double>(lines[c]) < least) return false;
        in_columns += lines[c];
    }
    return static_cast<double>(in_columns) >= kMinColumnsLineShare * static_cast<double>(total_lines);
}

// The strips between columns, left to right: where the narrow boxes' horizontal extents, each
// weighted by its height, leave the page (almost) uncovered.
std::vector<Gutter> find_gutters(std::span<const TextContainer> boxes) {
    const auto [left, right] = text_extent(boxes);
    std::size_t total_lines = 0;
    for (const TextContainer& box : boxes) total_lines += line_count(box);
    const double width = right - left;
    std::vector<std::pair<double, double>> edges;  // (x, height entering (+) or leaving (-))
    double narrow_height = 0;
    for (const TextContainer& box : boxes) {
        if (box.width() > kSpanningShare * width || box.height() <= 0) continue;
        edges.emplace_back(box.x0, box.height());
        edges.emplace_back(box.x1, -box.height());
        narrow_height += box.height();
    }
    std::vector<Gutter> gutters;
    if (edges.empty()) return gutters;
    std::sort(edges.begin(), edges.end());
    const double allowed = kGutterCover * narrow_height;
    double cover = 0;
    double open_at = left;
    bool open = true;  // left of the first box nothing is covered
    for (const auto& [x, change] : edges) {
        const bool was_open = open;
        cover += change;
        open = cover <= allowed;
        if (was_open && !open) {
            // A strip inside the text, not the margin before its left edge.
            if (open_at > left && x - open_at >= kMinGutterWidth) gutters.push_back({open_at, x});
        } else if (!was_open && open) {
            open_at = x;
        }
    }
    if (!gutters.empty() && !are_text_columns(boxes, reading_columns(boxes, gutters), total_lines)) gutters.clear();
    return gutters;
}

// Takes out of the columns each row of blocks side by side (author blocks under a title, a grid
// of addresses): boxes of two lines or more, each narrower than a paragraph of its column, whose
// tops are level and that stand in more than one column. Read by columns they would be parted
// by the column text below them.
void leave_rows_of_blocks(std::span<const TextContainer> boxes, const ReadingColumns& columns, std::vector<std::size_t>& column) {
    auto block = [&](std::size_t i) {
        if (column[i] == kNoColumn || line_count(boxes[i]) < 2) return false;
        const double column_width = columns[column[i]].second - columns[column[i]].first;
        return boxes[i].width() < kParagraphWidthShare * column_width;
    };
    for (std::size_t start = 0; start < boxes.size();) {
        std::size_t end = start + 1;
        while (end < boxes.size() && boxes[start].y1 - boxes[end].y1 <= kLevelTops) ++end;
        bool blocks = end - start >= 2, several_columns = false;
        for (std::size_t i = start; i < end && blocks; ++i) {
            blocks = block(i);
            several_columns = several_columns || column[i] != column[start];
        }
        if (blocks && several_columns)
            for (std::size_t i = start; i < end; ++i) column[i] = kNoColumn;
        start = end;
    }
}

// Reads boxes[first, last) (in top-to-bottom order) column by column between `gutters`: each box
// of no column ends a band, and a band is read a column at a time.
void read_by_columns(std::vector<TextContainer>& boxes, std::size_t first, std::size_t last,
                     const std::vector<Gutter>& gutters) {
    const auto columns = reading_columns(std::span<const TextContainer>(boxes.data() + first, last - first), gutters);
    std::vector<std::size_t> column(last - first);
    for (std::size_t i = first; i < last; ++i) column[i - first] = reading_column(boxes[i], columns);
    leave_rows_of_blocks(std::span<const TextContainer>(boxes.data() + first, last - first), columns, column);
    std::vector<std::size_t> order(last - first);
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start;
        while (end < order.size() && column[order[end]] != kNoColumn) ++end;
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(start), order.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](std::size_t a, std::size_t b) { return column[a] < column[b]; });
        start = end + 1;  // the spanning box stays where it stands
    }
    std::vector<TextContainer> ordered;
    ordered.reserve(order.size());
    for (std::size_t i : order) ordered.push_back(std::move(boxes[first + i]));
    std::move(ordered.begin(), ordered.end(), boxes.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

void order_for_reading(std::vector<TextContainer>& boxes) {
    std::stable_sort(boxes.begin(), boxes.end(), [](const TextContainer& a, const TextContainer& b) {
        if (a.y1 != b.y1) return a.y1 > b.y1;
        return a.x0 < b.x0;
    });
    const std::size_t n = boxes.size();
    if (n < 2) return;
    // The columns may start below a page-wide head (a paper's title and author blocks, whose
    // boxes stand over the gutter) or end above a page-wide foot: the boxes are tried whole,
    // then without an eighth, a quarter, ... up to half of them from the top, then from the
    // bottom. What lies outside the columns' rows keeps the top-to-bottom order.
    constexpr std::size_t kTries = 5;
    for (std::size_t side = 0; side < 2; ++side)
        for (std::size_t t = side; t < kTries; ++t) {
            const std::size_t cut = n * t / (2 * (kTries - 1));
            const std::size_t first = side == 0 ? cut : 0, last = side == 0 ? n : n - cut;
            if (last - first < 2) continue;
            const std::span<const TextContainer> window(boxes.data() + first, last - first);
            std::vector<Gutter> gutters = find_gutters(window);
            if (gutters.empty()) continue;
            read_by_columns(boxes, first, last, gutters);
            return;
        }
}

}  // namespace zanth_tessel::formats::pdf
