/*
 * Runs the page loop of a PDF loader whose per-page step is passed in, and supplies what such
 * steps need: link matching, colour text, and elements for pictures and whole pages.
 * load_dict_pages reads each page, hands it to the step as a DictPage and, if the step gives
 * nothing, may draw the page instead. Placed pictures are redrawn as PNG under their transform,
 * within a size bound, or keep their own bytes. One pixel budget and one fallback clock serve the
 * whole file and reach the helpers through DictPage.
 */
#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "formats/image/raster.hpp"
#include "formats/pdf/plain_png.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/math.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader::pymupdf_utils {

using model::Element;
using model::ElementMetadata;

namespace {

Value image_media(const std::string& base64) {
    return model::Media(model::MediaType::IMAGE, base64, model::MediaContentType::BASE64).to_dict();
}

// "[media id]", the text of a picture's element.
std::string media_text(const Value& media) {
    std::string text = "[";
    text += media["media_id"].get<std::string>();
    text += ']';
    return text;
}

}  // namespace

// The bound grows with the source picture from a fixed minimum; the cap is applied last, so it
// wins over both.
double redraw_bound(double width, double height) {
    return std::min(kMaxPlacedPixels, std::max(kMinRedrawBound, kRedrawBoundFactor * width * height));
}

std::string colour_text(std::uint32_t colour) {
    // More than six digits: the format widens as needed, and 32 bits give at most eight digits,
    // which fit the buffer with the sign and the terminator.
    if (colour > 0xFFFFFF) {
        char wide[16];
        std::snprintf(wide, sizeof wide, "#%06x", colour);
        return wide;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "#000000";
    // Fills digits from the right and stops once the rest is zero, leaving the template's leading
    // zeros: 0xFF00 gives "#00ff00".
    for (size_t i = 6; i >= 1 && colour != 0; --i, colour >>= 4) out[i] = kDigits[colour & 0xF];
    return out;
}

namespace {

// How a picture of width x height pixels is drawn where the linear part (a, b, c, d) of its
// transform places it: at the pixel density of its denser axis, within the redraw bound.
struct Placement {
    int width = 0, height = 0;
    // The first three numbers give the source x and the last three the source y, each as factor of
    // output x, factor of output y, and offset.
    double kernel[6] = {1, 0, 0, 0, 1, 0};  // output pixel to source pixel
};

// None for a degenerate placement, which gives the picture as it is.
std::optional<Placement> place(double width, double height, double a, double b, double c, double d) {
    const double determinant = a * d - b * c;
    // The determinant is the placed area in square points; near zero the picture is flattened to a
    // line and the matrix has no usable inverse.
    if (std::fabs(determinant) < 1e-12) return std::nullopt;
    const double scale_u = std::hypot(a, b), scale_v = std::hypot(c, d);
    if (scale_u == 0 || scale_v == 0) return std::nullopt;
    // Pixel matrix: pixel (p, q) to the page offset in points.
    const double m00 = a / width, m01 = c / height, m10 = b / width, m11 = d / height;
    // Takes the denser axis so that neither loses detail: 200 x 100 pixels placed on 100 x 100
    // points have densities of 2 and 1, so 2 is used and the result is 200 x 200.
    double px_per_point = std::max(width / scale_u, height / scale_v);
    const double corners[4][2] = {{0, 0}, {width, 0}, {0, height}, {width, height}};
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    // Sets the box around the four placed corners at the current density. `area` reads these
    // extents, so this must run again after each change of `px_per_point`.
    auto measure = [&] {
        for (int i = 0; i < 4; ++i) {
            const double x = (m00 * corners[i][0] + m01 * corners[i][1]) * px_per_point;
            const double y = (m10 * corners[i][0] + m11 * corners[i][1]) * px_per_point;
            min_x = i == 0 ? x : std::min(min_x, x);
            max_x = i == 0 ? x : std::max(max_x, x);
            min_y = i == 0 ? y : std::min(min_y, y);
            max_y = i == 0 ? y : std::max(max_y, y);
        }
    };
    auto area = [&] { return std::max(1.0, std::ceil(max_x - min_x)) * std::max(1.0, std::ceil(max_y - min_y)); };
    measure();
    // A squeezed placement can ask for billions of pixels: draw it at the bound instead. The
    // sides are rounded up, so a very thin picture may need a few more steps down.
    const double bound = redraw_bound(width, height);
    for (int step = 0; step < 64 && area() > bound; ++step) {
        // Area goes with the square of the density, hence the root: four times the bound scales
        // the density by about 0.5. The factor 0.999 leaves room for rounding up. A side already
        // at its floor of one pixel shrinks no further, so one step may not be enough.
        px_per_point *= std::sqrt(bound / area()) * 0.999;
        measure();
    }
    // Still too large after the last step: treated like a degenerate placement, and the int casts
    // below are not reached.
    if (area() > bound) return std::nullopt;
    Placement out;
    out.width = static_cast<int>(std::max(1.0, std::ceil(max_x - min_x)));
    out.height = static_cast<int>(std::max(1.0, std::ceil(max_y - min_y)));
    // Equals the determinant tested above divided by width * height, so the inverse exists.
    const double det = m00 * m11 - m01 * m10;
    const double i00 = m11 / det, i01 = -m01 / det, i10 = -m10 / det, i11 = m00 / det;
    // The box's corner in points, which is where output pixel (0, 0) lies. A mirrored picture
    // reaches into negative offsets: 200 pixels at a = -100 and density 2 start at -100 points, so
    // output x 0 reads source x 200 and the factor is -1.
    const double bx = min_x / px_per_point, by = min_y / px_per_point;
    const double k[6] = {i00 / px_per_point, i01 / px_per_point, i00 * bx + i01 * by,
                         i10 / px_per_point, i11 / px_per_point, i10 * bx + i11 * by};
    std::copy(std::begin(k), std::end(k), out.kernel);
    return out;
}

std::optional<Placement> place(const formats::pdf::DictBlock& block) {
    // A side given as 0 counts as 1, which keeps the divisions in the placement finite. The
    // transform's last two numbers only move the picture, so they play no part.
    const double width = std::max(1, block.width), height = std::max(1, block.height);
    return place(width, height, block.transform[0], block.transform[1], block.transform[2], block.transform[3]);
}

// An upright placement that the redraw gives back at the picture's own size (give or take the
// pixel that rounding adds), of a picture stored as PNG: its own bytes show the same picture in
// the same format, without the redraw's cost. Every other picture is redrawn, so that a placed
// picture always comes back as PNG (JPEG and JPEG 2000 included) and CMYK as RGB.
bool keeps_own_bytes(const formats::pdf::DictBlock& block) {
    const double* t = block.transform;
    // Rejects mirrored, rotated and sheared placements, whose stored bytes would show the picture
    // differently from the page.
    if (!(t[0] > 0 && t[1] == 0 && t[2] == 0 && t[3] > 0)) return false;
    if (block.colorspace == 4 || block.ext != "png") return false;
    const std::optional<Placement> placed = place(block);
    // Also rejects a squeezed picture: 200 x 100 pixels on a square area would be drawn 200 x 200,
    // far from the stored height. A drawn width of 301 for a stored 300 still passes, 302 does
    // not.
    return placed && std::abs(placed->width - block.width) <= 1 && std::abs(placed->height - block.height) <= 1;
}

// The pixels redrawing a picture block costs: its own decoded, and the one drawn.
double redraw_pixels(const formats::pdf::DictBlock& block) {
    const double width = std::max(1, block.width), height = std::max(1, block.height);
    const std::optional<Placement> placed = place(block);
    // A picture without a placement is encoded again at its own size, so its pixels count twice.
    // With one, 200 x 100 drawn at 200 x 200 costs 20,000 + 40,000 = 60,000.
    const double drawn = placed ? static_cast<double>(placed->width) * placed->height : width * height;
    return width * height + drawn;
}

std::string box_text(const formats::pdf::Rect& box) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "[%.1f, %.1f, %.1f, %.1f]", box.x0, box.y0, box.x1, box.y1);
    return buffer;
}

}  // namespace

MetadataShape::MetadataShape(const ElementMetadata& base, std::initializer_list<const char*> keys)
    : shape_(base.source(), base.source_type(), base.loaded_datetime()) {
    for (const char* key : keys) shape_.set(key, nullptr);
}

namespace {

// Plain PNGs (what MuPDF writes for most of a page's pictures) and grey or colour JPEGs are read
// and written in process; the picture library takes the rest.
image::Raster decode_picture(formats::pdf::Context& context, std::string_view bytes) {
    // Each in-process decoder gives nothing for input it does not take, and the next one is tried;
    // the last path also turns CMYK into RGB.
    if (std::optional<image::Raster> plain = formats::pdf::decode_plain_png(context, bytes)) return std::move(*plain);
    if (std::optional<image::Raster> plain = formats::pdf::decode_plain_jpeg(context, bytes)) return std::move(*plain);
    return image::cmyk_to_rgb(image::decode(bytes, "image"));
}

std::string encode_picture(const image::Raster& picture) {
    if (std::optional<std::string> plain = formats::pdf::encode_plain_png(picture)) return std::move(*plain);
    return image::encode_png(picture);
}

}  // namespace

std::string fix_image_with_transform(std::string_view image_bytes, const std::vector<double>& transform,
                                     formats::pdf::Context* context) {
    std::optional<formats::pdf::Context> own;
    // A caller without a context gets one that lives for this call alone; passing one in saves
    // making it for each picture.
    if (context == nullptr) context = &own.emplace();
    image::Raster picture = decode_picture(*context, image_bytes);
    // All six numbers are required although only the first four shape the result. The check
    // follows the decoding, so a picture that does not decode fails with its own error first.
    if (transform.size() != 6)
        throw ValueError("too many values to unpack (expected 6, got " + std::to_string(transform.size()) + ")");
    const std::optional<Placement> placed =
        place(picture.width, picture.height, transform[0], transform[1], transform[2], transform[3]);
    // Even without a usable placement the result is encoded again, so the caller gets PNG here as
    // well.
    if (!placed) return encode_picture(picture);
    return encode_picture(image::affine_bicubic(picture, placed->kernel, placed->width, placed->height));
}

std::optional<Element> extract_image_element(const formats::pdf::DictBlock& image_instance, int page_idx,
                                             const ElementMetadata& element_metadata,
                                             std::int64_t page_layout_width, std::int64_t page_layout_height,
                                             bool redraw, formats::pdf::Context* context) {
    if (image_instance.image.empty()) return std::nullopt;
    std::string bytes;
    // With `redraw` false the stored bytes are used whatever the transform says; the caller asks
    // for this when the budget is spent.
    if (redraw && !keeps_own_bytes(image_instance)) {
        try {
            bytes = fix_image_with_transform(image_instance.image,
                                             std::vector<double>(std::begin(image_instance.transform),
                                                                 std::end(image_instance.transform)),
                                             context);
        } catch (const std::exception&) {
            bytes = image_instance.image;  // a picture that does not decode keeps its own bytes
        }
    } else {
        bytes = image_instance.image;
    }
    // Made once and used for both the text and the record, so that the id in the text names the
    // media stored with it.
    const Value media = image_media(digest::base64_encode(bytes));
    const formats::pdf::Rect& box = image_instance.bbox;
    ElementMetadata metadata =
        MetadataShape(element_metadata, {"coordinates", "layout_width", "layout_height", "page_number", "media"}).make();
    metadata.set("coordinates", bbox_to_coordinates(box.x0, box.y0, box.x1, box.y1));
    metadata.set("layout_width", page_layout_width);
    metadata.set("layout_height", page_layout_height);
    metadata.set("page_number", page_idx + 1);
    metadata.set("media", Value::array({media}));
    return Element(media_text(media), std::move(metadata),
                   std::string(model::element::IMAGE));
}

std::optional<Element> extract_page_image_element(DictPage& page, const formats::pdf::DictBlock& image_instance,
                                                  const ElementMetadata& element_metadata) {
    const auto where = [&] {
        return "The picture at " + box_text(image_instance.bbox) + " on page " + std::to_string(page.index + 1) +
               " of PDF file '" + page.reader.path() + "'";
    };
    const auto budget_text = [&] {
        return std::to_string(page.budget->page_pixels()) + " pixels per page, " +
               std::to_string(page.budget->file_pixels()) + " per file";
    };
    // Tested before the empty-bytes check, so that a picture dropped for its size is logged and
    // not passed over silently.
    if (image_instance.over_budget) {
        if (page.log != nullptr)
            page.log->warning("%s cannot be decoded within the pixel bound of %d pixels a picture or the budget (%s); "
                              "the picture is skipped",
                              where(), static_cast<long long>(formats::pdf::kMaxPicturePixels), budget_text());
        return std::nullopt;
    }
    if (image_instance.image.empty()) return std::nullopt;
    bool redraw = true;
    // The order of the tests matters: `take` comes last, so a picture that keeps its own bytes
    // asks nothing of the budget. A refusal costs only the redraw; the picture still gets its
    // element.
    if (page.budget != nullptr && !keeps_own_bytes(image_instance) && !page.budget->take(redraw_pixels(image_instance))) {
        redraw = false;
        if (page.log != nullptr)
            page.log->warning("%s is over the pixel budget (%s); keeping its own bytes", where(), budget_text());
    }
    return extract_image_element(image_instance, page.index, element_metadata, page.layout_width, page.layout_height,
                                 redraw, &page.reader.context());
}

// The first match in list order wins. The result points into `links` and goes stale once that
// vector changes, so callers read the URI before erasing the entry.
const formats::pdf::PageLink* find_related_link(const formats::pdf::Rect& text_rect,
                                                const std::vector<formats::pdf::PageLink>& links) {
    const formats::pdf::Rect& t = text_rect;
    for (const formats::pdf::PageLink& link : links) {
        const formats::pdf::Rect& f = link.from;
        const double w = f.x1 - f.x0, h = f.y1 - f.y0;
        // Trims a tenth off each side, so that a link box slightly overlapping a neighbour does
        // not catch its text: a link from x 100 to 200 counts as 110 to 190, and a span ending at
        // 105 is missed.
        const double x0 = f.x0 + 0.1 * w, y0 = f.y0 + 0.1 * h, x1 = f.x1 - 0.1 * w, y1 = f.y1 - 0.1 * h;
        // Empty or inverted boxes never match; the strict comparisons also leave out boxes that
        // merely touch.
        const bool both_sound = x0 < x1 && y0 < y1 && t.x0 < t.x1 && t.y0 < t.y1;
        if (both_sound && x0 < t.x1 && t.x0 < x1 && y0 < t.y1 && t.y0 < y1) return &link;
    }
    return nullptr;
}

std::string convert_page_to_image_base64(formats::pdf::PageReader& reader, int page_idx, double dpi) {
    return digest::base64_encode(reader.render_png(page_idx, dpi));
}

// `page_number` counts from 1 here, unlike the page index taken by extract_image_element. The
// layout size is the rounded page box, not the pixel size of the picture.
Element create_page_element(const std::string& page_image_base64, std::int64_t page_number,
                            const formats::pdf::Rect& page_rect, const ElementMetadata& base_element_metadata,
                            const std::string& structure) {
    const std::int64_t width = py::round(page_rect.x1 - page_rect.x0);
    const std::int64_t height = py::round(page_rect.y1 - page_rect.y0);
    const Value media = image_media(page_image_base64);
    ElementMetadata metadata(base_element_metadata.source(), base_element_metadata.source_type(),
                             base_element_metadata.loaded_datetime());
    metadata.set("media", Value::array({media}));
    metadata.set("coordinates", Value::array({0, width, height, 0}));
    metadata.set("layout_width", width);
    metadata.set("layout_height", height);
    metadata.set("page_number", page_number);
    return Element(media_text(media), std::move(metadata), structure);
}

namespace {

// The pixels of the page drawn at `dpi` (the renderer rounds the page box outward).
double page_picture_pixels(const formats::pdf::TextDict& dict, int dpi) {
    // PDF pages are measured in points, 72 to the inch: at 144 dpi a 612 x 792 page is 1224 x 1584
    // = 1,938,816 pixels.
    const double scale = dpi / 72.0;
    return std::ceil(dict.width * scale) * std::ceil(dict.height * scale);
}

}  // namespace

std::vector<Element> load_dict_pages(const std::string& source, const Kwargs& kwargs, bool fallback_to_image,
                                     int page_dpi, const formats::pdf::PixelBudget& budget,
                                     const std::string& loader_name, const std::string& logger_name,
                                     const PageStep& step) {
    // Comes before the reader opens the file, so a wrong extension is reported as such.
    validate_file_extension(source, "PDF", loader_name);
    const ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::PDF));
    formats::pdf::PageReader reader(source);
    const SortElements* sort = kwargs.object<SortElements>("sort_elements");
    // A sort function that is present but empty counts as not given, since calling it would throw.
    if (sort != nullptr && !*sort) sort = nullptr;
    const std::shared_ptr<zanth_tessel::logging::Logger> log = zanth_core::LoggerManager().get_logger(logger_name);
    if (const std::string missing = reader.missing_pages_warning(); !missing.empty()) log->warning("%s", missing);
    // A copy, so the caller's budget stays as it was and each file starts from the same state.
    formats::pdf::PixelBudget pixels = budget;
    FallbackPictures fallback;
    // The time allowed for drawing textless pages grows with the page count, so long documents are
    // not cut off at a fixed time.
    fallback.limit = kFallbackPictureBaseSeconds + kFallbackPictureSecondsPerPage * reader.page_count();
    std::vector<Element> elements;
    int unreadable = 0;
    std::string first_error;
    for (int index = 0; index < reader.page_count(); ++index) {
        // Must come before the read, which already draws on the budget for this page.
        pixels.next_page();
        formats::pdf::PageReader::Result read = reader.read_text_dict(index, false, &pixels);
        for (const std::string& warning : read.warnings)
            log->warning("Page %d of PDF file '%s' %s", index + 1, source, warning);
        if (!read.error.empty()) {
            log->warning("Cannot read page %d of PDF file '%s': %s; %s", index + 1, source, read.error,
                         read.readable ? "keeping what was read before the damage" : "the page is skipped");
            if (first_error.empty()) first_error = "page " + std::to_string(index + 1) + ": " + read.error;
            // A damaged page that is still readable goes on with what was read; only an unreadable
            // one is skipped and counted.
            if (!read.readable) {
                ++unreadable;
                continue;
            }
        }
        // Holds pointers to this call's budget, logger and clock, so a step must not keep the page
        // after it returns.
        DictPage page{reader, index, read.dict, {}, py::round(read.dict.width), py::round(read.dict.height),
                      &pixels, log.get(), &fallback};
        // Links without a URI are left out, so every match gives the text a target.
        for (formats::pdf::PageLink& link : read.links)
            if (!link.uri.empty()) page.links.push_back(std::move(link));
        std::vector<Element> page_elements = step(page, base);
        if (page_elements.empty() && fallback_to_image)
            if (auto picture = page_picture(page, page_dpi, base)) page_elements.push_back(std::move(*picture));
        // Sorting works within one page and after the fallback, so pages stay in document order
        // whatever the function does.
        if (sort != nullptr) page_elements = (*sort)(std::move(page_elements));
        for (Element& element : page_elements) elements.push_back(std::move(element));
    }
    // Throws only if every page failed: with 2 of 3 pages unreadable the third is still returned,
    // and a document of no pages gives an empty list.
    if (reader.page_count() > 0 && unreadable == reader.page_count())
        throw ValueError("Cannot read PDF file '" + source + "': no page can be read (" + first_error + ")");
    // Done once, after the loop, when the list holds the elements of all pages.
    pdf_loader_utils::attach_outline(elements, reader.outline(), source, *log);
    return elements;
}

std::optional<Element> page_picture(DictPage& page, int dpi, const ElementMetadata& base) {
    const std::string where = "page " + std::to_string(page.index + 1) + " of PDF file '" + page.reader.path() + "'";
    // Checked only before a page starts, so the last one may overrun: with a limit of 30 s and 29
    // s used, a page of 3 s is finished and the next is refused. The warning is given once per
    // file.
    if (page.fallback != nullptr && page.fallback->seconds >= page.fallback->limit) {
        if (!page.fallback->warned && page.log != nullptr)
            page.log->warning("The pictures of the pages without text of PDF file '%s' took %d s; from %s on, such "
                              "pages have no picture",
                              page.reader.path(), static_cast<int>(page.fallback->limit), where);
        page.fallback->warned = true;
        return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    struct Clock {
        FallbackPictures* fallback;
        std::chrono::steady_clock::time_point start;
        // Adds the elapsed time on every way out below, exceptions and refusals included, so slow
        // failures count towards the limit too.
        ~Clock() {
            if (fallback != nullptr)
                fallback->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    } clock{page.fallback, start};
    // A page that draws nothing leaves before the budget is asked, so blank pages cost no pixels.
    if (page.reader.draws_nothing(page.index)) return std::nullopt;
    // Asked before drawing, since the estimate needs only the page size and a refusal then saves
    // the whole render.
    if (page.budget != nullptr && !page.budget->take(page_picture_pixels(page.dict, dpi))) {
        if (page.log != nullptr)
            page.log->warning("The picture of %s at %d dpi is over the pixel budget (%d pixels per page, %d per file); "
                              "the page has no picture",
                              where, dpi, static_cast<long long>(page.budget->page_pixels()),
                              static_cast<long long>(page.budget->file_pixels()));
        return std::nullopt;
    }
    std::string picture;
    try {
        picture = convert_page_to_image_base64(page.reader, page.index, dpi);
    } catch (const ValueError& e) {
        // Too large to draw, or MuPDF cannot draw it: the page's text stays, its picture goes.
        if (page.log != nullptr) page.log->warning("Cannot make the picture of %s: %s; the page has no picture", where, e.what());
        return std::nullopt;
    }
    const formats::pdf::Rect rect{0, 0, page.dict.width, page.dict.height};
    return create_page_element(picture, page.index + 1, rect, base);
}

}  // namespace zanth_tessel::loader::pymupdf_utils
