/*
 * Stands between a MuPDF display list and the draw device as a table of C callbacks, charging
 * compositions and tiling patterns against pixel allowances before passing them on. The clip,
 * mask, group and tile callbacks keep a stack of device-pixel areas in step with the draw device's
 * own nesting, because a group or pattern is costed by its area cut to the top of that stack. A
 * refused composition is still forwarded, with an empty area; a refused pattern is not forwarded
 * and a depth counter swallows its content. Refusals are counted and turned into sentences on
 * request.
 */
#include "formats/pdf/drawing_bound.hpp"

#include <algorithm>
#include <cmath>

#include "support/errors.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

// The device MuPDF calls; each function passes on to the draw device. MuPDF calls them inside
// its fz_try frames: nothing here throws or holds an object with a destructor across a call.
struct BoundDevice {
    // Must stay the first member: MuPDF hands back a pointer to it, which device_bound casts to
    // the whole struct.
    fz_device super;
    DrawingBound* bound;
};

DrawingBound& device_bound(fz_device* dev) { return *reinterpret_cast<BoundDevice*>(dev)->bound; }

// Whether `dev`'s calls are dropped: inside a tiling pattern left out.
bool is_dropped(fz_device* dev) { return device_bound(dev).skipped_tiles > 0; }

// Widens to double before subtracting and multiplying, so a large area is not rounded to float. An
// empty rectangle gives 0, which the callers treat as costing nothing.
double rect_pixels(fz_rect r) {
    if (fz_is_empty_rect(r)) return 0;
    return (double(r.x1) - r.x0) * (double(r.y1) - r.y0);
}

void bounded_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params params) {
    if (!is_dropped(dev)) fz_fill_path(ctx, device_bound(dev).target(), path, even_odd, ctm, cs, color, alpha, params);
}

void bounded_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
    if (!is_dropped(dev)) fz_stroke_path(ctx, device_bound(dev).target(), path, stroke, ctm, cs, color, alpha, params);
}

// A clip's area: what the display list measured (`scissor`), else the path's bounds.
void bounded_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_rect scissor) {
    // Clips inside a dropped pattern are not pushed, and bounded_pop_clip ignores their pops by
    // the same test. The two tests must agree, or the stack drifts from the draw device's.
    if (is_dropped(dev)) return;
    DrawingBound& bound = device_bound(dev);
    // The path's bounds serve the accounting alone; the draw device still gets the scissor as it
    // came.
    fz_rect area = fz_is_infinite_rect(scissor) ? fz_bound_path(ctx, path, nullptr, ctm) : scissor;
    bound.push_clip(area);
    fz_clip_path(ctx, bound.target(), path, even_odd, ctm, scissor);
}

void bounded_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect scissor) {
    if (is_dropped(dev)) return;
    DrawingBound& bound = device_bound(dev);
    fz_rect area = fz_is_infinite_rect(scissor) ? fz_bound_path(ctx, path, stroke, ctm) : scissor;
    bound.push_clip(area);
    fz_clip_stroke_path(ctx, bound.target(), path, stroke, ctm, scissor);
}

void bounded_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params params) {
    if (!is_dropped(dev)) fz_fill_text(ctx, device_bound(dev).target(), text, ctm, cs, color, alpha, params);
}

void bounded_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
    if (!is_dropped(dev)) fz_stroke_text(ctx, device_bound(dev).target(), text, stroke, ctm, cs, color, alpha, params);
}

// Text and mask clips without a measured area keep the clip in force (no narrower).
void bounded_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    if (is_dropped(dev)) return;
    DrawingBound& bound = device_bound(dev);
    // An infinite scissor passes through the transform unchanged, so intersecting it leaves the
    // clip in force as it was.
    bound.push_clip(scissor);
    fz_clip_text(ctx, bound.target(), text, ctm, scissor);
}

void bounded_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect scissor) {
    if (is_dropped(dev)) return;
    DrawingBound& bound = device_bound(dev);
    bound.push_clip(scissor);
    fz_clip_stroke_text(ctx, bound.target(), text, stroke, ctm, scissor);
}

void bounded_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    if (!is_dropped(dev)) fz_ignore_text(ctx, device_bound(dev).target(), text, ctm);
}

void bounded_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params params) {
    if (!is_dropped(dev)) fz_fill_shade(ctx, device_bound(dev).target(), shade, ctm, alpha, params);
}

void bounded_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params) {
    if (!is_dropped(dev)) fz_fill_image(ctx, device_bound(dev).target(), image, ctm, alpha, params);
}

void bounded_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                     const float* color, float alpha, fz_color_params params) {
    if (!is_dropped(dev)) fz_fill_image_mask(ctx, device_bound(dev).target(), image, ctm, cs, color, alpha, params);
}

void bounded_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
    if (is_dropped(dev)) return;
    DrawingBound& bound = device_bound(dev);
    // An image fills the unit square of its own space, so that square mapped by `ctm` bounds the
    // mask.
    bound.push_clip(fz_is_infinite_rect(scissor) ? fz_transform_rect(fz_unit_rect, ctm) : scissor);
    fz_clip_image_mask(ctx, bound.target(), image, ctm, scissor);
}

void bounded_pop_clip(fz_context* ctx, fz_device* dev) {
    if (is_dropped(dev)) return;
    DrawingBound& bound = device_bound(dev);
    bound.pop_clip();
    fz_pop_clip(ctx, bound.target());
}

// A mask holds until its pop_clip; a group until its end_group.
void bounded_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* space,
                const float* backdrop, fz_color_params params) {
    if (is_dropped(dev)) return;
    DrawingBound& bound = device_bound(dev);
    // begin_composition pushes an entry whether it accepts or refuses, so a pop is owed either
    // way. A refused mask still opens on the draw device, on an empty area, which keeps begin and
    // end calls paired there.
    if (!bound.begin_composition(area)) area = fz_empty_rect;
    fz_begin_mask(ctx, bound.target(), area, luminosity, space, backdrop, params);
}

void bounded_end_mask(fz_context* ctx, fz_device* dev) {
    if (!is_dropped(dev)) fz_end_mask(ctx, device_bound(dev).target());
}

void bounded_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* space, int isolated, int knockout,
                 int blendmode, float alpha) {
    if (is_dropped(dev)) return;
    DrawingBound& bound = device_bound(dev);
    if (!bound.begin_composition(area)) area = fz_empty_rect;
    fz_begin_group(ctx, bound.target(), area, space, isolated, knockout, blendmode, alpha);
}

void bounded_end_group(fz_context* ctx, fz_device* dev) {
    if (is_dropped(dev)) return;
    DrawingBound& bound = device_bound(dev);
    // Gives the group's pixels back to the allowance for open compositions; the running total of
    // composed pixels is not refunded.
    bound.pop_clip();
    fz_end_group(ctx, bound.target());
}

// A pattern left out answers "drawn already" (the display list then skips its cell) and drops
// whatever it is handed until its end.
int bounded_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
               int id) {
    DrawingBound& bound = device_bound(dev);
    // Patterns nested in a dropped one are dropped without asking allow_tiling, so they cost
    // nothing and add nothing to the warning.
    if (bound.skipped_tiles > 0 || !bound.allow_tiling(area, view, xstep, ystep, ctm)) {
        // A depth rather than a flag: with one pattern nested in a dropped one it goes 1, 2, 1, 0,
        // and drawing resumes at the outer end.
        ++bound.skipped_tiles;
        return 1;
    }
    bound.push_clip(fz_transform_rect(view, ctm));  // the cell, in the space the device is handed
    return fz_begin_tile_id(ctx, bound.target(), area, view, xstep, ystep, ctm, id);
}

void bounded_end_tile(fz_context* ctx, fz_device* dev) {
    DrawingBound& bound = device_bound(dev);
    if (bound.skipped_tiles > 0) {
        --bound.skipped_tiles;
        return;
    }
    bound.pop_clip();
    fz_end_tile(ctx, bound.target());
}

void bounded_render_flags(fz_context* ctx, fz_device* dev, int set, int clear) {
    // Forwarded even inside a dropped pattern, like the default colorspaces below: these set state
    // on the device and draw nothing.
    fz_render_flags(ctx, device_bound(dev).target(), set, clear);
}

void bounded_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* spaces) {
    fz_set_default_colorspaces(ctx, device_bound(dev).target(), spaces);
}

void bounded_begin_layer(fz_context* ctx, fz_device* dev, const char* name) {
    if (!is_dropped(dev)) fz_begin_layer(ctx, device_bound(dev).target(), name);
}

void bounded_end_layer(fz_context* ctx, fz_device* dev) {
    if (!is_dropped(dev)) fz_end_layer(ctx, device_bound(dev).target());
}

// Keeps fz_try in a function with no C++ objects to destroy, since MuPDF raises errors by longjmp,
// which skips destructors. A failure becomes null, and the constructor throws for it outside the
// try.
BoundDevice* new_bound_device(fz_context* ctx) {
    BoundDevice* dev = nullptr;
    // Without fz_var the value of `dev` after the jump to fz_catch would not be reliable.
    fz_var(dev);
    fz_try(ctx) { dev = fz_new_derived_device(ctx, BoundDevice); }
    fz_catch(ctx) { dev = nullptr; }
    return dev;
}

}  // namespace

// Sizes the allowances by the box: 1000 x 800 pixels allow 51,200,000 composed in total,
// 12,800,000 held at once and 12,800,000 tiled. The initialisers build on one another, so box_
// must stay declared before the bounds, and each bound before the matching remainder.
DrawingBound::DrawingBound(fz_context* ctx, fz_device* target, fz_matrix ctm, fz_irect box)
    : ctx_(ctx),
      target_(target),
      ctm_(ctm),
      box_(fz_rect_from_irect(box)),
      composed_bound_(kComposedPictures * rect_pixels(box_)),
      composed_left_(composed_bound_),
      held_bound_(kHeldPictures * rect_pixels(box_)),
      tiled_bound_(kTiledPictures * rect_pixels(box_)),
      tiled_left_(tiled_bound_) {
    BoundDevice* dev = new_bound_device(ctx);
    if (dev == nullptr) throw RuntimeError("no memory for a drawing device");
    dev->bound = this;
    // Callers read hints and flags from the device they are handed, so the wrapper shows the
    // target's, as they stand at construction.
    dev->super.hints = target->hints;
    dev->super.flags = target->flags;
    // MuPDF silently skips a callback left null, so an operation not wired here would never reach
    // the draw device.
    dev->super.fill_path = bounded_fill_path;
    dev->super.stroke_path = bounded_stroke_path;
    dev->super.clip_path = bounded_clip_path;
    dev->super.clip_stroke_path = bounded_clip_stroke_path;
    dev->super.fill_text = bounded_fill_text;
    dev->super.stroke_text = bounded_stroke_text;
    dev->super.clip_text = bounded_clip_text;
    dev->super.clip_stroke_text = bounded_clip_stroke_text;
    dev->super.ignore_text = bounded_ignore_text;
    dev->super.fill_shade = bounded_fill_shade;
    dev->super.fill_image = bounded_fill_image;
    dev->super.fill_image_mask = bounded_fill_image_mask;
    dev->super.clip_image_mask = bounded_clip_image_mask;
    dev->super.pop_clip = bounded_pop_clip;
    dev->super.begin_mask = bounded_begin_mask;
    dev->super.end_mask = bounded_end_mask;
    dev->super.begin_group = bounded_begin_group;
    dev->super.end_group = bounded_end_group;
    dev->super.begin_tile = bounded_begin_tile;
    dev->super.end_tile = bounded_end_tile;
    dev->super.render_flags = bounded_render_flags;
    dev->super.set_default_colorspaces = bounded_set_default_colorspaces;
    dev->super.begin_layer = bounded_begin_layer;
    dev->super.end_layer = bounded_end_layer;
    device_ = &dev->super;
}

DrawingBound::~DrawingBound() { fz_drop_device(ctx_, device_); }

// The top entry is enough, because push_clip stores areas already cut to those below. While some
// clips are unknown the whole box is returned, which can overstate a cost but not understate it.
fz_rect DrawingBound::clip() const {
    if (unknown_clips_ > 0 || clips_.empty()) return box_;
    return clips_.back().area;
}

// Must not throw, as it runs under MuPDF's C frames. If the vector cannot grow, the clip is merely
// counted, and so are those pushed above it, so pops still match last in, first out.
void DrawingBound::push_clip(fz_rect area, double held) noexcept {
    if (unknown_clips_ == 0) {
        try {
            const fz_rect device = fz_is_empty_rect(area) ? fz_empty_rect : fz_transform_rect(area, ctm_);
            clips_.push_back({fz_intersect_rect(clip(), device), held});
            // Comes after push_back, so a failed push leaves held_ equal to the sum over the
            // stacked entries.
            held_ += held;
            return;
        } catch (...) {
        }
    }
    ++unknown_clips_;
}

void DrawingBound::pop_clip() noexcept {
    if (unknown_clips_ > 0) {
        --unknown_clips_;
    } else if (!clips_.empty()) {
        held_ -= clips_.back().held;
        clips_.pop_back();
    }
}

// Charges the clipped area against both allowances. In a 1000 x 800 picture a full-size group
// costs 800,000 pixels: nested, 16 fit and the 17th is refused; closed one after another, 64 fit
// and the 65th is refused.
bool DrawingBound::begin_composition(fz_rect area) noexcept {
    const double pixels =
        fz_is_empty_rect(area) ? 0 : rect_pixels(fz_intersect_rect(clip(), fz_transform_rect(area, ctm_)));
    // An area of 0 pixels is accepted even after a refusal. Otherwise the first refusal shuts out
    // later compositions, including small ones that would fit, until take_warnings clears the
    // count.
    if (pixels == 0 || (composed_left_out_ == 0 && pixels <= composed_left_ && held_ + pixels <= held_bound_)) {
        composed_left_ -= pixels;
        push_clip(area, pixels);
        return true;
    }
    ++composed_left_out_;
    // Under this empty clip, groups nested in the refused one cost 0 pixels, so they pass without
    // adding to the count.
    push_clip(fz_empty_rect);
    return false;
}

// Costs a pattern as repeats times cell pixels. Over 10,000 covered pixels, 10 x 10 steps with a
// 12 x 12 cell make 100 repeats of 144, so 14,400. Steps of 0.01 x 0.01 with a cell under a pixel
// make 100,000,000, past the whole allowance of a 1000 x 800 picture.
bool DrawingBound::allow_tiling(fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm) noexcept {
    // fz_concat applies its left matrix first: pattern space to the space the device is handed,
    // then to device pixels.
    ctm = fz_concat(ctm, ctm_);
    if (fz_is_empty_rect(area)) return true;
    const double covered = rect_pixels(fz_intersect_rect(clip(), fz_transform_rect(area, ctm)));
    if (covered == 0) return true;
    // The cell repeats once per step over the covered area, each time painting its picture.
    const double step = std::fabs(double(xstep) * ystep * (double(ctm.a) * ctm.d - double(ctm.b) * ctm.c));
    const fz_rect cell = fz_transform_rect(view, ctm);
    // Each side counts as at least one pixel, so a tiny cell still costs something per repeat.
    const double cell_pixels = std::max(1.0, double(cell.x1) - cell.x0) * std::max(1.0, double(cell.y1) - cell.y0);
    // At least the covered area is charged, even if wide steps leave gaps: 100 x 100 steps with a
    // 10 x 10 cell over 10,000 pixels cost 10,000, not 100. A zero step costs infinity and is
    // refused.
    const double cost = step > 0 ? std::max(covered, covered / step * cell_pixels) : HUGE_VAL;
    if (tiled_left_out_ == 0 && cost <= tiled_left_) {
        tiled_left_ -= cost;
        return true;
    }
    ++tiled_left_out_;
    return false;
}

// Clearing the counts also lifts the ban they place on later compositions and patterns, but the
// spent allowances are not restored. A second call straight after returns an empty vector.
std::vector<std::string> DrawingBound::take_warnings() {
    std::vector<std::string> out;
    if (composed_left_out_ > 0)
        out.push_back("composes more than " + std::to_string(static_cast<long long>(composed_bound_)) +
                      " pixels of transparency groups and soft masks in its picture (or " +
                      std::to_string(static_cast<long long>(held_bound_)) + " at once); " +
                      std::to_string(composed_left_out_) + " past them " + (composed_left_out_ > 1 ? "are" : "is") +
                      " left out");
    if (tiled_left_out_ > 0)
        out.push_back("repeats tiling pattern cells over more than " +
                      std::to_string(static_cast<long long>(tiled_bound_)) + " pixels in its picture; " +
                      std::to_string(tiled_left_out_) + " pattern" + (tiled_left_out_ > 1 ? "s" : "") +
                      " past them " + (tiled_left_out_ > 1 ? "are" : "is") + " left out");
    composed_left_out_ = 0;
    tiled_left_out_ = 0;
    return out;
}

}  // namespace zanth_tessel::formats::pdf
