#pragma once
// What the SVG rasteriser asks of librsvg and cairo. It lives in the module
// libzanth_tessel_svg.so, loaded by svg_to_png() at first use (docs/conventions.md).
#include <string>
#include <string_view>

namespace zanth_tessel::html {

class SvgRenderer {
public:
    virtual ~SvgRenderer() = default;
    // svg_to_png (svg_rasterizer.hpp).
    virtual std::string to_png(std::string_view svg) const = 0;
};

}  // namespace zanth_tessel::html
