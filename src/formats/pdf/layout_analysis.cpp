/*
 * Turns a page's positioned characters into lines, and the lines into text boxes. Characters are
 * joined in the order they come, by comparing neighbours in the sequence, with spaces inserted at
 * wide gaps. Lines with visible text are then grouped: a band index finds the lines near each one,
 * and a union-find with linked lists merges them while keeping a defined order. Blank lines skip
 * the grouping and follow as containers of their own. Items refer to characters by index, so the
 * text functions need the same character vector that the layout was made from.
 */
#include "formats/pdf/layout_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/text.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

bool v_overlaps(const Box& a, const Box& b) { return a.y0 <= b.y1 && b.y0 <= a.y1; }
// The smaller of the two shifts that would part the boxes vertically: 0..10 and 4..20 give min(20,
// 6) = 6. Touching boxes pass the test above but give 0.
double v_overlap(const Box& a, const Box& b) {
    return v_overlaps(a, b) ? std::min(std::fabs(a.y0 - b.y1), std::fabs(a.y1 - b.y0)) : 0.0;
}
bool h_overlaps(const Box& a, const Box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1; }
double h_distance(const Box& a, const Box& b) {
    return h_overlaps(a, b) ? 0.0 : std::min(std::fabs(a.x0 - b.x1), std::fabs(a.x1 - b.x0));
}

Box box_of(const Char& c) { return Box{c.x0, c.y0, c.x1, c.y1}; }

void expand(Box& box, const Box& part, bool first) {
    if (first) {
        box = part;
        return;
    }
    box.x0 = std::min(box.x0, part.x0);
    box.y0 = std::min(box.y0, part.y0);
    box.x1 = std::max(box.x1, part.x1);
    box.y1 = std::max(box.y1, part.y1);
}

// Appends characters to a line, growing its box and inserting a space where the gap from the last
// character is wide. Keeps a reference to the characters, which must outlive it; start() must come
// before each new line.
class LineBuilder {
public:
    LineBuilder(const std::vector<Char>& chars, double word_margin) : chars_(chars), word_margin_(word_margin) {}

    void add(TextLine& line, int index) {
        const Char& c = chars_[index];
        // With a margin of 0.1 and a character 6 wide and 10 high, a gap above 1 gives a space:
        // after an end at 50, a start at 52 does and one at 50.5 does not. A margin of 0 turns
        // spaces off.
        if (word_margin_ > 0 && last_x1_ < c.x0 - word_margin_ * std::max(c.width(), c.height()))
            line.items.push_back({-1, ' '});
        last_x1_ = c.x1;
        expand(line, box_of(c), line.items.empty());
        line.items.push_back({index, 0});
    }
    // Infinity is never left of a character, so a line's first character gets no space before it,
    // and add() sees an empty line when it sets the box.
    void start() { last_x1_ = std::numeric_limits<double>::infinity(); }

private:
    const std::vector<Char>& chars_;
    double word_margin_;
    double last_x1_ = std::numeric_limits<double>::infinity();
};

// Compares each character with the one before. While no line is open, `previous` is still waiting
// to be placed. If A and B align but B-C and C-D do not, A starts a line that takes B, C closes it
// and waits, D forces C into a line of its own, and the end places D.
std::vector<TextLine> group_chars(const std::vector<Char>& chars, const LayoutParams& params) {
    std::vector<TextLine> lines;
    LineBuilder builder(chars, params.word_margin);
    bool open = false;
    int previous = -1;
    auto start_line = [&](int first) {
        lines.emplace_back();
        builder.start();
        builder.add(lines.back(), first);
    };
    for (int i = 0; i < static_cast<int>(chars.size()); ++i) {
        // Leaves `previous` alone, so the characters on either side of a figure's text can still
        // join.
        if (chars[i].in_figure) continue;
        if (previous >= 0) {
            const Box a = box_of(chars[previous]);
            const Box b = box_of(chars[i]);
            // The overlap must exceed a share of the lower height, and the gap must stay under a
            // multiple of the greater width. With line_overlap 0.5 and heights 10 and 8, more than
            // 4 must overlap.
            const bool aligned = v_overlaps(a, b) &&
                                 std::min(a.height(), b.height()) * params.line_overlap < v_overlap(a, b) &&
                                 h_distance(a, b) < std::max(a.width(), b.width()) * params.char_margin;
            if (aligned && open) {
                builder.add(lines.back(), i);
            } else if (open) {
                // Character i is not lost: it becomes `previous`, and the next step or the end of
                // the loop places it.
                open = false;
            } else if (aligned) {
                start_line(previous);
                builder.add(lines.back(), i);
                open = true;
            } else {
                start_line(previous);
            }
        }
        previous = i;
    }
    if (previous >= 0 && !open) start_line(previous);
    return lines;
}

// Tests the line's text piece by piece, stopping at the first visible one: each piece is whole
// UTF-8, so this equals testing the joined text.
bool line_is_empty(const TextLine& line, const std::vector<Char>& chars) {
    // A box without area could not strictly overlap anything in the neighbour search, so it counts
    // as empty whatever its text.
    if (line.width() <= 0 || line.height() <= 0) return true;
    bool any = false;
    for (const LineItem& item : line.items) {
        const std::string piece = item.char_index >= 0 ? std::string() : std::string(1, item.inserted);
        const std::string& text = item.char_index >= 0 ? chars[item.char_index].text : piece;
        if (text.empty()) continue;
        if (!zanth_tessel::text::is_space(text)) return false;
        any = true;
    }
    // True when there was text and it was all whitespace; a line whose pieces are all empty
    // strings gives false.
    return any;
}

bool overlaps_strictly(const Box& a, const Box& b) {
    return !(a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0);
}

// The window in which a line looks for neighbours: its own box, stretched vertically.
Box window_of(const TextLine& line, double d) { return Box{line.x0, line.y0 - d, line.x1, line.y1 + d}; }

bool is_neighbour(const TextLine& line, const TextLine& other, double d) {
    if (std::fabs(other.height() - line.height()) > d) return false;
    return std::fabs(other.x0 - line.x0) <= d || std::fabs(other.x1 - line.x1) <= d ||
           std::fabs((other.x0 + other.x1) / 2 - (line.x0 + line.x1) / 2) <= d;
}

// Neighbours are visited as a 50-point grid over the page is scanned, bottom row first and left
// to right, each line once, in line order within a cell. That order decides the order of lines
// in a box (where their tops are equal), so it is reproduced here as a sort key.
constexpr double kOrderCell = 50;

struct CellCorner {
    long long row = 0;
    long long col = 0;
};

// The grid cell of a box's lower left corner, clamped to the page; a coordinate that is not finite
// counts as the page's low edge. A y of 149.7 is cut to 149 and falls in row 2.
CellCorner first_cell(const Box& b, const Box& page) {
    auto cell = [](double v, double lo, double hi) {
        v = std::isfinite(v) ? std::clamp(v, lo, hi) : lo;
        return static_cast<long long>(std::floor(std::trunc(v) / kOrderCell));
    };
    return {cell(b.y0, page.y0, page.y1), cell(b.x0, page.x0, page.x1)};
}

// Lines bucketed by horizontal bands of the page, for the neighbour search.
class BandIndex {
public:
    // Bands are as high as the median line, and at least 1, so a typical line falls in few of
    // them.
    BandIndex(const std::vector<TextLine>& lines, const Box& page) : page_(page) {
        std::vector<double> heights;
        for (const TextLine& line : lines) heights.push_back(line.height());
        double band = 1;
        if (!heights.empty()) {
            std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
            band = std::max(band, heights[heights.size() / 2]);
        }
        // Bound the band count, so that a tall line costs little on a huge page.
        const double span = page.height();
        const double limit = 4.0 * static_cast<double>(lines.size()) + 16;
        // Ten lines allow 56 bands: on a page 10,000 high with a median height of 1, the band
        // grows to about 179.
        if (span / band > limit) band = span / limit;
        band_ = band;
        // The extra band takes a y exactly on the page's top edge: 100 / 10 gives index 10, which
        // needs 11 bands.
        bands_.resize(static_cast<size_t>(std::max(1.0, std::ceil(span / band_))) + 1);
        for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
            if (!overlaps_strictly(lines[i], page)) continue;  // off the page: never anyone's neighbour
            const auto [b0, b1] = range(lines[i].y0, lines[i].y1);
            for (size_t b = b0; b <= b1; ++b) bands_[b].push_back(i);
        }
    }

    // Calls `visit` once for each line that may strictly overlap `window`.
    template <class Visit>
    void candidates(const Box& window, std::vector<int>& stamp, int query, Visit visit) const {
        if (!overlaps_strictly(window, page_)) return;
        const auto [b0, b1] = range(window.y0, window.y1);
        for (size_t b = b0; b <= b1; ++b)
            for (int j : bands_[b]) {
                // A line is listed in each band it touches; the stamp lets it through once per
                // query. Queries must therefore differ between calls, and differ from the -1 the
                // stamps start with.
                if (stamp[j] == query) continue;
                stamp[j] = query;
                visit(j);
            }
    }

private:
    std::pair<size_t, size_t> range(double y0, double y1) const {
        auto band = [&](double y) {
            const double k = std::floor((std::clamp(y, page_.y0, page_.y1) - page_.y0) / band_);
            return std::min(static_cast<size_t>(std::max(0.0, k)), bands_.size() - 1);
        };
        return {band(y0), band(y1)};
    }

    Box page_;
    double band_ = 1;
    std::vector<std::vector<int>> bands_;
};

// Boxes under construction: a union-find over line indexes whose roots hold each box's lines
// as a doubly linked list, so that a merge costs a constant per box merged.
class BoxLists {
public:
    explicit BoxLists(int n) : parent_(n), size_(n, 1), prev_(n, -1), next_(n, -1), head_(n, -1), tail_(n, -1),
                               boxed_(n, false), stamp_(n, -1) {
        for (int i = 0; i < n; ++i) parent_[i] = i;
    }

    bool boxed(int i) const { return boxed_[i]; }

    // Halves the path as it climbs, so later lookups are shorter; it therefore writes to parent_
    // even for a plain query.
    int find(int i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }

    // The lines of box `root` in order.
    std::vector<int> members(int root) const {
        std::vector<int> out;
        for (int m = head_[root]; m >= 0; m = next_[m]) out.push_back(m);
        return out;
    }

    // One grouping step: line `i` with its neighbours (in visiting order) and the boxes they
    // are in become one box, listing `i`, then each neighbour followed by the rest of its box.
    void merge(int i, const std::vector<int>& neighbours) {
        list_ = {-1, -1};
        merged_.clear();
        int own = -1;
        if (boxed_[i]) {
            own = find(i);
            unlink(own, i);
        }
        append(i);
        for (int j : neighbours) {
            if (j == i) {
                // Line i already stands at the front, so what remains of its old box goes in here,
                // unless a neighbour from the same box brought it in earlier.
                if (own >= 0 && stamp_[own] != i) take(own, i);
                continue;
            }
            if (!boxed_[j]) {
                append(j);
                continue;
            }
            const int box = find(j);
            // The whole box was taken with an earlier neighbour, so j is in the list already.
            if (stamp_[box] == i) continue;
            unlink(box, j);
            append(j);
            take(box, i);
        }
        // Uniting waits until here because the loop above relies on the old roots: stamps and list
        // ends are stored under them. Whichever root wins then receives the finished list.
        int root = i;
        boxed_[i] = true;
        for (int j : neighbours) {
            boxed_[j] = true;
            root = unite(root, j);
        }
        for (int box : merged_) root = unite(root, box);
        head_[root] = list_.first;
        tail_[root] = list_.second;
    }

private:
    // `root` must be the root of m's own box, since its head or tail moves when m stands at an
    // end.
    void unlink(int root, int m) {
        if (prev_[m] >= 0) next_[prev_[m]] = next_[m]; else head_[root] = next_[m];
        if (next_[m] >= 0) prev_[next_[m]] = prev_[m]; else tail_[root] = prev_[m];
        prev_[m] = next_[m] = -1;
    }

    // Overwrites both of m's links, so a line that is in a box must be unlinked first.
    void append(int m) {
        prev_[m] = list_.second;
        next_[m] = -1;
        if (list_.second >= 0) next_[list_.second] = m; else list_.first = m;
        list_.second = m;
    }

    // Appends what is left of box `root` and marks it merged in step `step`.
    void take(int root, int step) {
        // Marks the box before the empty check: one whose last line was just unlinked must still
        // be united and not be taken twice.
        stamp_[root] = step;
        merged_.push_back(root);
        if (head_[root] < 0) return;
        prev_[head_[root]] = list_.second;
        if (list_.second >= 0) next_[list_.second] = head_[root]; else list_.first = head_[root];
        list_.second = tail_[root];
        head_[root] = tail_[root] = -1;
    }

    // Hangs the smaller tree under the larger, which keeps find() short. The lists are not
    // touched; merge() sets them on the final root.
    int unite(int a, int b) {
        a = find(a);
        b = find(b);
        if (a == b) return a;
        if (size_[a] < size_[b]) std::swap(a, b);
        parent_[b] = a;
        size_[a] += size_[b];
        return a;
    }

    std::vector<int> parent_, size_, prev_, next_, head_, tail_;
    std::vector<bool> boxed_;
    std::vector<int> stamp_;  // per box root: the step that last merged it
    std::pair<int, int> list_{-1, -1};
    std::vector<int> merged_;
};

}  // namespace

// Merges every line with its neighbours in index order, then collects the boxes in order of their
// lowest line index. The input is copied, not changed. A line without neighbours ends up in a box
// of its own.
std::vector<TextContainer> group_lines(const std::vector<TextLine>& lines, const Box& page, double line_margin) {
    const int n = static_cast<int>(lines.size());
    const BandIndex index(lines, page);
    BoxLists boxes(n);
    std::vector<int> stamp(n, -1);
    std::vector<std::pair<CellCorner, int>> found;
    std::vector<int> neighbours;
    for (int i = 0; i < n; ++i) {
        const TextLine& line = lines[i];
        const double d = line_margin * line.height();
        const Box window = window_of(line, d);
        const CellCorner corner = first_cell(window, page);
        found.clear();
        index.candidates(window, stamp, i, [&](int j) {
            // The index yields lines from shared bands, which may lie beside or just outside the
            // window, so the exact tests are made here.
            if (!overlaps_strictly(lines[j], window) || !is_neighbour(line, lines[j], d)) return;
            const CellCorner own = first_cell(lines[j], page);
            // The scan starts at the window's corner, so a line beginning before it is first met
            // at the window's edge: own column 0 and window column 2 give 2.
            found.push_back({{std::max(own.row, corner.row), std::max(own.col, corner.col)}, j});
        });
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            if (a.first.row != b.first.row) return a.first.row < b.first.row;
            if (a.first.col != b.first.col) return a.first.col < b.first.col;
            return a.second < b.second;
        });
        neighbours.clear();
        for (const auto& f : found) neighbours.push_back(f.second);
        boxes.merge(i, neighbours);
    }
    std::vector<TextContainer> containers;
    std::vector<bool> done(n, false);
    for (int i = 0; i < n; ++i) {
        const int root = boxes.find(i);
        if (done[root]) continue;
        done[root] = true;
        TextContainer container;
        const std::vector<int> members = boxes.members(root);
        for (size_t k = 0; k < members.size(); ++k) expand(container, lines[members[k]], k == 0);
        if (container.width() <= 0 || container.height() <= 0) continue;
        for (int m : members) container.lines.push_back(lines[m]);
        // Highest top first. The sort must be stable, since lines with equal tops keep the order
        // that merge() gave them.
        std::stable_sort(container.lines.begin(), container.lines.end(),
                         [](const TextLine& a, const TextLine& b) { return -a.y1 < -b.y1; });
        // Added after the copy, so each line carries its own line break and container_text needs
        // no separator.
        for (TextLine& l : container.lines) l.items.push_back({-1, '\n'});
        containers.push_back(std::move(container));
    }
    return containers;
}


// Splits blank lines from the rest before grouping, so they cannot link two text boxes together.
// They come after the grouped boxes, one container each, marked by is_line.
std::vector<TextContainer> analyze_layout(const PageContent& page, const LayoutParams& params) {
    std::vector<TextLine> all = group_chars(page.chars, params);
    std::vector<TextLine> lines;
    std::vector<TextLine> empties;
    for (TextLine& line : all) (line_is_empty(line, page.chars) ? empties : lines).push_back(std::move(line));
    const Box frame{0, 0, page.width, page.height};
    std::vector<TextContainer> containers = group_lines(lines, frame, params.line_margin);
    for (TextLine& line : empties) {
        TextContainer bare;
        // Copies just the box part of the line, before the line is moved away below.
        static_cast<Box&>(bare) = line;
        line.items.push_back({-1, '\n'});
        bare.lines.push_back(std::move(line));
        bare.is_line = true;
        containers.push_back(std::move(bare));
    }
    return containers;
}

// An index of 0 or more stands for a character's own text; a negative one marks an inserted space
// or line break.
std::string line_text(const TextLine& line, const std::vector<Char>& chars) {
    std::string text;
    for (const LineItem& item : line.items) {
        if (item.char_index >= 0)
            text += chars[item.char_index].text;
        else
            text += item.inserted;
    }
    return text;
}

std::string container_text(const TextContainer& container, const std::vector<Char>& chars) {
    std::string text;
    for (const TextLine& line : container.lines) text += line_text(line, chars);
    return text;
}

}  // namespace zanth_tessel::formats::pdf
