#pragma once
// Inline SVG markup to PNG on librsvg and cairo, rendered from memory at the picture's intrinsic
// size: no base file, so no external reference (image, stylesheet, font file) is ever loaded,
// and librsvg's own size limits stay on. librsvg runs in a program of its own beside the library
// (svg_render_process.hpp), under a deadline and a memory limit, so that no picture can end or
// stall its host. Built only with the CMake option ZT_WITH_SVG.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/html/page_budget.hpp"

namespace zanth_tessel::html {

// Largest picture rendered: this many pixels a side, and kMaxSvgPixels in all.
inline constexpr int kMaxSvgSide = 8192;
inline constexpr long long kMaxSvgPixels = 16LL * 1024 * 1024;
// Most elements one picture may draw, each <use> counting the elements it repeats.
inline constexpr long long kMaxSvgInstances = 100'000;

// What drawing one picture may take: wall time (also bounded by the page's time left), and the
// address space of the drawing program (kept from one picture of a page to the next; the limit
// holds for each picture, since one picture's memory is freed before the next starts).
struct SvgLimits {
    std::chrono::milliseconds time = PageBudget::kMaxSvgPictureTime;
    std::uint64_t memory_bytes = std::uint64_t{1} << 30;
};

// True when the library was built with the rasteriser.
bool svg_rasterizer_available();

// The PNG bytes of `svg` (UTF-8 markup). Markup without the SVG namespace is read as SVG, and
// element and attribute names that the HTML parser lower-cased get SVG's own case back
// ("viewbox" reads as viewBox). Refused with ValueError: a picture without a width and height
// (nor a viewBox) ("The SVG size is undefined"), markup librsvg rejects, a picture over the
// limits above, a `data:` picture inside it that our readers cannot identify or that holds more
// than image::MAX_IMAGE_PIXELS pixels, and, when `page` is given, a picture over the page's SVG
// budget (which it then charges). A picture still drawing after `limits.time` or after the
// page's time is over is stopped (ValueError), and so is one that ends the drawing program (a
// panic in librsvg, its memory limit: ValueError naming how it ended).
std::string svg_to_png(std::string_view svg, PageBudget* page = nullptr, const SvgLimits& limits = {});

// `markup` with SVG's mixed-case element and attribute names restored.
std::string with_svg_case(std::string_view markup);

}  // namespace zanth_tessel::html
