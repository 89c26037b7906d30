#include "formats/pdf/layout_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zanth_tessel::formats::pdf {

namespace {

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// True for non-empty text made only of white space.
bool is_space_text(const std::string& s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (!is_white_space(cp)) return false;
        i += n;
    }
    return true;
}

bool v_overlaps(const Box& a, const Box& b) { return a.y0 <= b.y1 && b.y0 <= a.y1; }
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

class LineBuilder {
public:
    LineBuilder(const std::vector<Char>& chars, double word_margin) : chars_(chars), word_margin_(word_margin) {}

    void add(TextLine& line, int index) {
        const Char& c = chars_[index];
        if (word_margin_ > 0 && last_x1_ < c.x0 - word_margin_ * std::max(c.width(), c.height()))
            line.items.push_back({-1, ' '});
        last_x1_ = c.x1;
        expand(line, box_of(c), line.items.empty());
        line.items.push_back({index, 0});
    }
    void start() { last_x1_ = std::numeric_limits<double>::infinity(); }

private:
    const std::vector<Char>& chars_;
    double word_margin_;
    double last_x1_ = std::numeric_limits<double>::infinity();
};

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
        if (chars[i].in_figure) continue;
        if (previous >= 0) {
            const Box a = box_of(chars[previous]);
            const Box b = box_of(chars[i]);
            const bool aligned = v_overlaps(a, b) &&
                                 std::min(a.height(), b.height()) * params.line_overlap < v_overlap(a, b) &&
                                 h_distance(a, b) < std::max(a.width(), b.width()) * params.char_margin;
            if (aligned && open) {
                builder.add(lines.back(), i);
            } else if (open) {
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
    if (line.width() <= 0 || line.height() <= 0) return true;
    bool any = false;
    for (const LineItem& item : line.items) {
        const std::string piece = item.char_index >= 0 ? std::string() : std::string(1, item.inserted);
        const std::string& text = item.char_index >= 0 ? chars[item.char_index].text : piece;
        if (text.empty()) continue;
        if (!is_space_text(text)) return false;
        any = true;
    }
    return any;
}

bool overlaps_strictly(const Box& a, double x0, double y0, double x1, double y1) {
    return !(a.x1 <= x0 || x1 <= a.x0 || a.y1 <= y0 || y1 <= a.y0);
}

std::vector<int> neighbours(const std::vector<TextLine>& lines, int i, const Box& page, double line_margin) {
    const TextLine& line = lines[i];
    const double d = line_margin * line.height();
    const double qx0 = line.x0, qy0 = line.y0 - d, qx1 = line.x1, qy1 = line.y1 + d;
    std::vector<int> found;
    if (!overlaps_strictly(page, qx0, qy0, qx1, qy1)) return found;
    for (int j = 0; j < static_cast<int>(lines.size()); ++j) {
        const TextLine& other = lines[j];
        if (!overlaps_strictly(other, qx0, qy0, qx1, qy1)) continue;
        if (!overlaps_strictly(page, other.x0, other.y0, other.x1, other.y1)) continue;
        if (std::fabs(other.height() - line.height()) > d) continue;
        const bool left = std::fabs(other.x0 - line.x0) <= d;
        const bool right = std::fabs(other.x1 - line.x1) <= d;
        const bool centre = std::fabs((other.x0 + other.x1) / 2 - (line.x0 + line.x1) / 2) <= d;
        if (left || right || centre) found.push_back(j);
    }
    return found;
}

std::vector<TextContainer> group_lines(std::vector<TextLine>& lines, const Box& page, double line_margin) {
    const int n = static_cast<int>(lines.size());
    std::vector<std::vector<int>> boxes;
    std::vector<int> box_of_line(n, -1);
    for (int i = 0; i < n; ++i) {
        std::vector<int> members{i};
        for (int j : neighbours(lines, i, page, line_margin)) {
            members.push_back(j);
            if (box_of_line[j] >= 0) {
                const auto& old = boxes[box_of_line[j]];
                members.insert(members.end(), old.begin(), old.end());
            }
        }
        std::vector<int> unique;
        for (int m : members)
            if (std::find(unique.begin(), unique.end(), m) == unique.end()) unique.push_back(m);
        const int id = static_cast<int>(boxes.size());
        for (int m : unique) box_of_line[m] = id;
        boxes.push_back(std::move(unique));
    }
    std::vector<TextContainer> containers;
    std::vector<bool> done(boxes.size(), false);
    for (int i = 0; i < n; ++i) {
        const int id = box_of_line[i];
        if (id < 0 || done[id]) continue;
        done[id] = true;
        TextContainer container;
        bool first = true;
        for (int m : boxes[id]) {
            expand(container, lines[m], first);
            first = false;
        }
        if (container.width() <= 0 || container.height() <= 0) continue;
        for (int m : boxes[id]) container.lines.push_back(lines[m]);
        std::stable_sort(container.lines.begin(), container.lines.end(),
                         [](const TextLine& a, const TextLine& b) { return -a.y1 < -b.y1; });
        for (TextLine& line : container.lines) line.items.push_back({-1, '\n'});
        containers.push_back(std::move(container));
    }
    return containers;
}

}  // namespace

std::vector<TextContainer> analyze_layout(const PageContent& page, const LayoutParams& params) {
    std::vector<TextLine> all = group_chars(page.chars, params);
    std::vector<TextLine> lines;
    std::vector<TextLine> empties;
    for (TextLine& line : all) (line_is_empty(line, page.chars) ? empties : lines).push_back(std::move(line));
    const Box frame{0, 0, page.width, page.height};
    std::vector<TextContainer> containers = group_lines(lines, frame, params.line_margin);
    for (TextLine& line : empties) {
        TextContainer bare;
        static_cast<Box&>(bare) = line;
        line.items.push_back({-1, '\n'});
        bare.lines.push_back(std::move(line));
        bare.is_line = true;
        containers.push_back(std::move(bare));
    }
    return containers;
}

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
