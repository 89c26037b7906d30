// The text operators CharDevice wraps: where text lines are set, the text state and the layout
// pen of every show operator, and form XObjects marked as figures.
#include <type_traits>

#include "formats/pdf/char_device_state.hpp"
#include "formats/pdf/context.hpp"
#include "formats/pdf/page_run.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

// Appends `value`, turning an allocation failure into MuPDF's error. MuPDF's throw is a longjmp:
// it is made after the C++ handler has ended, never from inside it, which would leave the
// caught exception unfinished.
template <class Vector>
void push_back_or_throw(fz_context* ctx, Vector& vector, const typename Vector::value_type& value) {
    static_assert(std::is_nothrow_copy_constructible_v<typename Vector::value_type>);
    bool failed = false;
    try {
        vector.push_back(value);
    } catch (...) {
        failed = true;
    }
    if (failed) fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
}

using State = CharDevice::State;

State* state_in(fz_context* ctx) { return static_cast<State*>(Context::of(ctx)->device_state()); }

void reset_line(State* state) {
    state->line_start = true;
    state->show_starts.clear();
    state->next_show = 0;
    state->unmapped_glyphs.clear();
    state->next_unmapped = 0;
    state->glyphs_shown = 0;
    state->glyphs_received = 0;
    state->shown_in_line = false;
    state->pen_shows.clear();
    state->pen_glyphs.clear();
    state->pen_offsets.clear();
    state->pen_pending = 0;
}

// A text line is set: the glyphs shown so far are handed to the device (ending and restarting
// the text object at the same line matrix), so that the next glyph it receives starts the line.
void start_line(fz_context* ctx, pdf_processor* proc, State* state) {
    state->ops.ET(ctx, proc);
    state->ops.BT(ctx, proc);
    const fz_matrix m = state->tos.tlm;
    state->ops.Tm(ctx, proc, m.a, m.b, m.c, m.d, m.e, m.f);
    reset_line(state);
}

// Notes a show operator of `glyphs` glyphs; `opens_with_offset` for a TJ whose first element is
// a number (the layout pen then adds the spacing before its first glyph too).
void note_show(fz_context* ctx, State* state, size_t glyphs, bool opens_with_offset) {
    if (glyphs == 0) return;
    const State::TextState& text = state->text;
    if (state->shown_in_line && !opens_with_offset && state->last_spacing != 0) {
        push_back_or_throw(ctx, state->show_starts, {state->glyphs_shown, state->last_spacing, double(text.size) * text.scale});
    }
    state->glyphs_shown += glyphs;
    state->last_spacing = double(text.char_space) * text.scale;
    state->shown_in_line = true;
}

// Where the pen stands within one show operator: the glyphs it notes refer to `show`.
struct PenCursor {
    uint32_t show = 0;
    double dxscale = 0;
    bool char_space = false;  // the next glyph is preceded by character spacing
    bool multibyte = false;
};

const FontInfo* current_font_info(State* state) {
    pdf_font_desc* font = state->text.font;
    if (font == nullptr || font->font == nullptr) return nullptr;
    auto it = state->fonts.find(font->font);
    return it != state->fonts.end() ? &it->second : nullptr;
}

// Notes the text state of a show operator for the pen; every glyph it shows refers to it.
PenCursor begin_pen_show(fz_context* ctx, State* state) {
    const State::TextState& text = state->text;
    const FontInfo* info = current_font_info(state);
    PenCursor cursor;
    cursor.multibyte = info != nullptr && info->multibyte;
    State::PenShow show;
    show.m = multiply(state->text_matrix, text.ctm);
    show.size = exact_of(text.size);
    show.scaling = exact_of(text.scale_percent) * 0.01;
    show.char_space = exact_of(text.char_space) * show.scaling;
    show.word_space = cursor.multibyte ? 0.0 : exact_of(text.word_space) * show.scaling;
    show.rise = exact_of(text.rise);
    show.dxscale = 0.001 * show.size * show.scaling;
    push_back_or_throw(ctx, state->pen_shows, show);
    cursor.show = static_cast<uint32_t>(state->pen_shows.size() - 1);
    cursor.dxscale = show.dxscale;
    return cursor;
}

void note_pen_glyph(fz_context* ctx, State* state, PenCursor& cursor, unsigned int code) {
    const auto end = static_cast<uint32_t>(state->pen_offsets.size());
    push_back_or_throw(ctx, state->pen_glyphs, {cursor.show, state->pen_pending, end, cursor.char_space,
                                     !cursor.multibyte && code == 32, code});
    state->pen_pending = end;
    cursor.char_space = true;
}

void note_pen_offset(fz_context* ctx, State* state, PenCursor& cursor, float offset) {
    push_back_or_throw(ctx, state->pen_offsets, exact_of(offset) * cursor.dxscale);
    cursor.char_space = true;
}

// The number of glyphs a string shows in the current font, each noted for the pen. Glyphs of
// codes that the font leaves without a character are noted by their place in the line (MuPDF
// draws them as defined ones).
size_t count_codes(fz_context* ctx, State* state, const char* str, size_t len, PenCursor& pen) {
    pdf_font_desc* font = state->text.font;
    if (font == nullptr || font->encoding == nullptr) {
        for (size_t k = 0; k < len; ++k) note_pen_glyph(ctx, state, pen, static_cast<unsigned char>(str[k]));
        return len;
    }
    const FontInfo* info = current_font_info(state);
    if (info != nullptr && info->unmapped.empty()) info = nullptr;
    auto* s = reinterpret_cast<unsigned char*>(const_cast<char*>(str));
    unsigned char* end = s + len;
    size_t n = 0;
    while (s < end) {
        unsigned int code = 0;
        const int used = pdf_decode_cmap(font->encoding, s, end, &code);
        s += used > 0 ? used : 1;
        note_pen_glyph(ctx, state, pen, code);
        if (info != nullptr && code < info->unmapped.size() && info->unmapped[code] != 0) {
            push_back_or_throw(ctx, state->unmapped_glyphs, state->glyphs_shown + n);
        }
        ++n;
    }
    return n;
}

void on_Tc(fz_context* ctx, pdf_processor* proc, float char_space) {
    State* state = state_in(ctx);
    state->ops.Tc(ctx, proc, char_space);
    state->text.char_space = char_space;
}
void on_Tz(fz_context* ctx, pdf_processor* proc, float scale) {
    State* state = state_in(ctx);
    state->ops.Tz(ctx, proc, scale);
    state->text.scale = scale / 100;
    state->text.scale_percent = scale;
}
void on_Tw(fz_context* ctx, pdf_processor* proc, float word_space) {
    State* state = state_in(ctx);
    state->ops.Tw(ctx, proc, word_space);
    state->text.word_space = word_space;
}
void on_Ts(fz_context* ctx, pdf_processor* proc, float rise) {
    State* state = state_in(ctx);
    state->ops.Ts(ctx, proc, rise);
    state->text.rise = rise;
}
void on_cm(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f) {
    State* state = state_in(ctx);
    state->ops.cm(ctx, proc, a, b, c, d, e, f);
    state->text.ctm = multiply(exact_of(fz_make_matrix(a, b, c, d, e, f)), state->text.ctm);
}
void on_Tf(fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
    State* state = state_in(ctx);
    state->ops.Tf(ctx, proc, name, font, size);
    if (font != nullptr && !state->register_font(name, font->font)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot record fonts");
    state->text.font = font;
    state->text.size = size;
}
void on_Tj(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    State* state = state_in(ctx);
    PenCursor pen = begin_pen_show(ctx, state);
    note_show(ctx, state, count_codes(ctx, state, str, len, pen), false);
    state->ops.Tj(ctx, proc, str, len);
}
void on_TJ(fz_context* ctx, pdf_processor* proc, pdf_obj* array) {
    State* state = state_in(ctx);
    size_t glyphs = 0;
    bool opens_with_offset = false;
    bool first = true;
    PenCursor pen = begin_pen_show(ctx, state);
    for (int i = 0, n = pdf_array_len(ctx, array); i < n; ++i) {
        pdf_obj* item = pdf_array_get(ctx, array, i);
        if (pdf_is_string(ctx, item)) {
            glyphs += count_codes(ctx, state, pdf_to_str_buf(ctx, item), pdf_to_str_len(ctx, item), pen);
        } else if (pdf_is_number(ctx, item)) {
            note_pen_offset(ctx, state, pen, pdf_to_real(ctx, item));
            if (first) opens_with_offset = true;
        }
        if (pdf_is_string(ctx, item) || pdf_is_number(ctx, item)) first = false;
    }
    note_show(ctx, state, glyphs, opens_with_offset);
    state->ops.TJ(ctx, proc, array);
}

void on_BT(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    state->ops.BT(ctx, proc);
    pdf_tos_set_matrix(&state->tos, 1, 0, 0, 1, 0, 0);
    state->text_matrix = PenMatrix{};
    reset_line(state);
}
void on_ET(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    state->ops.ET(ctx, proc);
    reset_line(state);
}
void on_q(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    // As the run bounds MuPDF's saved states: past the bound a q saves nothing, and its Q
    // restores nothing.
    if (state->unsaved_text == 0 && state->saved_text.size() < static_cast<size_t>(kMaxSavedStates))
        push_back_or_throw(ctx, state->saved_text, state->text);
    else
        ++state->unsaved_text;
    state->ops.q(ctx, proc);
}
void on_Q(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    state->ops.Q(ctx, proc);
    if (state->unsaved_text > 0) {
        --state->unsaved_text;
    } else if (!state->saved_text.empty()) {
        state->text = state->saved_text.back();
        state->saved_text.pop_back();
    }
}
void on_TL(fz_context* ctx, pdf_processor* proc, float leading) {
    State* state = state_in(ctx);
    state->ops.TL(ctx, proc, leading);
    state->text.leading = leading;
}
// The layout engine's text matrix moved by Td and TD, and by T* (its leading is -TL).
void move_text_matrix(State* state, double tx, double ty) {
    PenMatrix& m = state->text_matrix;
    m = {m.a, m.b, m.c, m.d, tx * m.a + ty * m.c + m.e, tx * m.b + ty * m.d + m.f};
}
void next_text_line(State* state) {
    PenMatrix& m = state->text_matrix;
    const double leading = -exact_of(state->text.leading);
    m = {m.a, m.b, m.c, m.d, leading * m.c + m.e, leading * m.d + m.f};
}

void on_Td(fz_context* ctx, pdf_processor* proc, float tx, float ty) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    state->ops.Td(ctx, proc, tx, ty);
    pdf_tos_translate(&state->tos, tx, ty);
    move_text_matrix(state, exact_of(tx), exact_of(ty));
}
void on_TD(fz_context* ctx, pdf_processor* proc, float tx, float ty) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    state->ops.TD(ctx, proc, tx, ty);
    state->text.leading = -ty;
    pdf_tos_translate(&state->tos, tx, ty);
    move_text_matrix(state, exact_of(tx), exact_of(ty));
}
void on_Tm(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    state->ops.Tm(ctx, proc, a, b, c, d, e, f);
    pdf_tos_set_matrix(&state->tos, a, b, c, d, e, f);
    state->text_matrix = exact_of(fz_make_matrix(a, b, c, d, e, f));
}
void on_Tstar(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    state->ops.Tstar(ctx, proc);
    pdf_tos_newline(&state->tos, state->text.leading);
    next_text_line(state);
}
void on_squote(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    pdf_tos_newline(&state->tos, state->text.leading);
    next_text_line(state);
    PenCursor pen = begin_pen_show(ctx, state);
    note_show(ctx, state, count_codes(ctx, state, str, len, pen), false);
    state->ops.squote(ctx, proc, str, len);
}
void on_dquote(fz_context* ctx, pdf_processor* proc, float aw, float ac, char* str, size_t len) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    pdf_tos_newline(&state->tos, state->text.leading);
    next_text_line(state);
    state->text.char_space = ac;
    state->text.word_space = aw;
    PenCursor pen = begin_pen_show(ctx, state);
    note_show(ctx, state, count_codes(ctx, state, str, len, pen), false);
    state->ops.dquote(ctx, proc, aw, ac, str, len);
}

void follow_text_lines(pdf_processor* proc, State* state) {
    State::TextOps& ops = state->ops;
    ops = {proc->op_BT, proc->op_ET, proc->op_q, proc->op_Q, proc->op_TL, proc->op_Td, proc->op_TD,
           proc->op_Tm, proc->op_Tstar, proc->op_squote, proc->op_dquote, proc->op_Tc, proc->op_Tz,
           proc->op_Tf, proc->op_Tj, proc->op_TJ, proc->op_Tw, proc->op_Ts, proc->op_cm};
    proc->op_Tw = on_Tw;
    proc->op_Ts = on_Ts;
    proc->op_cm = on_cm;
    proc->op_Tc = on_Tc;
    proc->op_Tz = on_Tz;
    proc->op_Tf = on_Tf;
    proc->op_Tj = on_Tj;
    proc->op_TJ = on_TJ;
    proc->op_BT = on_BT;
    proc->op_ET = on_ET;
    proc->op_q = on_q;
    proc->op_Q = on_Q;
    proc->op_TL = on_TL;
    proc->op_Td = on_Td;
    proc->op_TD = on_TD;
    proc->op_Tm = on_Tm;
    proc->op_Tstar = on_Tstar;
    proc->op_squote = on_squote;
    proc->op_dquote = on_dquote;
    pdf_tos_set_matrix(&state->tos, 1, 0, 0, 1, 0, 0);
    state->text = State::TextState{};
    state->text.ctm = state->page_ctm;
    state->text_matrix = PenMatrix{};
    state->saved_text.clear();
    state->unsaved_text = 0;
    reset_line(state);
}

// Form XObjects are figures: their content is marked, and their fonts are learnt first.
void on_do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* page_resources) {
    State* state = state_in(ctx);
    pdf_obj* resources = pdf_dict_get(ctx, form, PDF_NAME(Resources));
    // A form without resources uses those of the page (or form) drawing it.
    push_back_or_throw(ctx, state->resources, resources != nullptr ? resources : state->resources.back());
    state->figure_depth++;
    const pdf_text_object_state tos = state->tos;
    const State::TextState text = state->text;
    const PenMatrix text_matrix = state->text_matrix;
    const size_t saved = state->saved_text.size();
    const int unsaved = state->unsaved_text;
    fz_try(ctx) { state->original_do_form(ctx, proc, name, form, page_resources); }
    fz_always(ctx) {
        state->resources.pop_back();
        state->unsaved_text = unsaved;
        state->figure_depth--;
        state->tos = tos;
        state->text = text;
        state->text_matrix = text_matrix;
        while (state->saved_text.size() > saved) state->saved_text.pop_back();
        reset_line(state);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// Paths only: text is neither laid out nor shown. The fonts are still loaded by Tf and every
// operator still parses, so a damaged stream fails as it does with text.
void note_skipped(fz_context* ctx) { state_in(ctx)->text_skipped = true; }
void skip_Tj(fz_context* ctx, pdf_processor*, char*, size_t) { note_skipped(ctx); }
void skip_TJ(fz_context* ctx, pdf_processor*, pdf_obj*) { note_skipped(ctx); }
void skip_dquote(fz_context* ctx, pdf_processor*, float, float, char*, size_t) { note_skipped(ctx); }

}  // namespace

void follow_page_operators(pdf_processor* proc, State* state) {
    state->original_do_form = proc->op_Do_form;
    proc->op_Do_form = on_do_form;
    if (state->with_chars) {
        follow_text_lines(proc, state);
    } else {
        proc->op_Tj = skip_Tj;
        proc->op_squote = skip_Tj;
        proc->op_TJ = skip_TJ;
        proc->op_dquote = skip_dquote;
    }
}

}  // namespace zanth_tessel::formats::pdf
