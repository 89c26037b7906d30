#include "formats/pdf/table_finder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <tuple>

namespace zanth_tessel::formats::pdf {

namespace {

constexpr double kSnapTolerance = 3;
constexpr double kJoinTolerance = 3;
constexpr double kEdgeMinLength = 3;
constexpr double kIntersectionTolerance = 3;
constexpr double kTextTolerance = 3;
// The text layer's word margin: a gap wider than this share of a character's size is a space.
constexpr double kCellWordMargin = 0.1;

struct Edge {
    double x0, top, x1, bottom;
    char orientation;  // 'h' or 'v'
    int order;         // place in the page's drawing order (the padding holds it)
};

// Groups sorted distinct values into runs whose neighbours lie within `tolerance`; returns, per
// object, the index of its run. Objects keep their order within a run.
template <class T, class Key>
std::vector<std::vector<T>> cluster(const std::vector<T>& objects, Key key, double tolerance) {
    std::vector<double> values;
    for (const T& o : objects) values.push_back(key(o));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::map<double, int> run_of;
    int run = -1;
    double last = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i == 0 || values[i] > last + tolerance) ++run;
        run_of[values[i]] = run;
        last = values[i];
    }
    std::vector<std::vector<T>> runs(run + 1);
    for (const T& o : objects) runs[run_of[key(o)]].push_back(o);
    return runs;
}

std::vector<Edge> page_edges(const PageContent& page) {
    const double h = page.height;
    std::vector<Edge> edges;
    edges.reserve(4 * page.paths.size());
    auto add = [&](double x0, double t, double x1, double b, char orientation) {
        edges.push_back({x0, t, x1, b, orientation, static_cast<int>(edges.size())});
    };
    for (const PathObject& path : page.paths) {
        const double top = h - path.y1, bottom = h - path.y0;
        switch (path.kind) {
            case PathKind::line:
                add(path.x0, top, path.x1, bottom, top == bottom ? 'h' : 'v');
                break;
            case PathKind::rect:
                add(path.x0, top, path.x1, top, 'h');
                add(path.x0, bottom, path.x1, bottom, 'h');
                add(path.x0, top, path.x0, bottom, 'v');
                add(path.x1, top, path.x1, bottom, 'v');
                break;
            case PathKind::curve:
                for (size_t i = 1; i < path.points.size(); ++i) {
                    const Point& p = path.points[i - 1];
                    const Point& q = path.points[i];
                    const double t0 = h - p.y, t1 = h - q.y;
                    char orientation = p.x == q.x ? 'v' : (t0 == t1 ? 'h' : 0);
                    if (orientation == 0) continue;
                    add(std::min(p.x, q.x), std::min(t0, t1), std::max(p.x, q.x), std::max(t0, t1), orientation);
                }
                break;
        }
    }
    return edges;
}

// Moves each edge of one orientation to the mean position of its run (runs of positions within
// the snap tolerance of their neighbours), in place.
template <class Position, class Move>
void snap_runs(std::vector<Edge>& edges, char orientation, Position position, Move move) {
    std::vector<double> values;
    for (const Edge& e : edges)
        if (e.orientation == orientation) values.push_back(position(e));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<int> run_of_value(values.size());
    int runs = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0 && values[i] > values[i - 1] + kSnapTolerance) ++runs;
        run_of_value[i] = runs;
    }
    auto run_of = [&](const Edge& e) {
        return run_of_value[static_cast<size_t>(std::lower_bound(values.begin(), values.end(), position(e)) - values.begin())];
    };
    std::vector<double> sums(values.empty() ? 0 : runs + 1, 0.0);
    std::vector<int> counts(sums.size(), 0);
    for (const Edge& e : edges) {
        if (e.orientation != orientation) continue;
        const int run = run_of(e);
        sums[run] += position(e);
        ++counts[run];
    }
    for (Edge& e : edges) {
        if (e.orientation != orientation) continue;
        const int run = run_of(e);
        move(e, sums[run] / counts[run] - position(e));
    }
}

void snap(std::vector<Edge>& edges) {
    snap_runs(edges, 'v', [](const Edge& e) { return e.x0; }, [](Edge& e, double shift) { e.x0 += shift, e.x1 += shift; });
    snap_runs(edges, 'h', [](const Edge& e) { return e.top; }, [](Edge& e, double shift) { e.top += shift, e.bottom += shift; });
}

// Joins collinear edges that touch or lie within the join tolerance of each other, in place: the
// edges come out by orientation, position and start, ties in drawing order.
void join(std::vector<Edge>& edges) {
    auto position = [](const Edge& e) { return e.orientation == 'h' ? e.top : e.x0; };
    auto lo = [](const Edge& e) { return e.orientation == 'h' ? e.x0 : e.top; };
    auto hi = [](Edge& e) -> double& { return e.orientation == 'h' ? e.x1 : e.bottom; };
    // The drawing order breaks ties, so an unstable sort gives the stable order without a buffer
    // (a page of a million boxes has four million edges).
    std::sort(edges.begin(), edges.end(), [&](const Edge& a, const Edge& b) {
        return std::make_tuple(a.orientation, position(a), lo(a), a.order) <
               std::make_tuple(b.orientation, position(b), lo(b), b.order);
    });
    size_t kept = 0;
    for (size_t i = 0; i < edges.size(); ++i) {
        if (kept > 0) {
            Edge& last = edges[kept - 1];
            if (last.orientation == edges[i].orientation && position(last) == position(edges[i]) &&
                lo(edges[i]) <= hi(last) + kJoinTolerance) {
                if (hi(edges[i]) > hi(last)) hi(last) = hi(edges[i]);
                continue;
            }
        }
        edges[kept++] = edges[i];
    }
    edges.resize(kept);
}

std::vector<Edge> table_edges(const PageContent& page) {
    std::vector<Edge> edges = page_edges(page);
    snap(edges);
    join(edges);
    std::erase_if(edges, [](const Edge& e) { return (e.orientation == 'h' ? e.x1 - e.x0 : e.bottom - e.top) < kEdgeMinLength; });
    return edges;
}

using Vertex = std::pair<double, double>;

struct Crossing {
    std::vector<int> vertical;
    std::vector<int> horizontal;
};

// Every crossing of a vertical and a horizontal edge within the tolerance, each edge listed in
// the order of the vertical edges by (x, top), then of the horizontal ones by (top, x). Only the
// rows of horizontal edges the vertical one spans are looked at, and in each row only the edges
// around its x: linear in the crossings for ruled tables, where trying every pair cost hours on a
// page of a million small boxes.
std::map<Vertex, Crossing> intersections(const std::vector<Edge>& edges) {
    std::vector<int> v, h;
    for (int i = 0; i < static_cast<int>(edges.size()); ++i) (edges[i].orientation == 'v' ? v : h).push_back(i);
    std::stable_sort(v.begin(), v.end(), [&](int a, int b) {
        return std::make_pair(edges[a].x0, edges[a].top) < std::make_pair(edges[b].x0, edges[b].top);
    });
    std::stable_sort(h.begin(), h.end(), [&](int a, int b) {
        return std::make_pair(edges[a].top, edges[a].x0) < std::make_pair(edges[b].top, edges[b].x0);
    });
    struct Row {
        double top;
        size_t begin, end;  // in h
    };
    std::vector<Row> rows;
    std::vector<double> reach(h.size());  // the largest x1 in the row up to each edge
    for (size_t k = 0; k < h.size(); ++k) {
        const Edge& e = edges[h[k]];
        if (rows.empty() || rows.back().top != e.top) rows.push_back({e.top, k, k});
        rows.back().end = k + 1;
        reach[k] = k == rows.back().begin ? e.x1 : std::max(reach[k - 1], e.x1);
    }
    const double tol = kIntersectionTolerance;
    std::map<Vertex, Crossing> out;
    for (int vi : v) {
        const Edge& ve = edges[vi];
        auto row = std::partition_point(rows.begin(), rows.end(), [&](const Row& r) { return !(ve.top <= r.top + tol); });
        for (; row != rows.end() && ve.bottom >= row->top - tol; ++row) {
            size_t k = static_cast<size_t>(
                std::partition_point(reach.begin() + static_cast<std::ptrdiff_t>(row->begin),
                                     reach.begin() + static_cast<std::ptrdiff_t>(row->end),
                                     [&](double x1) { return !(ve.x0 <= x1 + tol); }) -
                reach.begin());
            for (; k < row->end && ve.x0 >= edges[h[k]].x0 - tol; ++k) {
                const int hi = h[k];
                if (ve.x0 > edges[hi].x1 + tol) continue;
                Crossing& c = out[{ve.x0, row->top}];
                c.vertical.push_back(vi);
                c.horizontal.push_back(hi);
            }
        }
    }
    return out;
}

bool share_edge(const std::vector<int>& a, const std::vector<int>& b) {
    for (int x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

// The crossings after `from` that lie on one of `on` (edge indexes), in crossing order: those of
// one edge are listed in that order by `along`.
std::vector<size_t> crossings_after(size_t from, const std::vector<int>& on,
                                    const std::map<int, std::vector<size_t>>& along) {
    std::vector<size_t> out;
    for (int edge : on) {
        const std::vector<size_t>& points = along.at(edge);
        out.insert(out.end(), std::upper_bound(points.begin(), points.end(), from), points.end());
    }
    if (on.size() > 1) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
}

// For each crossing (in (x, top) order), the smallest cell with it as top-left corner: the first
// crossing below it on a shared vertical edge and the first to its right on a shared horizontal
// one whose opposite corner closes the box. Only crossings on the point's own edges are candidates.
std::vector<TableBox> cells_of(const std::map<Vertex, Crossing>& crossings) {
    std::vector<Vertex> points;
    std::vector<const Crossing*> at;
    std::map<int, std::vector<size_t>> on_vertical, on_horizontal;
    for (const auto& [p, c] : crossings) {
        for (int e : c.vertical)
            if (auto& list = on_vertical[e]; list.empty() || list.back() != points.size()) list.push_back(points.size());
        for (int e : c.horizontal)
            if (auto& list = on_horizontal[e]; list.empty() || list.back() != points.size())
                list.push_back(points.size());
        points.push_back(p);
        at.push_back(&c);
    }
    auto connects = [&](const Crossing& a, const Vertex& p, const Vertex& q) {
        const Crossing& b = crossings.at(q);
        if (p.first == q.first && share_edge(a.vertical, b.vertical)) return true;
        if (p.second == q.second && share_edge(a.horizontal, b.horizontal)) return true;
        return false;
    };
    std::vector<TableBox> cells;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const Vertex& pt = points[i];
        bool found = false;
        for (size_t bi : crossings_after(i, at[i]->vertical, on_vertical)) {
            const Vertex& b = points[bi];
            if (b.first != pt.first) continue;
            for (size_t ri : crossings_after(i, at[i]->horizontal, on_horizontal)) {
                const Vertex& r = points[ri];
                if (r.second != pt.second) continue;
                const Vertex corner{r.first, b.second};
                const auto c = crossings.find(corner);
                if (c != crossings.end() && connects(c->second, corner, r) && connects(c->second, corner, b)) {
                    cells.push_back({pt.first, pt.second, corner.first, corner.second});
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
    }
    return cells;
}

// Cells sharing corners make a table. A table grows from the first cell not yet taken in sweeps
// over the cells in order, each taking every cell that touches those taken so far; the sweeps are
// followed through the cells' corners, so a page of many small tables costs no pass per table.
std::vector<std::vector<TableBox>> group_cells(const std::vector<TableBox>& cells) {
    auto corners = [](const TableBox& c) {
        return std::array<Vertex, 4>{{Vertex{c.x0, c.top}, Vertex{c.x0, c.bottom}, Vertex{c.x1, c.top},
                                     Vertex{c.x1, c.bottom}}};
    };
    std::map<Vertex, std::vector<size_t>> at_corner;
    for (size_t i = 0; i < cells.size(); ++i)
        for (const Vertex& v : corners(cells[i])) at_corner[v].push_back(i);
    enum : unsigned char { kFree, kQueued, kTaken };
    std::vector<unsigned char> state(cells.size(), kFree);
    using Queue = std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>>;
    std::vector<std::vector<TableBox>> tables;
    for (size_t first = 0; first < cells.size(); ++first) {
        if (state[first] != kFree) continue;
        std::vector<TableBox> table;
        Queue this_sweep, next_sweep;
        size_t position = first;
        auto take = [&](size_t i) {
            state[i] = kTaken;
            table.push_back(cells[i]);
            position = i;
            for (const Vertex& v : corners(cells[i]))
                for (size_t n : at_corner[v])
                    if (state[n] == kFree) {
                        state[n] = kQueued;
                        (n > position ? this_sweep : next_sweep).push(n);
                    }
        };
        take(first);
        while (true) {
            while (!this_sweep.empty()) {
                const size_t i = this_sweep.top();
                this_sweep.pop();
                take(i);
            }
            if (next_sweep.empty()) break;
            std::swap(this_sweep, next_sweep);
        }
        tables.push_back(std::move(table));
    }
    std::vector<std::vector<TableBox>> kept;
    for (auto& t : tables)
        if (t.size() > 1) kept.push_back(std::move(t));
    auto first_corner = [](const std::vector<TableBox>& t) {
        Vertex best{t.front().top, t.front().x0};
        for (const TableBox& c : t) best = std::min(best, Vertex{c.top, c.x0});
        return best;
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) { return first_corner(a) < first_corner(b); });
    return kept;
}

Table make_table(std::vector<TableBox> cells) {
    Table table;
    table.bbox = cells.front();
    for (const TableBox& c : cells) {
        table.bbox.x0 = std::min(table.bbox.x0, c.x0);
        table.bbox.top = std::min(table.bbox.top, c.top);
        table.bbox.x1 = std::max(table.bbox.x1, c.x1);
        table.bbox.bottom = std::max(table.bbox.bottom, c.bottom);
    }
    std::vector<TableBox> by_row = cells;
    std::stable_sort(by_row.begin(), by_row.end(), [](const TableBox& a, const TableBox& b) {
        return std::make_pair(a.top, a.x0) < std::make_pair(b.top, b.x0);
    });
    std::vector<double> xs;
    for (const TableBox& c : cells) xs.push_back(c.x0);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    for (size_t begin = 0; begin < by_row.size();) {
        size_t end = begin;
        std::map<double, TableBox> at;
        while (end < by_row.size() && by_row[end].top == by_row[begin].top) {
            at[by_row[end].x0] = by_row[end];
            ++end;
        }
        std::vector<std::optional<TableBox>> row;
        for (double x : xs) {
            auto it = at.find(x);
            row.push_back(it != at.end() ? std::optional<TableBox>(it->second) : std::nullopt);
        }
        table.rows.push_back(std::move(row));
        begin = end;
    }
    table.cells = std::move(cells);
    return table;
}

bool midpoint_in(const TopChar& c, double x0, double top, double x1, double bottom) {
    const double v = (c.top + c.bottom) / 2;
    const double h = (c.x0 + c.x1) / 2;
    return h >= x0 && h < x1 && v >= top && v < bottom;
}

bool is_blank(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!(c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F))) return false;
    return true;
}

}  // namespace

std::vector<Table> find_tables(const PageContent& page) {
    std::vector<Table> tables;
    for (auto& cells : group_cells(cells_of(intersections(table_edges(page))))) tables.push_back(make_table(std::move(cells)));
    return tables;
}

std::string chars_to_text(std::vector<TopChar> chars, double x_tolerance, double y_tolerance) {
    std::string text;
    bool first_line = true;
    for (auto& line : cluster(chars, [](const TopChar& c) { return c.top; }, y_tolerance)) {
        std::stable_sort(line.begin(), line.end(), [](const TopChar& a, const TopChar& b) { return a.x0 < b.x0; });
        std::vector<std::string> words;
        std::string word;
        const TopChar* previous = nullptr;
        for (const TopChar& c : line) {
            if (is_blank(c.text)) {
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
                previous = nullptr;
                continue;
            }
            // A word also ends where the text layer puts a space: at a gap wider than a tenth of
            // the character's size. Tight typesetting leaves gaps under the 3 pt tolerance.
            const double word_gap = std::min(x_tolerance, kCellWordMargin * std::max(c.x1 - c.x0, c.bottom - c.top));
            if (previous != nullptr &&
                (c.x0 < previous->x0 || c.x0 > previous->x1 + word_gap || c.top > previous->top + y_tolerance)) {
                words.push_back(std::move(word));
                word.clear();
            }
            word += c.text;
            previous = &c;
        }
        if (!word.empty()) words.push_back(std::move(word));
        if (words.empty()) continue;
        if (!first_line) text += "\n";
        first_line = false;
        for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
    }
    return text;
}

TableGrid extract_table(const Table& table, const PageContent& page) {
    // Every row lies within the table's box, so only the characters inside it are copied.
    std::vector<TopChar> chars;
    const TableBox& bbox = table.bbox;
    for (const Char& c : page.chars) {
        const TopChar geometry{std::string(), c.x0, page.height - c.y1, c.x1, page.height - c.y0};
        if (!midpoint_in(geometry, bbox.x0, bbox.top, bbox.x1, bbox.bottom)) continue;
        chars.push_back(geometry);
        chars.back().text = c.text;
    }
    TableGrid grid;
    for (const auto& row : table.rows) {
        bool any = false;
        TableBox box;
        for (const auto& cell : row) {
            if (!cell) continue;
            if (!any) box = *cell;
            box.x0 = std::min(box.x0, cell->x0);
            box.top = std::min(box.top, cell->top);
            box.x1 = std::max(box.x1, cell->x1);
            box.bottom = std::max(box.bottom, cell->bottom);
            any = true;
        }
        std::vector<const TopChar*> row_chars;
        for (const TopChar& c : chars)
            if (midpoint_in(c, box.x0, box.top, box.x1, box.bottom)) row_chars.push_back(&c);
        std::vector<std::optional<std::string>> out;
        for (const auto& cell : row) {
            if (!cell) {
                out.emplace_back(std::nullopt);
                continue;
            }
            std::vector<TopChar> cell_chars;
            for (const TopChar* c : row_chars)
                if (midpoint_in(*c, cell->x0, cell->top, cell->x1, cell->bottom)) cell_chars.push_back(*c);
            out.emplace_back(chars_to_text(std::move(cell_chars), kTextTolerance, kTextTolerance));
        }
        grid.push_back(std::move(out));
    }
    return grid;
}

}  // namespace zanth_tessel::formats::pdf
