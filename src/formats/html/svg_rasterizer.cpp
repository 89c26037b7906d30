#include "formats/html/svg_rasterizer.hpp"

#include "support/errors.hpp"

#ifdef ZT_WITH_SVG
#include "formats/html/svg_renderer.hpp"
#include "support/module.hpp"
#endif

namespace zanth_tessel::html {

#ifndef ZT_WITH_SVG

bool svg_rasterizer_available() { return false; }

std::string svg_to_png(std::string_view) { throw RuntimeError("SVG rasteriser not built"); }

#else

namespace {

const SvgRenderer& svg_renderer() {
    using Entry = const SvgRenderer& (*)();
    static const Entry entry = reinterpret_cast<Entry>(support::module_entry("svg"));
    return entry();
}

}  // namespace

bool svg_rasterizer_available() { return true; }

std::string svg_to_png(std::string_view svg) { return svg_renderer().to_png(svg); }

#endif

}  // namespace zanth_tessel::html
