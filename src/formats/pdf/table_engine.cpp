#include "formats/pdf/table_engine.hpp"

#include <algorithm>
#include <cmath>

#include "formats/pdf/table_finder.hpp"
#include "support/text.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

// Two text edges within this distance are one column edge.
constexpr double kEdgeTolerance = 2;
// A borderless table needs this many aligned edges, each met in this many rows.
constexpr size_t kMinColumns = 3;
constexpr size_t kMinRows = 4;
// Rows further apart than this many row heights do not belong to one table.
constexpr double kMaxRowGap = 2;
// Characters further apart than this share of the font size start a new text chunk: ordinary
// word spaces (a quarter em, six tenths in a monospaced font) stay inside a chunk.
constexpr double kChunkGap = 1.0;
// A gap wider than this share of the font size between two characters separates words, where
// the file writes no space.
constexpr double kWordGap = 0.15;
// A chunk of this many words (leader dots not counted), or ending in this many leader dots, is
// a line of running text or of a contents listing.
constexpr size_t kRunningWords = 6;
constexpr size_t kLeaderDots = 3;
// A two-column borderless table holds cells of at most this many words, and this many font
// sizes wide.
constexpr size_t kShortCellWords = 3;
constexpr double kShortCellEms = 6;
// Chunks whose bottoms differ by no more than this stand on one baseline.
constexpr double kBaselineTolerance = 1;
// A run of more columns is no table (and would cost a split test per column).
constexpr size_t kMaxColumns = 64;
// How often a run of rows is split into blocks that are searched again, and how many rows of
// other blocks alone a block's rows may pass over.
constexpr int kMaxSplits = 3;
constexpr size_t kMaxSkippedRows = 2;
// Paths at least this long and at most this high are rules that can bound a table.
constexpr double kMinRuleLength = 10;
constexpr double kMaxRuleHeight = 2;

struct Box {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;

    void grow(const Box& b) {
        x0 = std::min(x0, b.x0);
        top = std::min(top, b.top);
        x1 = std::max(x1, b.x1);
        bottom = std::max(bottom, b.bottom);
    }
    bool holds_centre_of(const Box& b) const {
        const double cx = (b.x0 + b.x1) / 2, cy = (b.top + b.bottom) / 2;
        return cx >= x0 && cx <= x1 && cy >= top && cy <= bottom;
    }
    double height() const { return bottom - top; }
};

struct Glyph {
    Box box;
    std::string text;
    double size = 0;
};

// A run of characters on one line with no wide gap inside: the unit of a borderless cell.
struct Chunk {
    Box box;
    std::string text;
    double size = 0;  // of its first character
};

struct Row {
    Box box;
    std::vector<Chunk> chunks;  // left to right
};

bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

Box box_of(const Char& c, double page_height) { return {c.x0, page_height - c.y1, c.x1, page_height - c.y0}; }

PageTable with_box(PageTable table, const Box& box) {
    table.left = box.x0;
    table.top = box.top;
    table.width = box.x1 - box.x0;
    table.height = box.bottom - box.top;
    return table;
}

Box box_of(const PageTable& t) { return {t.left, t.top, t.right(), t.bottom()}; }

// Filled boxes without an outline (shading, backgrounds) rule no cells; thin rectangles and
// outlined ones do.
PageContent rulings_of(const PageContent& page) {
    PageContent rules;
    rules.number = page.number;
    rules.width = page.width;
    rules.height = page.height;
    for (const PathObject& p : page.paths)
        if (!(p.kind == PathKind::rect && p.fill && !p.stroke && p.width() >= 1 && p.height() >= 1))
            rules.paths.push_back(p);
    return rules;
}

std::string joined_lines(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

std::vector<PageTable> lattice_tables(const PageContent& page) {
    std::vector<PageTable> out;
    for (const Table& table : find_tables(rulings_of(page))) {
        const TableGrid grid = extract_table(table, page);
        PageTable record;
        record.extraction_method = kLattice;
        Box box{table.bbox.x0, table.bbox.top, table.bbox.x1, table.bbox.bottom};
        for (size_t r = 0; r < table.rows.size(); ++r) {
            std::vector<TableCell> row;
            for (size_t c = 0; c < table.rows[r].size(); ++c) {
                const auto& slot = table.rows[r][c];
                if (!slot) {
                    row.emplace_back();  // covered by a merged cell
                    continue;
                }
                const auto& text = grid[r][c];
                row.push_back({slot->top, slot->x0, slot->x1 - slot->x0, slot->bottom - slot->top,
                               text ? joined_lines(*text) : std::string()});
            }
            record.data.push_back(std::move(row));
        }
        const Box ruled = box;
        for (const Char& c : page.chars) {
            const Box b = box_of(c, page.height);
            if (ruled.holds_centre_of(b)) box.grow(b);
        }
        out.push_back(with_box(std::move(record), box));
    }
    return out;
}

// The characters outside the ruled tables.
std::vector<Glyph> glyphs_of(const PageContent& page, const std::vector<PageTable>& ruled) {
    std::vector<Glyph> glyphs;
    for (const Char& c : page.chars) {
        Glyph g{box_of(c, page.height), c.text, c.size};
        if (g.box.height() <= 0) continue;
        if (std::any_of(ruled.begin(), ruled.end(), [&](const PageTable& t) { return box_of(t).holds_centre_of(g.box); }))
            continue;
        glyphs.push_back(std::move(g));
    }
    std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) {
        return a.box.top + a.box.bottom < b.box.top + b.box.bottom;
    });
    return glyphs;
}

// Glyphs (sorted by vertical centre) as rows of chunks from top to bottom.
std::vector<Row> rows_of(const std::vector<Glyph>& glyphs) {
    // Rows from vertical overlap: a glyph joins the row whose band overlaps at least half of the
    // smaller height.
    std::vector<std::vector<Glyph>> lines;
    Box band;
    for (const Glyph& g : glyphs) {
        if (!lines.empty()) {
            const double overlap = std::min(band.bottom, g.box.bottom) - std::max(band.top, g.box.top);
            if (overlap >= 0.5 * std::min(band.height(), g.box.height())) {
                band.grow(g.box);
                lines.back().push_back(g);
                continue;
            }
        }
        band = g.box;
        lines.emplace_back().push_back(g);
    }

    std::vector<Row> rows;
    for (auto& line : lines) {
        std::sort(line.begin(), line.end(), [](const Glyph& a, const Glyph& b) { return a.box.x0 < b.box.x0; });
        Row row;
        bool gap_seen = false;  // a blank character since the last chunk's end
        for (const Glyph& g : line) {
            if (is_blank(g.text)) {
                gap_seen = true;
                continue;
            }
            Chunk* last = row.chunks.empty() ? nullptr : &row.chunks.back();
            const double gap = last == nullptr ? 0 : g.box.x0 - last->box.x1;
            if (last != nullptr && gap <= kChunkGap * std::max(g.size, 1.0)) {
                if (gap_seen || gap > kWordGap * g.size) last->text += ' ';
                last->text += g.text;
                last->box.grow(g.box);
            } else {
                row.chunks.push_back({g.box, g.text, g.size});
            }
            gap_seen = false;
        }
        if (row.chunks.empty()) continue;
        row.box = row.chunks.front().box;
        for (const Chunk& c : row.chunks) row.box.grow(c.box);
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.box.top < b.box.top; });
    return rows;
}

// The edge positions (left or right edges of chunks) met by chunks of at least kMinRows rows.
std::vector<double> aligned_edges(const std::vector<Row>& rows, size_t first, size_t last, bool left) {
    std::vector<std::pair<double, size_t>> edges;  // (x, row)
    for (size_t r = first; r < last; ++r)
        for (const Chunk& c : rows[r].chunks) edges.emplace_back(left ? c.box.x0 : c.box.x1, r);
    std::sort(edges.begin(), edges.end());
    std::vector<double> aligned;
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].first - edges[j - 1].first <= kEdgeTolerance) ++j;
        std::vector<size_t> rows_met;
        for (size_t k = i; k < j; ++k) rows_met.push_back(edges[k].second);
        std::sort(rows_met.begin(), rows_met.end());
        if (static_cast<size_t>(std::unique(rows_met.begin(), rows_met.end()) - rows_met.begin()) >= kMinRows)
            aligned.push_back(edges[i].first);
        i = j;
    }
    return aligned;
}

// Whether a position of the sorted `xs` lies within the edge tolerance of `x`.
bool near_any(const std::vector<double>& xs, double x) {
    const auto it = std::lower_bound(xs.begin(), xs.end(), x - kEdgeTolerance);
    return it != xs.end() && *it <= x + kEdgeTolerance;
}

// Columns: the chunks' horizontal extents, overlapping ones merged.
std::vector<std::pair<double, double>> columns_of(const std::vector<Row>& rows, size_t first, size_t last) {
    std::vector<std::pair<double, double>> extents;
    for (size_t r = first; r < last; ++r)
        for (const Chunk& c : rows[r].chunks) extents.emplace_back(c.box.x0, c.box.x1);
    std::sort(extents.begin(), extents.end());
    std::vector<std::pair<double, double>> columns;
    for (const auto& e : extents) {
        if (!columns.empty() && e.first <= columns.back().second)
            columns.back().second = std::max(columns.back().second, e.second);
        else
            columns.push_back(e);
    }
    return columns;
}

// The columns in which left or right edges line up. A column aligned on both sides (justified
// text) counts once, so two columns of running text never make a table.
size_t aligned_columns(const std::vector<Row>& rows, size_t first, size_t last,
                       const std::vector<std::pair<double, double>>& columns) {
    std::vector<bool> aligned(columns.size(), false);
    for (bool left : {true, false})
        for (double x : aligned_edges(rows, first, last, left)) {
            // The columns are sorted and disjoint: the last one starting at or before x.
            const auto it = std::upper_bound(columns.begin(), columns.end(), x,
                                             [](double v, const std::pair<double, double>& c) { return v < c.first; });
            if (it == columns.begin()) continue;
            const size_t c = static_cast<size_t>(it - columns.begin()) - 1;
            if (x <= columns[c].second) aligned[c] = true;
        }
    return static_cast<size_t>(std::count(aligned.begin(), aligned.end(), true));
}

PageTable stream_table(const std::vector<Row>& rows, size_t first, size_t last,
                       const std::vector<std::pair<double, double>>& columns) {

    PageTable table;
    table.extraction_method = kStream;
    Box box = rows[first].box;
    for (size_t r = first; r < last; ++r) {
        const Row& row = rows[r];
        box.grow(row.box);
        std::vector<TableCell> cells;
        for (const auto& [x0, x1] : columns) {
            Box cell{x0, row.box.top, x1, row.box.bottom};
            std::string text;
            bool any = false;
            for (const Chunk& c : row.chunks) {
                const double centre = (c.box.x0 + c.box.x1) / 2;
                if (centre < x0 || centre > x1) continue;
                if (!any) cell = c.box;
                else cell.grow(c.box);
                if (any) text += ' ';
                text += c.text;
                any = true;
            }
            cells.push_back({cell.top, cell.x0, cell.x1 - cell.x0, cell.height(), std::move(text)});
        }
        table.data.push_back(std::move(cells));
    }
    box.x0 = std::min(box.x0, columns.front().first);
    box.x1 = std::max(box.x1, columns.back().second);
    return with_box(std::move(table), box);
}

// Words of a chunk, leader dots not counted.
size_t word_count(const std::string& text) {
    size_t words = 0;
    bool in_word = false, dots_only = true;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            if (in_word && !dots_only) ++words;
            in_word = false;
            dots_only = true;
        } else {
            in_word = true;
            if (text[i] != '.') dots_only = false;
        }
    }
    return words;
}

// A chunk that ends in leader dots (". . . ." before a page number): a contents entry.
bool ends_in_leader(const std::string& text) {
    size_t dots = 0;
    for (size_t i = text.size(); i-- > 0 && (text[i] == '.' || text[i] == ' ');)
        if (text[i] == '.') ++dots;
    return dots >= kLeaderDots;
}

// A line of running text or of a contents listing: never a table cell.
bool is_running_line(const Chunk& c) { return word_count(c.text) >= kRunningWords || ends_in_leader(c.text); }

// The column (sorted, disjoint) holding the chunk's centre, or columns.size().
size_t column_of(const std::vector<std::pair<double, double>>& columns, const Chunk& c) {
    const double centre = (c.box.x0 + c.box.x1) / 2;
    const auto it = std::upper_bound(columns.begin(), columns.end(), centre,
                                     [](double v, const std::pair<double, double>& col) { return v < col.first; });
    if (it == columns.begin()) return columns.size();
    const size_t k = static_cast<size_t>(it - columns.begin()) - 1;
    return centre <= columns[k].second ? k : columns.size();
}

// Columns in which at least half the chunks are running lines: a column of body text or of a
// contents listing, which a table never takes.
std::vector<bool> text_columns(const std::vector<Row>& rows, size_t first, size_t last,
                               const std::vector<std::pair<double, double>>& columns) {
    std::vector<size_t> chunks(columns.size(), 0), running(columns.size(), 0);
    for (size_t r = first; r < last; ++r)
        for (const Chunk& c : rows[r].chunks) {
            const size_t k = column_of(columns, c);
            if (k == columns.size()) continue;
            ++chunks[k];
            if (is_running_line(c)) ++running[k];
        }
    std::vector<bool> out(columns.size());
    for (size_t k = 0; k < columns.size(); ++k) out[k] = chunks[k] > 0 && 2 * running[k] >= chunks[k];
    return out;
}

// Whether the rows on the two sides of a gap are the same rows: where both sides hold a chunk,
// the chunks next to the gap stand on one baseline in at least half of the rows of the sparser
// side. Side-by-side tables, or a table beside a listing, set their rows independently.
bool rows_correspond(const std::vector<Row>& rows, size_t first, size_t last,
                     const std::vector<std::pair<double, double>>& columns, size_t begin, size_t split, size_t end) {
    size_t left_rows = 0, right_rows = 0, aligned = 0;
    for (size_t r = first; r < last; ++r) {
        const Chunk* left = nullptr;
        const Chunk* right = nullptr;
        for (const Chunk& c : rows[r].chunks) {
            const size_t k = column_of(columns, c);
            if (k >= begin && k < split) left = &c;  // the rightmost one
            else if (k >= split && k < end && right == nullptr) right = &c;
        }
        left_rows += left != nullptr;
        right_rows += right != nullptr;
        if (left != nullptr && right != nullptr && std::fabs(left->box.bottom - right->box.bottom) <= kBaselineTolerance)
            ++aligned;
    }
    return 2 * aligned >= std::min(left_rows, right_rows);
}

// Whether a horizontal rule beside the rows ends in the gap between two columns: the edge
// of a table, with what stands beyond it apart.
bool rule_ends_between(const std::vector<Box>& rules, const Box& region, double gap_x0, double gap_x1) {
    return std::any_of(rules.begin(), rules.end(), [&](const Box& r) {
        if (r.bottom < region.top || r.top > region.bottom) return false;
        const bool ends_in_gap = r.x1 >= gap_x0 - kEdgeTolerance && r.x1 <= gap_x1 && r.x0 < gap_x0;
        const bool starts_in_gap = r.x0 >= gap_x0 && r.x0 <= gap_x1 + kEdgeTolerance && r.x1 > gap_x1;
        return ends_in_gap || starts_in_gap;
    });
}

// The column ranges [begin, end) that may form one table: adjacent columns without a text
// column between them whose rows correspond and that no rule ends between.
std::vector<std::pair<size_t, size_t>> blocks_of(const std::vector<Row>& rows, size_t first, size_t last,
                                                 const std::vector<std::pair<double, double>>& columns,
                                                 const std::vector<Box>& rules, const Box& region) {
    const std::vector<bool> text = text_columns(rows, first, last, columns);
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t k = 0; k < columns.size();) {
        if (text[k]) {
            ++k;
            continue;
        }
        size_t end = k + 1;
        while (end < columns.size() && !text[end]) ++end;
        size_t begin = k;
        for (size_t split = k + 1; split < end; ++split)
            if (!rows_correspond(rows, first, last, columns, begin, split, end) ||
                rule_ends_between(rules, region, columns[split - 1].second, columns[split].first)) {
                out.emplace_back(begin, split);
                begin = split;
            }
        out.emplace_back(begin, end);
        k = end;
    }
    return out;
}

size_t code_points(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !zanth_tessel::text::is_continuation_byte(c); }));
}

// Whether the rows hold short cells (two-column tables are taken only of those): every chunk of
// few words and few characters wide (a numbered listing's lines are not), and most of more than
// one character (the letters of a rotated label, one a row, are not).
bool short_cells(const std::vector<Row>& rows, size_t first, size_t last) {
    size_t chunks = 0, single = 0;
    for (size_t r = first; r < last; ++r)
        for (const Chunk& c : rows[r].chunks) {
            if (word_count(c.text) > kShortCellWords || c.box.x1 - c.box.x0 > kShortCellEms * c.size) return false;
            ++chunks;
            if (code_points(c.text) < 2) ++single;
        }
    return 2 * single < chunks;
}

bool is_table(const std::vector<Row>& rows, size_t first, size_t last,
              const std::vector<std::pair<double, double>>& columns) {
    if (last - first < kMinRows) return false;
    const size_t aligned = aligned_columns(rows, first, last, columns);
    return aligned >= kMinColumns || (aligned == 2 && columns.size() == 2 && short_cells(rows, first, last));
}

// The table of a run of rows whose columns form one block, its heading and caption rows left out.
void take_table(const std::vector<Row>& rows, size_t first, size_t last, std::vector<PageTable>& out) {
    if (!is_table(rows, first, last, columns_of(rows, first, last))) return;
    // Rows at either end that meet no aligned edge (a heading, a caption) stay out.
    const std::vector<double> lefts = aligned_edges(rows, first, last, true);
    const std::vector<double> rights = aligned_edges(rows, first, last, false);
    auto meets = [&](const Row& row) {
        return std::any_of(row.chunks.begin(), row.chunks.end(), [&](const Chunk& c) {
            return near_any(lefts, c.box.x0) || near_any(rights, c.box.x1);
        });
    };
    while (first < last && !meets(rows[first])) ++first;
    while (last > first && !meets(rows[last - 1])) --last;
    const auto columns = columns_of(rows, first, last);
    if (is_table(rows, first, last, columns)) out.push_back(stream_table(rows, first, last, columns));
}

void stream_tables(const std::vector<Glyph>& glyphs, const std::vector<Row>& rows, const std::vector<Box>& rules,
                   int depth, std::vector<PageTable>& out) {
    for (size_t first = 0; first < rows.size();) {
        if (rows[first].chunks.size() < 2) {
            ++first;
            continue;
        }
        // The run of consecutive rows of two or more chunks, close together.
        size_t last = first + 1;
        while (last < rows.size() && rows[last].chunks.size() >= 2 &&
               rows[last].box.top - rows[last - 1].box.bottom <=
                   kMaxRowGap * std::max(rows[last].box.height(), rows[last - 1].box.height()))
            ++last;
        const size_t run_end = last;
        const auto columns = last - first >= kMinRows ? columns_of(rows, first, last)
                                                      : std::vector<std::pair<double, double>>();
        if (last - first >= kMinRows && columns.size() <= kMaxColumns) {
            Box region = rows[first].box;
            for (size_t r = first; r < last; ++r) region.grow(rows[r].box);
            const auto blocks = blocks_of(rows, first, last, columns, rules, region);
            if (blocks.size() == 1 && blocks[0].first == 0 && blocks[0].second == columns.size()) {
                take_table(rows, first, last, out);
            } else if (depth < kMaxSplits) {
                // Each block on its own: its characters form rows again, so that rows of the
                // other blocks no longer join or split its own.
                for (const auto& [begin, end] : blocks) {
                    Box block{columns[begin].first, region.top, columns[end - 1].second, region.bottom};
                    // A row next to the run that holds a chunk of the block (joined by the rows
                    // of another block into a row of one chunk) belongs to it too.
                    // Their chunks may reach further out than the run's own, but not into the
                    // neighbouring columns (a line of running text across them is no part).
                    const double low = begin > 0 ? columns[begin - 1].second : -1e300;
                    const double high = end < columns.size() ? columns[end].first : 1e300;
                    auto holds = [&](const Row& row) {
                        bool any = false;
                        for (const Chunk& c : row.chunks) {
                            const double centre = (c.box.x0 + c.box.x1) / 2;
                            if (centre < columns[begin].first || centre > columns[end - 1].second) continue;
                            if (c.box.x0 <= low || c.box.x1 >= high || is_running_line(c)) continue;
                            block.x0 = std::min(block.x0, c.box.x0);
                            block.x1 = std::max(block.x1, c.box.x1);
                            any = true;
                        }
                        return any;
                    };
                    for (size_t r = first; r < last; ++r) holds(rows[r]);
                    // Rows of other blocks alone between them (up to kMaxSkippedRows) are passed over.
                    for (size_t r = first, skipped = 0; r > 0 && skipped <= kMaxSkippedRows; --r) {
                        const Row& row = rows[r - 1];
                        if (block.top - row.box.bottom > kMaxRowGap * row.box.height()) break;
                        if (holds(row)) {
                            block.top = std::min(block.top, row.box.top);
                            skipped = 0;
                        } else {
                            ++skipped;
                        }
                    }
                    for (size_t r = last, skipped = 0; r < rows.size() && skipped <= kMaxSkippedRows; ++r) {
                        const Row& row = rows[r];
                        if (row.box.top - block.bottom > kMaxRowGap * row.box.height()) break;
                        if (holds(row)) {
                            block.bottom = std::max(block.bottom, row.box.bottom);
                            skipped = 0;
                        } else {
                            ++skipped;
                        }
                    }
                    // The glyphs are sorted by vertical centre: only the block's band is scanned.
                    const auto centre_sum = [](const Glyph& g, double v) { return g.box.top + g.box.bottom < v; };
                    auto it = std::lower_bound(glyphs.begin(), glyphs.end(), 2 * block.top, centre_sum);
                    std::vector<Glyph> inside;
                    for (; it != glyphs.end() && it->box.top + it->box.bottom <= 2 * block.bottom; ++it)
                        if (block.holds_centre_of(it->box)) inside.push_back(*it);
                    stream_tables(inside, rows_of(inside), rules, depth + 1, out);
                }
            }
        }
        first = run_end;
    }
}

// Horizontal rules (lines, or filled rectangles that thin), in the displayed frame. Cell
// backgrounds are no bound: they are drawn cell by cell.
std::vector<Box> rules_of(const PageContent& page) {
    std::vector<Box> out;
    for (const PathObject& p : page.paths)
        if (p.width() >= kMinRuleLength && p.height() <= kMaxRuleHeight)
            out.push_back({p.x0, page.height - p.y1, p.x1, page.height - p.y0});
    return out;
}

bool overlaps(const PageTable& a, const PageTable& b) {
    const double w = std::min(a.right(), b.right()) - std::max(a.left, b.left);
    const double h = std::min(a.bottom(), b.bottom()) - std::max(a.top, b.top);
    return w > 0 && h > 0 && w * h > 0.5 * std::min(a.width * a.height, b.width * b.height);
}

std::vector<PageTable> stream_tables(const PageContent& page, const std::vector<PageTable>& ruled) {
    const std::vector<Glyph> glyphs = glyphs_of(page, ruled);
    std::vector<PageTable> found;
    stream_tables(glyphs, rows_of(glyphs), rules_of(page), 0, found);
    // Two runs split into the same block find its table twice.
    std::vector<PageTable> out;
    for (PageTable& t : found)
        if (std::none_of(out.begin(), out.end(), [&](const PageTable& o) { return overlaps(o, t); }))
            out.push_back(std::move(t));
    std::stable_sort(out.begin(), out.end(), [](const PageTable& a, const PageTable& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    return out;
}

}  // namespace

std::vector<PageTable> find_page_tables(const PageContent& page) {
    std::vector<PageTable> tables = lattice_tables(page);
    std::vector<PageTable> stream = stream_tables(page, tables);
    for (PageTable& t : stream) tables.push_back(std::move(t));
    return tables;
}

void cover_char_boxes(std::vector<PageTable>& tables, const TextDict& dict) {
    for (PageTable& table : tables) {
        const Box found = box_of(table);
        Box box = found;
        for (const DictBlock& block : dict.blocks)
            for (const DictLine& line : block.lines)
                for (const DictSpan& span : line.spans)
                    for (const Rect& r : span.char_boxes) {
                        const Box b{r.x0, r.y0, r.x1, r.y1};
                        if (found.holds_centre_of(b)) box.grow(b);
                    }
        table = with_box(std::move(table), box);
    }
}

Value table_record(const PageTable& table) {
    Value data = Value::array();
    for (const auto& row : table.data) {
        Value cells = Value::array();
        for (const TableCell& c : row) {
            Value cell = Value::object();
            cell["top"] = c.top;
            cell["left"] = c.left;
            cell["width"] = c.width;
            cell["height"] = c.height;
            cell["text"] = c.text;
            cells.push_back(std::move(cell));
        }
        data.push_back(std::move(cells));
    }
    Value record = Value::object();
    record["extraction_method"] = table.extraction_method;
    record["top"] = table.top;
    record["left"] = table.left;
    record["width"] = table.width;
    record["height"] = table.height;
    record["right"] = table.right();
    record["bottom"] = table.bottom();
    record["data"] = std::move(data);
    return record;
}

}  // namespace zanth_tessel::formats::pdf
