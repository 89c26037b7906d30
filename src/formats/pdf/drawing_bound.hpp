#pragma once
// DrawingBound: a device in front of MuPDF's draw device that bounds the work of drawing one
// picture, which the interpreter's budget of operations does not see: one operator can ask the
// draw device for a page-sized composition or for billions of repeated pattern cells.
// - Transparency groups and soft masks are each composed as a picture of their area cut to the
//   clip in force (a group around a shading clipped to a small square composes that square):
//   together at most kComposedPictures times the picture's pixels, and those open at once (each
//   holds its picture until it ends) at most kHeldPictures times. A few kilobytes of masks nested
//   under one another ask for hundreds of page-sized pictures; a manual's page of faded figures
//   composes some twenty. Past the bound a group or mask is composed on an empty area (what it
//   holds is not drawn).
// - A tiling pattern costs its cell's pixels for each time the cell is repeated over the area it
//   fills (cut to the clip): together at most kTiledPictures times the picture's pixels. A cell
//   of a hundredth of a point repeats billions of times over a page; past the bound a pattern is
//   left out.
// Everything else passes straight to the draw device.
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace zanth_tessel::formats::pdf {

inline constexpr double kComposedPictures = 64;
inline constexpr double kHeldPictures = 16;
inline constexpr double kTiledPictures = 16;

class DrawingBound {
public:
    // A device drawing to `target` (which stays the caller's) a picture of `box` (device pixels),
    // which `target` maps from the space it is handed by `ctm`. RuntimeError when MuPDF has no
    // memory for it.
    DrawingBound(fz_context* ctx, fz_device* target, fz_matrix ctm, fz_irect box);
    ~DrawingBound();
    DrawingBound(const DrawingBound&) = delete;
    DrawingBound& operator=(const DrawingBound&) = delete;

    // The device to run the picture's display list on.
    fz_device* device() const { return device_; }

    // What the drawing met, each a sentence to follow "Page N of PDF file 'x' ".
    std::vector<std::string> take_warnings();

    // Called by the device, with areas in the space it is handed. The clip in force, in device
    // pixels; a clip, group or mask begins (holding `held` pixels until it ends) and ends.
    fz_rect clip() const;
    void push_clip(fz_rect area, double held = 0) noexcept;
    void pop_clip() noexcept;
    // Whether a group or mask of `area` may be composed; counts it when it may, and pushes it.
    bool begin_composition(fz_rect area) noexcept;
    // Whether a tiling pattern filling `area` (pattern space) with cells `view` every
    // `xstep` x `ystep` (mapped by `ctm`) may be drawn; counts it when it may.
    bool allow_tiling(fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm) noexcept;

    fz_context* context() const { return ctx_; }
    fz_device* target() const { return target_; }
    // Depth of tiling patterns being left out (their content is dropped), 0 when drawing.
    int skipped_tiles = 0;

private:
    fz_context* ctx_;
    fz_device* target_;
    fz_device* device_ = nullptr;
    fz_matrix ctm_;
    fz_rect box_;
    struct Clip {
        fz_rect area;  // device pixels
        double held;
    };
    std::vector<Clip> clips_;
    int unknown_clips_ = 0;  // pushed when the stack had no room: their pops are matched first
    double composed_bound_;
    double composed_left_;
    double held_bound_;
    double held_ = 0;
    int composed_left_out_ = 0;
    double tiled_bound_;
    double tiled_left_;
    int tiled_left_out_ = 0;
};

}  // namespace zanth_tessel::formats::pdf
