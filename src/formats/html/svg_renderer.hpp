#pragma once
// What the SVG rasteriser asks of librsvg and cairo. It lives in the module
// libzanth_tessel_svg.so, loaded by svg_to_png() at first use (docs/conventions.md).
#include <functional>
#include <string>
#include <string_view>

namespace zanth_tessel::html {

class SvgRenderer {
public:
    // Called with the picture's size in pixels once it is known, before any pixel is drawn; it
    // may throw to refuse the picture.
    using SizeCheck = std::function<void(double width, double height)>;

    virtual ~SvgRenderer() = default;
    // The PNG of `svg` (svg_to_png, svg_rasterizer.hpp).
    virtual std::string to_png(std::string_view svg, const SizeCheck& check) const = 0;
};

}  // namespace zanth_tessel::html
