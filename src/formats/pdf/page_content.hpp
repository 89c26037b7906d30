#pragma once
// What a page holds for text extraction: its characters with their boxes and fonts, and its
// painted paths classified as lines, rectangles and curves. Coordinates are PDF points in the
// page frame: origin at the lower-left corner of the (rotated) MediaBox, y growing upward.
#include <string>
#include <vector>

namespace zanth_tessel::formats::pdf {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Char {
    std::string text;      // UTF-8; "(cid:N)" for a glyph the font maps to no character
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double size = 0;       // box height for horizontal fonts
    std::string fontname;  // as the font's descriptor names it, subset prefix included
    bool in_figure = false;  // drawn inside a form XObject

    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

enum class PathKind { line, rect, curve };

struct PathObject {
    PathKind kind = PathKind::curve;
    std::vector<Point> points;  // the vertices in drawing order (a curve keeps its end points)
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool stroke = false;
    bool fill = false;
    bool in_figure = false;

    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

struct PageContent {
    int number = 0;  // counted from 1
    double width = 0;
    double height = 0;
    std::vector<Char> chars;
    std::vector<PathObject> paths;
    // Empty when the page was read completely. Otherwise why it was not: `chars` and `paths`
    // then hold what was interpreted before the damage (possibly nothing).
    std::string error;
    // Something of the page could be read: it ran cleanly (even if blank) or drew text or paths
    // before its damage (also text a paths-only reading passed over).
    bool readable = true;
    // What the page met of the reading's limits (PageRun::take_warnings), each a sentence to
    // follow "Page N of PDF file 'x' ".
    std::vector<std::string> warnings;
};

}  // namespace zanth_tessel::formats::pdf
