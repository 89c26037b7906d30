// The module libzanth_tessel_svg.so: inline SVG to PNG on librsvg and cairo.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <memory>

#include "formats/html/svg_rasterizer.hpp"
#include "formats/html/svg_renderer.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::html {
namespace {

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

// These deleters tie each C object to a unique_ptr, so the throws in render_png still release
// whatever was created before them.
struct UnrefObject {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};
struct FreeSurface {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct FreeCairo {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The HTML parser keeps no namespaces, so inline <svg> markup arrives without one; librsvg only
// renders elements in the SVG namespace.
std::string with_svg_namespace(std::string_view svg) {
    // Markup without a complete <svg ...> start tag goes back unchanged, which leaves the verdict
    // on it to the XML reader.
    std::size_t open = svg.find("<svg");
    std::size_t close = open == std::string_view::npos ? open : svg.find('>', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::string(svg);
    std::string_view tag = svg.substr(open, close - open);
    // The "=" matters: a tag that declares only xmlns:xlink= does not count as having the default
    // namespace.
    bool has_namespace = tag.find("xmlns=") != std::string_view::npos;
    // xlink:href needs its prefix declared, or the XML reader refuses the whole picture.
    bool needs_xlink = svg.find("xlink:") != std::string_view::npos && tag.find("xmlns:xlink") == std::string_view::npos;
    if (has_namespace && !needs_xlink) return std::string(svg);
    // The cut falls right after the four characters of "<svg", so the declarations go in front of
    // the existing attributes: <svg width="5"> becomes <svg xmlns="..." width="5">.
    std::string out(svg.substr(0, open + 4));
    if (!has_namespace) {
        out += " xmlns=\"";
        out += kSvgNamespace;
        out += '"';
    }
    if (needs_xlink) out += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    out += svg.substr(open + 4);
    return out;
}

std::string error_text(GError* error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
}

// Cairo hands over the PNG in consecutive pieces; `closure` is the string in render_png that
// collects them in order.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The picture's size in pixels: its width and height, or its viewBox where they are missing or
// relative.
void intrinsic_size(RsvgHandle* handle, double& width, double& height) {
    width = height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
        gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
        RsvgLength w{}, h{};
        RsvgRectangle viewbox{};
        rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
        // With viewBox="0 0 24 16" and no usable width or height, the picture becomes 24 by 16.
        if (has_viewbox) {
            width = viewbox.width;
            height = viewbox.height;
        }
    }
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!(width > 0) || !(height > 0)) throw ValueError("The SVG size is undefined");
}

std::string render_png(std::string_view svg_in, const SvgRenderer::SizeCheck& check) {
    std::string svg = with_svg_namespace(svg_in);
    GError* raw_error = nullptr;
    std::unique_ptr<RsvgHandle, UnrefObject> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &raw_error));
    // Takes ownership of the error before the throw below, which copies its message.
    std::unique_ptr<GError, FreeError> error(raw_error);
    if (!handle) throw ValueError("SVG could not be read: " + error_text(error.get(), "unknown error"));

    double width = 0, height = 0;
    intrinsic_size(handle.get(), width, height);
    // Rounding up keeps a fractional edge on the canvas: 10.2 by 5 gets 11 by 5 pixels, while the
    // viewport below stays 10.2 wide, so the drawing is not stretched.
    double w = std::ceil(width), h = std::ceil(height);
    // Compared as doubles, before the casts to int further down, so a huge size is refused rather
    // than overflowing.
    if (w > kMaxSvgSide || h > kMaxSvgSide || w * h > static_cast<double>(kMaxSvgPixels))
        throw ValueError("SVG picture of " + std::to_string(static_cast<long long>(w)) + "x" +
                         std::to_string(static_cast<long long>(h)) + " pixels exceeds the limit");
    // The caller's check may refuse by throwing, so it runs once the size is known but before the
    // canvas is allocated. An empty function means no check.
    if (check) check(w, h);

    std::unique_ptr<cairo_surface_t, FreeSurface> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)));
    // Cairo reports a failed allocation through the surface's status, not a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw RuntimeError("out of memory rendering SVG");
    std::unique_ptr<cairo_t, FreeCairo> cr(cairo_create(surface.get()));
    RsvgRectangle viewport{0, 0, width, height};
    // The earlier pointer belongs to `error`; the next call needs a null one to fill.
    raw_error = nullptr;
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &raw_error)) {
        std::unique_ptr<GError, FreeError> render_error(raw_error);
        throw ValueError("SVG could not be rendered: " + error_text(render_error.get(), "unknown error"));
    }
    // Drawing ends here; the surface holds its own reference and outlives the context for
    // encoding.
    cr.reset();
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), append_png, &png) != CAIRO_STATUS_SUCCESS)
        throw RuntimeError("PNG encoding of the SVG picture failed");
    return png;
}

class RsvgRenderer final : public SvgRenderer {
public:
    std::string to_png(std::string_view svg, const SizeCheck& check) const override { return render_png(svg, check); }
};

}  // namespace
}  // namespace zanth_tessel::html

// C linkage keeps the symbol name unmangled, so the library can be searched for it by name. The
// renderer is built on the first call and has no state; callers get a reference and must not
// delete it.
extern "C" const zanth_tessel::html::SvgRenderer& zt_svg_module() {
    static const zanth_tessel::html::RsvgRenderer renderer;
    return renderer;
}
