/*
 * Draws an area of one page into a white RGB pixmap and encodes it as PNG. The page is first
 * recorded into a display list while a PageRun is open on the context; the list is then replayed
 * through a DrawingBound placed in front of the draw device. The MuPDF steps that open, record and
 * draw sit in small functions that turn an error into null, and their callers turn null into a
 * ValueError carrying MuPDF's message. A PageRenderer keeps one context and one document open
 * across such drawings.
 */
#include "formats/pdf/page_renderer.hpp"

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

#include "formats/pdf/document.hpp"
#include "formats/pdf/drawing_bound.hpp"
#include "formats/pdf/page_run.hpp"
#include "formats/pdf/pixel_budget.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

// MuPDF reports errors by longjmp: these blocks hold no C++ object with a destructor.
fz_document* open_document(fz_context* ctx, const char* path, int* pages) {
    fz_document* doc = nullptr;
    // fz_var keeps the variable out of a register, so that fz_catch sees the value assigned before
    // the longjmp and not a stale one. The functions below need it for the same reason.
    fz_var(doc);
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, path);
        *pages = fz_count_pages(ctx, doc);
        if (*pages == 0) *pages = fz_count_pages(ctx, doc);  // see Document: a damaged object stream
    }
    fz_catch(ctx) {
        // Reached with a document when counting its pages failed, or with null when opening did;
        // MuPDF's drop functions accept null.
        fz_drop_document(ctx, doc);
        doc = nullptr;
    }
    return doc;
}

// Records page `index` so that it can be replayed without being interpreted again. The caller owns
// the list returned; on null, `bounds` is not to be read.
fz_display_list* page_display_list(fz_context* ctx, fz_document* doc, int index, fz_rect* bounds) {
    fz_page* page = nullptr;
    fz_display_list* list = nullptr;
    fz_var(page);
    fz_var(list);
    fz_try(ctx) {
        pdf_document* pdf = pdf_document_from_fz_document(ctx, doc);
        page = pdf != nullptr ? load_pdf_page(ctx, pdf, index) : fz_load_page(ctx, doc, index);
        list = fz_new_display_list_from_page(ctx, page);
        *bounds = fz_bound_display_list(ctx, list);
    }
    // Runs after success and failure alike. The page can go at once, since the list holds its own
    // references to the fonts and pictures it draws.
    fz_always(ctx) { fz_drop_page(ctx, page); }
    fz_catch(ctx) {
        fz_drop_display_list(ctx, list);
        list = nullptr;
    }
    return list;
}

// A white RGB pixmap covering `box`, or null.
fz_pixmap* white_pixmap(fz_context* ctx, fz_irect box) {
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(ctx) {
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 0xFF);
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, pix);
        pix = nullptr;
    }
    return pix;
}

// The device applies `ctm` itself and clips to `box`, so the list must be replayed with the
// identity matrix or the scale would count twice.
fz_device* draw_device(fz_context* ctx, fz_matrix ctm, fz_pixmap* pix, fz_irect box) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) { dev = fz_new_draw_device_with_bbox(ctx, ctm, pix, &box); }
    fz_catch(ctx) { dev = nullptr; }
    return dev;
}

// Runs `list` on `bounded` (in front of `draw`, which draws into `pix`) and returns the PNG
// encoding of `pix`, or null.
fz_buffer* draw_png(fz_context* ctx, fz_display_list* list, fz_device* bounded, fz_device* draw, fz_pixmap* pix,
                    fz_rect clip) {
    fz_buffer* png = nullptr;
    fz_var(png);
    fz_try(ctx) {
        fz_run_display_list(ctx, list, bounded, fz_identity, clip, nullptr);
        // The device in front is closed before the one it draws into, and both before the pixels
        // are read for the PNG.
        fz_close_device(ctx, bounded);
        fz_close_device(ctx, draw);
        png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, png);
        png = nullptr;
    }
    return png;
}

// This holder and the three below drop their object when render_page_png returns or throws. They
// stay outside the fz_try blocks, where a longjmp would skip their destructors, and may hold null.
struct PixmapHolder {
    fz_context* ctx;
    fz_pixmap* pixmap;
    ~PixmapHolder() { fz_drop_pixmap(ctx, pixmap); }
};

struct DeviceHolder {
    fz_context* ctx;
    fz_device* device;
    ~DeviceHolder() { fz_drop_device(ctx, device); }
};

struct ListHolder {
    fz_context* ctx;
    fz_display_list* list;
    ~ListHolder() { fz_drop_display_list(ctx, list); }
};

struct BufferHolder {
    fz_context* ctx;
    fz_buffer* buffer;
    ~BufferHolder() { fz_drop_buffer(ctx, buffer); }
};

}  // namespace

std::string render_page_png(Context& context, fz_document* doc, int index, const ClipRect& clip, double scale,
                            const std::string& path, std::vector<std::string>* warnings) {
    // Written as a negation so that NaN is refused too; infinity passes the first test and fails
    // the second.
    if (!(scale > 0) || !std::isfinite(scale)) throw ValueError(path + ": the render scale must be positive");
    fz_context* ctx = context.get();
    auto cannot_draw = [&] {
        throw ValueError(path + ": cannot draw page " + std::to_string(index + 1) + ": " + context.caught_message());
    };
    fz_rect bounds;
    // Must be open before the list is recorded, because that is when the interpreter runs the
    // page's operators. Declared first, it is also destroyed last, after the list and the devices.
    PageRun run(context, static_cast<double>(kMaxPicturePixels));
    ListHolder list{ctx, page_display_list(ctx, doc, index, &bounds)};
    if (list.list == nullptr) cannot_draw();
    // Replaces what the caller's vector held; the warnings of the replay are appended further
    // down. Taking them here also clears them, so none is reported twice.
    if (warnings != nullptr) *warnings = run.take_warnings();
    const fz_rect area = fz_make_rect(static_cast<float>(clip.x0), static_cast<float>(clip.y0),
                                      static_cast<float>(clip.x1), static_cast<float>(clip.y1));
    const fz_matrix ctm = fz_scale(static_cast<float>(scale), static_cast<float>(scale));
    // The clip is cut to the page in points, then scaled, then rounded outward to whole pixels: x
    // from 10 to 20.3 at scale 2 becomes 20 to 40.6, so the box runs from 20 to 41 and is 21
    // pixels wide.
    const fz_irect box = fz_round_rect(fz_transform_rect(fz_intersect_rect(bounds, area), ctm));
    const double width = double(box.x1) - box.x0, height = double(box.y1) - box.y0;
    if (!(width > 0) || !(height > 0))
        throw ValueError(path + ": the area to draw on page " + std::to_string(index + 1) + " is empty");
    // Checked before the pixmap is allocated, in double so that the product cannot overflow an
    // int: 14,000 by 13,000 is 182,000,000 pixels and is refused.
    if (width * height > kMaxRenderPixels)
        throw ValueError(path + ": a picture of " + std::to_string(static_cast<long long>(width)) + " by " +
                         std::to_string(static_cast<long long>(height)) + " pixels of page " +
                         std::to_string(index + 1) + " is over the pixel bound");
    PixmapHolder pix{ctx, white_pixmap(ctx, box)};
    if (pix.pixmap == nullptr) cannot_draw();
    DeviceHolder draw{ctx, draw_device(ctx, ctm, pix.pixmap, box)};
    if (draw.device == nullptr) cannot_draw();
    DrawingBound bound(ctx, draw.device, ctm, box);
    BufferHolder png{ctx, draw_png(ctx, list.list, bound.device(), draw.device, pix.pixmap, area)};
    // Collected before the null check, so the caller has the warnings even when the drawing fails.
    if (warnings != nullptr) {
        for (std::string& warning : run.take_warnings()) warnings->push_back(std::move(warning));
        for (std::string& warning : bound.take_warnings()) warnings->push_back(std::move(warning));
    }
    if (png.buffer == nullptr) cannot_draw();
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, png.buffer, &data);
    // `data` points into the buffer, which its holder drops on return, so the bytes are copied out
    // here.
    return std::string(reinterpret_cast<const char*>(data), size);
}

PageRenderer::PageRenderer(std::string path) : path_(std::move(path)) {
    struct stat st;
    // Asked of the system first, so that a missing or unreachable file gives an OSError kind and
    // not MuPDF's ValueError.
    if (::stat(path_.c_str(), &st) != 0) throw_os_error(errno, "'" + path_ + "'");
    if (!S_ISREG(st.st_mode)) fs::require_regular_file(path_);
    // The file's operation budget grows with this size, and each PageRun reads it when it is
    // constructed.
    context_.set_file_bytes(static_cast<std::int64_t>(st.st_size));
    doc_ = open_document(context_.get(), path_.c_str(), &page_count_);
    if (doc_ == nullptr) fail("cannot open the PDF");
}

// The document goes while context_ is still alive; members are destroyed after this body.
PageRenderer::~PageRenderer() { fz_drop_document(context_.get(), doc_); }

void PageRenderer::fail(const std::string& what) const {
    throw ValueError(path_ + ": " + what + ": " + context_.caught_message());
}

std::string PageRenderer::render_png(int index, const ClipRect& clip, double scale) {
    if (index < 0 || index >= page_count_)
        throw IndexError(path_ + ": page index " + std::to_string(index) + " out of range (the document has " +
                         std::to_string(page_count_) + " pages)");
    // Each call counts its work against the same context, so drawing one page repeatedly uses up
    // the file's budget as different pages would.
    return render_page_png(context_, doc_, index, clip, scale, path_);
}

}  // namespace zanth_tessel::formats::pdf
