// CharDevice::State: the glyphs MuPDF shows, turned into characters where the layout pen puts them.
#include "formats/pdf/char_device_state.hpp"

#include <algorithm>
#include <cmath>

#include "formats/pdf/standard_widths.hpp"
#include "support/text.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

float try_advance(fz_context* ctx, fz_font* font, int gid) {
    float advance = 0;
    fz_var(advance);
    fz_try(ctx) { advance = fz_advance_glyph(ctx, font, gid, 0); }
    fz_catch(ctx) { advance = 0; }
    return advance;
}

// The code point of a text of exactly one, else -1.
int single_code_point(const std::string& reading) {
    if (reading.empty()) return -1;
    size_t end = 0;
    const char32_t cp = text::next_code_point(reading, end);
    return end == reading.size() ? static_cast<int>(cp) : -1;
}

}  // namespace

bool CharDevice::State::add_text(const fz_text* text, fz_matrix ctm) noexcept {
    if (text == last_text) return true;
    try {
        fz_drop_text(ctx, last_text);
        last_text = fz_keep_text(ctx, text);
        for (const fz_text_span* span = text->head; span != nullptr; span = span->next)
            add_span(span, ctm);
        return true;
    } catch (...) {
        return false;
    }
}

// The layout engine this library reproduces sets each glyph at the pen position it computes
// itself: advanced by the glyph widths it knows (a simple font's /Widths as written, where
// MuPDF rounds them to whole 1/1000 em; a standard font's own metrics by character), from the
// point where the text line was last set (BT, Td, TD, T*, Tm, ' and "). The difference to
// MuPDF's pen is carried in user space from glyph to glyph until the next such operator.
void CharDevice::State::add_span(const fz_text_span* span, fz_matrix ctm) {
    FontInfo& info = font_info(span->font);
    if (!info.readings_read) {
        // A simple font's codes are read as the layout engine reads them; of a composite font
        // only the /ToUnicode destinations MuPDF drops for their length.
        if (info.dict != nullptr) info.readings = font_readings->get(ctx, info.dict, info.multibyte);
        info.readings_read = true;
    }
    const bool in_figure = figure_depth > 0;
    const double a = span->trm.a, b = span->trm.b, c = span->trm.c, d = span->trm.d;
    Char* previous = nullptr;
    bool previous_read = false;  // the previous character took the layout engine's reading
    for (int i = 0; i < span->len; ++i) {
        const fz_text_item& item = span->items[i];
        if (item.gid < 0) {
            // One code mapped to several characters (a ligature): one character object.
            if (previous != nullptr && !previous_read && item.ucs > 0) text::append_code_point(previous->text, item.ucs);
            continue;
        }
        if (line_start) {
            drift_x = drift_y = 0;
            pen_x = 0;
            pen_line = true;
            line_start = false;
        }
        while (next_show < show_starts.size() && show_starts[next_show].glyph < glyphs_received) ++next_show;
        if (next_show < show_starts.size() && show_starts[next_show].glyph == glyphs_received) {
            const ShowStart& start = show_starts[next_show++];
            if (start.unit != 0) {
                drift_x -= start.missed / start.unit * a;
                drift_y -= start.missed / start.unit * b;
            }
        }
        while (next_unmapped < unmapped_glyphs.size() && unmapped_glyphs[next_unmapped] < glyphs_received)
            ++next_unmapped;
        const bool undefined_code =
            next_unmapped < unmapped_glyphs.size() && unmapped_glyphs[next_unmapped] == glyphs_received;
        const size_t glyph = glyphs_received++;
        const int cid = shown_cid(info, glyph, item.gid);
        double width;
        if (info.desc != nullptr)
            width = width_of(info, cid);
        else
            width = try_advance(ctx, span->font, item.gid);
        // A control character is no reading of a glyph (MuPDF falls back to the code itself).
        const bool control = (item.ucs < 0x20 && item.ucs != '\t' && item.ucs != '\n' && item.ucs != '\r') ||
                             (item.ucs >= 0x7F && item.ucs <= 0x9F);
        const bool unmapped = item.ucs <= 0 || item.ucs == 0xFFFD || control;
        const CodeReading* reading = reading_of(info, cid, unmapped);
        double exact = width;
        double milli = std::round(width * 1000);  // MuPDF's widths are whole units
        if (info.standard) {
            // By the one character the glyph reads as; none known (or several): no width.
            int w = -1;
            if (reading != nullptr) {
                const int cp = reading->unread ? -1 : single_code_point(reading->text);
                if (cp >= 0) w = standard_width_of(info, cp);
            } else {
                const bool several = i + 1 < span->len && span->items[i + 1].gid < 0 && span->items[i + 1].ucs > 0;
                if (!unmapped && !several && !undefined_code) w = standard_width_of(info, item.ucs);
            }
            exact = w >= 0 ? w / 1000.0 : 0.0;
            milli = w >= 0 ? w : 0;
        } else if (cid >= 0 && static_cast<size_t>(cid) < info.exact_widths.size() && info.exact_widths[cid] >= 0 &&
                   std::fabs(info.exact_widths[cid] / 1000.0 - width) < 0.001) {
            exact = info.exact_widths[cid] / 1000.0;
            milli = info.exact_widths[cid];
        }
        const double ox = item.x + drift_x, oy = item.y + drift_y;
        drift_x += (exact - width) * a;
        drift_y += (exact - width) * b;
        auto to_page = [&](double gx, double gy, double& px, double& py) {
            const double tx = gx * a + gy * c + ox, ty = gx * b + gy * d + oy;
            px = tx * ctm.a + ty * ctm.c + ctm.e;
            py = tx * ctm.b + ty * ctm.d + ctm.f;
        };
        double x0, y0, x1, y1;
        to_page(0, info.descent, x0, y0);
        to_page(exact, info.descent + 1, x1, y1);
        const bool by_pen = info.pen && info.desc != nullptr && !in_figure && !span->wmode &&
                            set_by_pen(glyph, milli, info.pen_descent, x0, y0, x1, y1);
        const std::string* long_reading = nullptr;
        if (info.readings != nullptr && !info.readings->long_to_unicode.empty() && info.desc != nullptr &&
            glyph < pen_glyphs.size() &&
            // the code shown draws this glyph, or MuPDF, having dropped the entry, reads none
            (unmapped || lookup_cid(info.desc, pen_glyphs[glyph].code) == cid)) {
            auto it = info.readings->long_to_unicode.find(pen_glyphs[glyph].code);
            if (it != info.readings->long_to_unicode.end()) long_reading = &it->second;
        }
        std::string glyph_text;
        if (long_reading != nullptr)
            glyph_text = *long_reading;
        else if (reading != nullptr && !reading->unread)
            glyph_text = reading->text;
        else if (unmapped || reading != nullptr)
            glyph_text = "(cid:" + std::to_string(cid) + ")";
        else
            text::append_code_point(glyph_text, item.ucs);
        previous_read = reading != nullptr || long_reading != nullptr;
        // MuPDF keeps pen positions in single precision: glyphs on one baseline set from
        // different text matrices differ in the last bits. A 1/1024-point grid makes them equal
        // again, so that equal edges compare equal when lines and boxes are ordered.
        // The pen's own positions already compare as the layout engine's do.
        auto snap = [by_pen](double v) { return by_pen || !std::isfinite(v) ? v : std::round(v * 1024) / 1024; };
        const double cx0 = snap(std::min(x0, x1)), cx1 = snap(std::max(x0, x1));
        const double cy0 = snap(std::min(y0, y1)), cy1 = snap(std::max(y0, y1));
        // Built from its fields in place: clearing a whole Char first cost more than filling it.
        Char& ch = out->chars.emplace_back(std::move(glyph_text), cx0, cy0, cx1, cy1, span->wmode ? cx1 - cx0 : cy1 - cy0,
                                           info.fontname, in_figure);
        previous = &ch;
    }
}

int CharDevice::State::standard_width_of(FontInfo& info, char32_t cp) {
    if (cp >= 256) return standard_width(info.standard_font, cp);
    if (info.standard_widths.empty()) info.standard_widths.assign(256, -2);
    int& width = info.standard_widths[cp];
    if (width == -2) width = standard_width(info.standard_font, cp);
    return width;
}

// Places glyph `glyph` of the line (its width in 1/1000 em, the font's descent in units of its
// size) by the double-precision pen, computed in the layout engine's own order of operations,
// and advances the pen. Replaces the box and returns true where it lies within 0.01 pt of the
// box from MuPDF's pen; false leaves the box as it is.
bool CharDevice::State::set_by_pen(size_t glyph, double milli, double descent, double& x0, double& y0, double& x1, double& y1) {
    if (!pen_line || glyph >= pen_glyphs.size()) {
        pen_line = false;
        return false;
    }
    const PenGlyph& g = pen_glyphs[glyph];
    const PenShow& show = pen_shows[g.show];
    double x = pen_x;
    const double y = 0;
    for (uint32_t k = g.offsets_begin; k < g.offsets_end; ++k) x -= pen_offsets[k];
    if (g.char_space_before) x += show.char_space;
    const PenMatrix& m = show.m;
    const double e = x * m.a + y * m.c + m.e, f = x * m.b + y * m.d + m.f;
    const double adv = milli * 0.001 * show.size * show.scaling;
    const double low = descent * show.size + show.rise, high = descent * show.size + show.rise + show.size;
    const double px0 = m.a * 0 + m.c * low + e, py0 = m.b * 0 + m.d * low + f;
    const double px1 = m.a * adv + m.c * high + e, py1 = m.b * adv + m.d * high + f;
    x += adv;
    if (g.word_space_after && show.word_space != 0) x += show.word_space;
    pen_x = x;
    auto near = [](double a, double b) { return std::fabs(a - b) <= 0.01; };
    if (!near(std::min(px0, px1), std::min(x0, x1)) || !near(std::max(px0, px1), std::max(x0, x1)) ||
        !near(std::min(py0, py1), std::min(y0, y1)) || !near(std::max(py0, py1), std::max(y0, y1)))
        return false;
    x0 = px0, y0 = py0, x1 = px1, y1 = py1;
    return true;
}

}  // namespace zanth_tessel::formats::pdf
