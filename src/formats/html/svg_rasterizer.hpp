#pragma once
// Inline SVG markup to PNG on librsvg and cairo, rendered from memory at the picture's intrinsic
// size: no base file, so no external reference (image, stylesheet, font file) is ever loaded,
// and librsvg's own size limits stay on. Built only with the CMake option ZT_WITH_SVG.
#include <string>
#include <string_view>

namespace zanth_tessel::html {

// Largest picture rendered: this many pixels a side, and kMaxSvgPixels in all.
inline constexpr int kMaxSvgSide = 8192;
inline constexpr long long kMaxSvgPixels = 16LL * 1024 * 1024;

// True when the library was built with the rasteriser.
bool svg_rasterizer_available();

// The PNG bytes of `svg` (UTF-8 markup). Markup without the SVG namespace is read as SVG. A
// picture without a width and height (nor a viewBox) fails with ValueError "The SVG size is
// undefined"; markup librsvg rejects, or a picture over the limits, fails with ValueError too.
std::string svg_to_png(std::string_view svg);

}  // namespace zanth_tessel::html
