#include "formats/pdf/page_reader.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>
#include <tuple>

#include "formats/pdf/page_renderer.hpp"
#include "formats/pdf/page_run.hpp"
#include "support/cancellation.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

// MuPDF reports errors by longjmp: the fz_try blocks below hold no C++ object with a destructor.

fz_page* load_page(fz_context* ctx, pdf_document* doc, int index) {
    fz_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) { page = load_pdf_page(ctx, doc, index); }
    fz_catch(ctx) { page = nullptr; }
    return page;
}

struct PageHolder {
    fz_context* ctx;
    fz_page* page;
    ~PageHolder() { fz_drop_page(ctx, page); }
};

// The page's bounds as displayed and its /Rotate snapped as MuPDF snaps it; 0 on error.
int page_frame(fz_context* ctx, fz_page* page, fz_rect* bounds, int* rotate) {
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
        *bounds = fz_bound_page(ctx, page);
        int r = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, reinterpret_cast<pdf_page*>(page)->obj, PDF_NAME(Rotate)));
        if (r < 0) r = 360 - ((-r) % 360);
        if (r >= 360) r %= 360;
        r = 90 * ((r + 45) / 90);
        *rotate = r >= 360 ? 0 : r;
    }
    fz_catch(ctx) { ok = 0; }
    return ok;
}

// Runs the page (annotations included) into `text`; 0 when MuPDF stopped on an error, -1 when
// the page run's budget ended it (what was read stays), else 1.
int run_text(fz_context* ctx, fz_page* page, fz_stext_page* text, fz_matrix ctm, fz_cookie* cookie) {
    fz_device* dev = nullptr;
    int ok = 1;
    fz_var(dev);
    fz_var(ok);
    fz_stext_options options;
    std::memset(&options, 0, sizeof options);
    options.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_IMAGES |
                    FZ_STEXT_MEDIABOX_CLIP;
    fz_try(ctx) {
        dev = fz_new_stext_device(ctx, text, &options);
        fz_run_page(ctx, page, dev, ctm, cookie);
    }
    fz_catch(ctx) { ok = fz_caught(ctx) == FZ_ERROR_ABORT ? -1 : 0; }
    // What was read before the budget ended the run is kept: the device still closes.
    fz_try(ctx) {
        if (ok != 0 && dev != nullptr) fz_close_device(ctx, dev);
    }
    fz_always(ctx) { fz_drop_device(ctx, dev); }
    fz_catch(ctx) { ok = 0; }
    return ok;
}

fz_stext_page* new_text_page(fz_context* ctx, fz_rect mediabox) {
    fz_stext_page* text = nullptr;
    fz_var(text);
    fz_try(ctx) { text = fz_new_stext_page(ctx, mediabox); }
    fz_catch(ctx) { text = nullptr; }
    return text;
}

fz_link* load_links(fz_context* ctx, fz_page* page) {
    fz_link* links = nullptr;
    fz_var(links);
    fz_try(ctx) { links = fz_load_links(ctx, page); }
    fz_catch(ctx) { links = nullptr; }
    return links;
}

Rect to_rect(fz_rect r) { return {r.x0, r.y0, r.x1, r.y1}; }

// The links of a loaded page (MuPDF reads them when it loads the page).
std::vector<PageLink> page_links(fz_context* ctx, fz_page* page) {
    fz_link* links = load_links(ctx, page);
    std::vector<PageLink> out;
    for (const fz_link* link = links; link != nullptr; link = link->next) {
        PageLink& item = out.emplace_back();
        item.from = to_rect(link->rect);
        const char* uri = link->uri != nullptr ? link->uri : "";
        for (const char* scheme : {"http://", "https://", "mailto:", "ftp://"})
            if (std::strncmp(uri, scheme, std::strlen(scheme)) == 0) item.uri = uri;
    }
    fz_drop_link(ctx, links);
    return out;
}

// A device that notes whether anything is painted (a path filled or stroked, text shown, a
// picture or shading drawn) and stops the run at the first mark. Clips, groups and layers paint
// nothing by themselves.
struct MarkDevice {
    fz_device super;
    fz_cookie* cookie;  // set to abort the run at the first mark
};

void note_mark(fz_device* dev) {
    reinterpret_cast<MarkDevice*>(dev)->cookie->abort = 1;
}
void mark_path(fz_context*, fz_device* dev, const fz_path*, int, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params) {
    note_mark(dev);
}
void mark_stroke(fz_context*, fz_device* dev, const fz_path*, const fz_stroke_state*, fz_matrix, fz_colorspace*,
                 const float*, float, fz_color_params) {
    note_mark(dev);
}
void mark_text(fz_context*, fz_device* dev, const fz_text*, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params) {
    note_mark(dev);
}
void mark_stroke_text(fz_context*, fz_device* dev, const fz_text*, const fz_stroke_state*, fz_matrix, fz_colorspace*,
                      const float*, float, fz_color_params) {
    note_mark(dev);
}
void mark_shade(fz_context*, fz_device* dev, fz_shade*, fz_matrix, float, fz_color_params) { note_mark(dev); }
void mark_image(fz_context*, fz_device* dev, fz_image*, fz_matrix, float, fz_color_params) { note_mark(dev); }
void mark_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix, fz_colorspace*, const float*, float,
                     fz_color_params) {
    note_mark(dev);
}

// 1 when running the page (annotations included) paints nothing, 0 when it paints something,
// -1 when it cannot be run.
int blank_page(fz_context* ctx, fz_page* page) {
    fz_cookie cookie;
    std::memset(&cookie, 0, sizeof cookie);
    MarkDevice* dev = nullptr;
    int blank = -1;
    fz_var(dev);
    fz_var(blank);
    fz_try(ctx) {
        dev = fz_new_derived_device(ctx, MarkDevice);
        dev->cookie = &cookie;
        dev->super.fill_path = mark_path;
        dev->super.stroke_path = mark_stroke;
        dev->super.fill_text = mark_text;
        dev->super.stroke_text = mark_stroke_text;
        dev->super.fill_shade = mark_shade;
        dev->super.fill_image = mark_image;
        dev->super.fill_image_mask = mark_image_mask;
        fz_run_page(ctx, page, &dev->super, fz_identity, &cookie);
        fz_close_device(ctx, &dev->super);
        blank = cookie.abort ? 0 : 1;
    }
    fz_always(ctx) { fz_drop_device(ctx, dev != nullptr ? &dev->super : nullptr); }
    fz_catch(ctx) { blank = cookie.abort ? 0 : -1; }
    return blank;
}

struct TextPageHolder {
    fz_context* ctx;
    fz_stext_page* text;
    ~TextPageHolder() { fz_drop_stext_page(ctx, text); }
};

// The glyph advance of `c` in `font` (em units), 0 when the font has no glyph for it.
float glyph_advance(fz_context* ctx, fz_font* font, int c) {
    float advance = 0;
    fz_var(advance);
    fz_try(ctx) {
        const int glyph = fz_encode_character(ctx, font, c);
        if (glyph != 0) advance = fz_advance_glyph(ctx, font, glyph, 0);
    }
    fz_catch(ctx) { advance = 0; }
    return advance;
}

// A picture as PNG bytes, or null.
fz_buffer* image_as_png(fz_context* ctx, fz_image* image) {
    fz_buffer* png = nullptr;
    fz_var(png);
    fz_try(ctx) { png = fz_new_buffer_from_image_as_png(ctx, image, fz_default_color_params); }
    fz_catch(ctx) { png = nullptr; }
    return png;
}

std::string buffer_bytes(fz_context* ctx, fz_buffer* buffer) {
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, buffer, &data);
    return std::string(reinterpret_cast<const char*>(data), size);
}

bool is_high_surrogate(int c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(int c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The font's name without a subset prefix ("ABCDEF+"), its bytes read as Latin-1.
std::string font_name(fz_context* ctx, fz_font* font) {
    const char* name = fz_font_name(ctx, font);
    if (name == nullptr) return "";
    const char* plus = std::strchr(name, '+');
    if (plus != nullptr && plus - name == 6) name = plus + 1;
    std::string out;
    for (const char* p = name; *p != 0; ++p) text::append_code_point(out, static_cast<unsigned char>(*p));
    return out;
}

// What the characters of one font share: read once per font of the page.
struct FontFacts {
    fz_font* font = nullptr;
    float ascender = 0, descender = 0;
    int flags = 0;  // italic, serifed, monospaced, bold
    std::string name;
};

// The facts of the page's fonts, by font. Each font is kept while it is listed, so that its
// address names it alone. A page uses a handful of fonts: a list searched in order.
class PageFonts {
public:
    explicit PageFonts(fz_context* ctx) : ctx_(ctx) {}
    PageFonts(const PageFonts&) = delete;
    PageFonts& operator=(const PageFonts&) = delete;
    ~PageFonts() {
        for (const FontFacts& facts : fonts_) fz_drop_font(ctx_, facts.font);
    }

    const FontFacts& of(fz_font* font) {
        fz_context* ctx = ctx_;
        for (const FontFacts& facts : fonts_)
            if (facts.font == font) return facts;
        FontFacts& facts = fonts_.emplace_back();
        facts.font = fz_keep_font(ctx, font);
        facts.ascender = fz_font_ascender(ctx, font);
        facts.descender = fz_font_descender(ctx, font);
        facts.flags = (fz_font_is_italic(ctx, font) ? kFontItalic : 0) |
                      (fz_font_is_serif(ctx, font) ? kFontSerifed : 0) |
                      (fz_font_is_monospaced(ctx, font) ? kFontMonospaced : 0) |
                      (fz_font_is_bold(ctx, font) ? kFontBold : 0);
        facts.name = font_name(ctx, font);
        return facts;
    }

private:
    fz_context* ctx_;
    std::deque<FontFacts> fonts_;  // references stay valid as fonts are added
};

// A character's box: its quad, unless the font's ascender and descender span less than an em
// (a font with broken metrics), in which case the box is rebuilt from the font size on the
// line's baseline.
fz_rect char_box(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch, const FontFacts& font) {
    if (line->wmode != 0) return fz_rect_from_quad(ch->quad);
    float asc = font.ascender;
    float dsc = font.descender;
    float span = asc - dsc + FLT_EPSILON;
    if (span >= 1) return fz_rect_from_quad(ch->quad);
    if (asc < 1e-3f) {
        asc = 0.9f;
        dsc = -0.1f;
        span = 1;
    }
    if (span < 1) {
        asc /= span;
        dsc /= span;
    }
    // The reference scales by the normalised span again, in single precision: the same order of
    // operations gives the same last bits.
    span = asc - dsc;
    // Work in the line's upright frame around the character's origin.
    const float c = line->dir.x, s = line->dir.y;
    fz_matrix upright = fz_make_matrix(c, -s, s, c, 0, 0);
    fz_matrix back = fz_make_matrix(c, s, -s, c, 0, 0);
    if (c == -1) {
        upright.d = 1;
        back.d = 1;
    }
    fz_quad q = fz_transform_quad(fz_transform_quad(ch->quad, fz_translate(-ch->origin.x, -ch->origin.y)), upright);
    const float top = -(asc * ch->size / span), bottom = -(dsc * ch->size / span);
    const bool flipped = c == 1 && q.ul.y > 0;
    q.ul.y = q.ur.y = flipped ? -top : top;
    q.ll.y = q.lr.y = flipped ? -bottom : bottom;
    if (q.ll.x < 0) q.ll.x = q.ul.x = 0;
    if (q.lr.x - q.ll.x < FLT_EPSILON) {
        const float advance = glyph_advance(ctx, ch->font, ch->c);
        if (advance != 0) q.lr.x = q.ur.x = q.ll.x + advance * ch->size;
    }
    q = fz_transform_quad(fz_transform_quad(q, back), fz_translate(ch->origin.x, ch->origin.y));
    return fz_rect_from_quad(q);
}

int font_flags(const fz_stext_line* line, const fz_stext_char* ch, const FontFacts& font) {
    int flags = font.flags;
    if (line->wmode == 0 && line->dir.x == 1 && line->dir.y == 0 &&
        ch->origin.y < line->first_char->origin.y - ch->size * 0.1f)
        flags |= kFontSuperscript;
    return flags;
}

// The spans of `line` and the union of their boxes.
fz_rect read_spans(fz_context* ctx, const fz_stext_line* line, fz_rect page, bool with_boxes, PageFonts& fonts,
                  DictLine& out) {
    fz_rect line_box = fz_empty_rect;
    fz_rect span_box = fz_empty_rect;
    DictSpan* span = nullptr;
    const FontFacts* font = nullptr;
    const FontFacts* span_font = nullptr;  // the font of the span's first character
    int pending_high = 0;  // a high surrogate waiting for its low half
    auto flush_surrogate = [&] {
        if (pending_high != 0 && span != nullptr) text::append_code_point(span->text, 0xFFFD);
        pending_high = 0;
    };
    auto close_span = [&] {
        if (span == nullptr) return;
        flush_surrogate();
        span->bbox = to_rect(span_box);
        line_box = fz_union_rect(line_box, span_box);
    };
    for (const fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
        if (font == nullptr || ch->font != font->font) font = &fonts.of(ch->font);
        const fz_rect box = char_box(ctx, line, ch, *font);
        if (!fz_contains_rect(page, box)) continue;
        const int flags = font_flags(line, ch, *font);
        if (span == nullptr || ch->size != span->size || flags != span->flags ||
            static_cast<std::uint32_t>(ch->color) != span->color || (font != span_font && font->name != span->font)) {
            close_span();
            DictSpan& next = out.spans.emplace_back();
            next.size = ch->size;
            next.flags = flags;
            next.font = font->name;
            next.color = static_cast<std::uint32_t>(ch->color);
            next.ascender = font->ascender;
            next.descender = font->descender;
            next.origin_x = ch->origin.x;
            next.origin_y = ch->origin.y;
            span = &next;
            span_font = font;
            span_box = fz_empty_rect;
        }
        span_box = fz_union_rect(span_box, box);
        if (with_boxes) span->char_boxes.push_back(to_rect(box));
        if (is_low_surrogate(ch->c) && pending_high != 0) {
            text::append_code_point(span->text, 0x10000 + ((pending_high - 0xD800) << 10) + (ch->c - 0xDC00));
            pending_high = 0;
        } else {
            flush_surrogate();
            if (is_high_surrogate(ch->c))
                pending_high = ch->c;
            else
                text::append_code_point(span->text, is_low_surrogate(ch->c) || ch->c < 0 || ch->c > 0x10FFFF
                                            ? 0xFFFD
                                            : static_cast<std::uint32_t>(ch->c));
        }
    }
    // The reference keeps an empty span met at a style change but drops one that ends the line
    // (a zero-width symbol after the last letter).
    if (span != nullptr && fz_is_empty_rect(span_box)) {
        flush_surrogate();
        out.spans.pop_back();
        return line_box;
    }
    close_span();
    return line_box;
}

void read_image(fz_context* ctx, const fz_stext_block* block, PixelBudget* budget, DictBlock& out) {
    fz_image* image = block->u.i.image;
    out.width = image->w;
    out.height = image->h;
    out.colorspace = image->colorspace != nullptr ? fz_colorspace_n(ctx, image->colorspace) : 0;
    out.xres = image->xres;
    out.yres = image->yres;
    out.bpc = image->bpc;
    const fz_matrix m = block->u.i.transform;
    const double t[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    std::memcpy(out.transform, t, sizeof t);
    fz_compressed_buffer* stream = fz_compressed_image_buffer(ctx, image);
    const int type = stream != nullptr ? stream->params.type : FZ_IMAGE_UNKNOWN;
    if (stream != nullptr && stream->buffer != nullptr && (type == FZ_IMAGE_JPEG || type == FZ_IMAGE_JPX)) {
        out.ext = type == FZ_IMAGE_JPEG ? "jpeg" : "jpx";
        out.image = buffer_bytes(ctx, stream->buffer);
        return;
    }
    out.ext = "png";
    const double pixels = static_cast<double>(image->w) * image->h;
    if (pixels > static_cast<double>(kMaxPicturePixels) || (budget != nullptr && !budget->take(pixels))) {
        out.over_budget = true;
        return;
    }
    fz_buffer* png = image_as_png(ctx, image);
    if (png == nullptr) return;  // a picture MuPDF cannot decode: no bytes
    out.image = buffer_bytes(ctx, png);
    fz_drop_buffer(ctx, png);
}

// The matrix that turns the unrotated page frame into the displayed one.
fz_matrix display_matrix(int rotate, double width0, double height0) {
    const float w = static_cast<float>(width0), h = static_cast<float>(height0);
    switch (rotate) {
        case 90: return fz_make_matrix(0, 1, -1, 0, h, 0);
        case 180: return fz_make_matrix(-1, 0, 0, -1, w, h);
        case 270: return fz_make_matrix(0, -1, 1, 0, 0, w);
        default: return fz_identity;
    }
}

Rect map_rect(const Rect& r, fz_matrix m) {
    return to_rect(fz_transform_rect(fz_make_rect(static_cast<float>(r.x0), static_cast<float>(r.y0),
                                                  static_cast<float>(r.x1), static_cast<float>(r.y1)),
                                     m));
}

// Turns everything read on the unrotated page into the displayed frame.
void to_display(TextDict& dict, fz_matrix m) {
    for (DictBlock& block : dict.blocks) {
        block.bbox = map_rect(block.bbox, m);
        if (block.type == kBlockImage) {
            const fz_matrix t = fz_concat(fz_make_matrix(static_cast<float>(block.transform[0]),
                                                         static_cast<float>(block.transform[1]),
                                                         static_cast<float>(block.transform[2]),
                                                         static_cast<float>(block.transform[3]),
                                                         static_cast<float>(block.transform[4]),
                                                         static_cast<float>(block.transform[5])),
                                          m);
            const double mapped[6] = {t.a, t.b, t.c, t.d, t.e, t.f};
            std::memcpy(block.transform, mapped, sizeof mapped);
        }
        for (DictLine& line : block.lines) {
            line.bbox = map_rect(line.bbox, m);
            const fz_point dir = fz_transform_vector(
                fz_make_point(static_cast<float>(line.dir_x), static_cast<float>(line.dir_y)), m);
            line.dir_x = dir.x;
            line.dir_y = dir.y;
            for (DictSpan& span : line.spans) {
                span.bbox = map_rect(span.bbox, m);
                const fz_point o = fz_transform_point_xy(static_cast<float>(span.origin_x),
                                                         static_cast<float>(span.origin_y), m);
                span.origin_x = o.x;
                span.origin_y = o.y;
                for (Rect& box : span.char_boxes) box = map_rect(box, m);
            }
        }
    }
}

// A picture drawn again where it was drawn before on the page adds nothing to read.
using Placement = std::tuple<const fz_image*, float, float, float, float, float, float>;

// The page's blocks; a picture block takes one of `picture_room` (false once none is left).
bool read_blocks(fz_context* ctx, const fz_stext_page* text, bool char_boxes, PixelBudget* budget, int& picture_room,
                 TextDict& dict) {
    const fz_rect page = text->mediabox;
    int number = -1;
    bool room = true;
    std::set<Placement> placed;
    PageFonts fonts(ctx);
    for (const fz_stext_block* block = text->first_block; block != nullptr; block = block->next) {
        ++number;
        if (block->type == FZ_STEXT_BLOCK_IMAGE && !fz_contains_rect(page, block->bbox)) continue;
        if (fz_is_empty_rect(fz_intersect_rect(page, block->bbox))) continue;
        if (block->type == FZ_STEXT_BLOCK_IMAGE) {
            const fz_matrix& m = block->u.i.transform;
            if (!placed.emplace(block->u.i.image, m.a, m.b, m.c, m.d, m.e, m.f).second) continue;
            if (picture_room == 0) {
                room = false;
                continue;
            }
            --picture_room;
        }
        DictBlock& out = dict.blocks.emplace_back();
        out.number = number;
        out.type = block->type == FZ_STEXT_BLOCK_IMAGE ? kBlockImage : kBlockText;
        if (out.type == kBlockImage) {
            out.bbox = to_rect(block->bbox);
            read_image(ctx, block, budget, out);
            continue;
        }
        fz_rect block_box = fz_empty_rect;
        for (const fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
            if (fz_is_empty_rect(fz_intersect_rect(page, line->bbox))) continue;
            DictLine& line_out = out.lines.emplace_back();
            line_out.wmode = line->wmode;
            line_out.dir_x = line->dir.x;
            line_out.dir_y = line->dir.y;
            const fz_rect line_box = read_spans(ctx, line, page, char_boxes, fonts, line_out);
            line_out.bbox = to_rect(line_box);
            block_box = fz_union_rect(block_box, line_box);
        }
        out.bbox = to_rect(block_box);
    }
    return room;
}

}  // namespace

PageReader::PageReader(std::string path) : document_(std::move(path)) {}

void PageReader::check_index(int index) const {
    if (index < 0 || index >= page_count())
        throw IndexError("'" + path() + "': page index " + std::to_string(index) + " out of range (the document has " +
                         std::to_string(page_count()) + " pages)");
    // Every page read starts here: a long document ends soon after its caller is cancelled.
    throw_if_cancelled("reading " + path());
}

Rect PageReader::page_rect(int index) {
    check_index(index);
    fz_context* ctx = document_.context().get();
    PageHolder page{ctx, load_page(ctx, document_.handle(), index)};
    fz_rect bounds;
    int rotate = 0;
    if (page.page == nullptr || !page_frame(ctx, page.page, &bounds, &rotate))
        throw ValueError("Cannot read page " + std::to_string(index + 1) + " of PDF file '" + path() +
                         "': " + document_.context().caught_message());
    return to_rect(bounds);
}

PageReader::Result PageReader::read_text_dict(int index, bool char_boxes, PixelBudget* budget) {
    check_index(index);
    Context& context = document_.context();
    fz_context* ctx = context.get();
    Result result;
    PageHolder page{ctx, load_page(ctx, document_.handle(), index)};
    fz_rect bounds;
    int rotate = 0;
    if (page.page == nullptr || !page_frame(ctx, page.page, &bounds, &rotate)) {
        result.error = context.caught_message();
        result.readable = false;
        return result;
    }
    result.dict.width = static_cast<double>(bounds.x1) - bounds.x0;
    result.dict.height = static_cast<double>(bounds.y1) - bounds.y0;
    const bool turned = rotate == 90 || rotate == 270;
    const double width0 = turned ? result.dict.height : result.dict.width;
    const double height0 = turned ? result.dict.width : result.dict.height;
    const fz_matrix display = display_matrix(rotate, width0, height0);
    const fz_matrix upright = fz_invert_matrix(display);
    TextPageHolder text{ctx, new_text_page(ctx, fz_transform_rect(bounds, upright))};
    if (text.text == nullptr) throw RuntimeError("Cannot read PDF file '" + path() + "': out of memory");
    context.clear_messages();
    {
        PageRun run(context, budget != nullptr ? std::min(static_cast<double>(kMaxPicturePixels), budget->room())
                                               : static_cast<double>(kMaxPicturePixels));
        if (run_text(ctx, page.page, text.text, upright, run.cookie()) == 0) {
            result.error = context.caught_message();
            result.readable = text.text->first_block != nullptr;
        }
        result.warnings = run.take_warnings();
    }
    if (!read_blocks(ctx, text.text, char_boxes, budget, picture_room_, result.dict))
        result.warnings.push_back("takes the file past " + std::to_string(kMaxFilePictures) +
                                  " pictures; the pictures past them are left out");
    if (rotate != 0) to_display(result.dict, display);
    result.links = page_links(ctx, page.page);
    return result;
}

std::vector<PageLink> PageReader::read_links(int index) {
    check_index(index);
    fz_context* ctx = document_.context().get();
    PageHolder page{ctx, load_page(ctx, document_.handle(), index)};
    return page.page != nullptr ? page_links(ctx, page.page) : std::vector<PageLink>();
}

bool PageReader::draws_nothing(int index) {
    check_index(index);
    fz_context* ctx = document_.context().get();
    PageHolder page{ctx, load_page(ctx, document_.handle(), index)};
    if (page.page == nullptr) return false;
    PageRun run(document_.context(), 0);
    return blank_page(ctx, page.page) == 1;
}

std::string PageReader::render_png(int index, double dpi, std::vector<std::string>* warnings) {
    check_index(index);
    if (!(dpi > 0) || !std::isfinite(dpi))
        throw ValueError("Cannot draw page " + std::to_string(index + 1) + " of PDF file '" + path() +
                         "': the resolution must be a positive number of dots per inch");
    const ClipRect everything{-1e9, -1e9, 1e9, 1e9};
    return render_page_png(document_.context(), &document_.handle()->super, index, everything, dpi / 72.0, path(), warnings);
}

}  // namespace zanth_tessel::formats::pdf
