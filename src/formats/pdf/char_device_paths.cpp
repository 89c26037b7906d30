// CharDevice::State: the paths a page paints, as lines, rectangles and curves.
#include "formats/pdf/char_device_state.hpp"

#include <algorithm>

namespace zanth_tessel::formats::pdf {

namespace {

using State = CharDevice::State;

// The walkers get the State back as `arg` from add_path and only append to `segments`, in user
// space; flush_subpath transforms the points later.
void walk_moveto(fz_context*, void* arg, float x, float y) {
    static_cast<State*>(arg)->segments.push_back({'m', {x, y}});
}
void walk_lineto(fz_context*, void* arg, float x, float y) {
    static_cast<State*>(arg)->segments.push_back({'l', {x, y}});
}
// Both control points are dropped, so a curve's recorded points and box rest on its end points
// alone.
void walk_curveto(fz_context*, void* arg, float, float, float, float, float x3, float y3) {
    static_cast<State*>(arg)->segments.push_back({'c', {x3, y3}});
}
// The point is a placeholder: flush_subpath puts the subpath's start in its place.
void walk_closepath(fz_context*, void* arg) {
    static_cast<State*>(arg)->segments.push_back({'h', {0, 0}});
}

// For the null entries MuPDF falls back on the first four, so a rectangle arrives as m, l, l, l,
// h.
const fz_path_walker kWalker = {walk_moveto, walk_lineto, walk_curveto, walk_closepath,
                                nullptr,     nullptr,     nullptr,      nullptr};

}  // namespace

bool State::add_path(const fz_path* path, fz_matrix ctm, bool stroke, bool fill) noexcept {
    try {
        if (path == last_path) {
            // The same path painted again (fill, then stroke): one object painted both ways.
            for (size_t i = last_path_begin; i < out->paths.size(); ++i) {
                // Flags are only ever added, and the second call's matrix is not used.
                out->paths[i].stroke = out->paths[i].stroke || stroke;
                out->paths[i].fill = out->paths[i].fill || fill;
            }
            return true;
        }
        fz_drop_path(ctx, last_path);
        // Holding a reference keeps the address from being reused by a new path, which the pointer
        // comparison above would take for this one.
        last_path = fz_keep_path(ctx, path);
        last_path_begin = out->paths.size();
        segments.clear();
        path_ctm = ctm;
        fz_walk_path(ctx, path, &kWalker, this);
        if (segments.empty() || segments.front().op != 'm') return true;
        size_t begin = 0;
        // Runs one past the end so that the last subpath is flushed too: m l m l l gives [0, 2)
        // and [2, 5).
        for (size_t i = 1; i <= segments.size(); ++i) {
            if (i == segments.size() || segments[i].op == 'm') {
                flush_subpath(begin, i, stroke, fill);
                begin = i;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

void State::flush_subpath(size_t begin, size_t end, bool stroke, bool fill) {
    std::string shape;
    std::vector<Point> points;
    const Point start = segments[begin].point;
    for (size_t i = begin; i < end; ++i) {
        shape += segments[i].op;
        // Closing returns to the start, so for "mlllh" points[4] equals points[0].
        const Point raw = segments[i].op == 'h' ? start : segments[i].point;
        const fz_point p = fz_transform_point_xy(static_cast<float>(raw.x), static_cast<float>(raw.y), path_ctm);
        points.push_back({p.x, p.y});
    }
    PathObject object;
    object.stroke = stroke;
    object.fill = fill;
    object.in_figure = figure_depth > 0;
    if (shape == "ml" || shape == "mlh") {
        object.kind = PathKind::line;
        points.resize(2);
    } else if ((shape == "mlllh" || shape == "mllll") && points[0] == points[4]) {
        const auto& p = points;
        // Exact comparison after the transform, for either first side direction; a rectangle
        // turned by 30 degrees becomes a curve.
        const bool square = (p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y) ||
                            (p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x);
        object.kind = square ? PathKind::rect : PathKind::curve;
        // Opposite corners suffice for the box below: (0,0) (10,0) (10,5) (0,5) keeps (0,0) and
        // (10,5).
        if (square) points = {p[0], p[2]};
    } else {
        object.kind = PathKind::curve;
    }
    object.x0 = object.x1 = points.front().x;
    object.y0 = object.y1 = points.front().y;
    for (const Point& p : points) {
        object.x0 = std::min(object.x0, p.x);
        object.x1 = std::max(object.x1, p.x);
        object.y0 = std::min(object.y0, p.y);
        object.y1 = std::max(object.y1, p.y);
    }
    object.points = std::move(points);
    out->paths.push_back(std::move(object));
}

}  // namespace zanth_tessel::formats::pdf
