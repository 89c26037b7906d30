// Hooks in front of the MuPDF functions that MuPDF calls from inside its own interpreter, where a
// caller has no say: making a run processor (for a page, its annotations, Type 3 glyphs), running
// a content stream (a page's, a form's, a soft mask's, a pattern cell's, a glyph's), decoding an
// inline picture, loading a picture XObject, loading a font and loading a stream whole. The library is linked with --wrap
// for each (CMakeLists.txt), so MuPDF's calls come here first and reach MuPDF's own function as
// __real_<name>. A run processor's operators are replaced by counting ones that call MuPDF's own
// (kept on the Context). On a context that is not one of ours, or outside a PageRun, they pass
// straight through.
//
// These run inside MuPDF's fz_try frames and may be left by its longjmp: they hold no C++ object
// with a destructor across a MuPDF call, and no C++ exception leaves them.
#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <type_traits>

#include "formats/pdf/context.hpp"
#include "formats/pdf/page_run.hpp"
#include "formats/pdf/stream_length.hpp"

#define ZT_HOOK extern "C" __attribute__((visibility("hidden")))

extern "C" {
pdf_processor* __real_pdf_new_run_processor(fz_context* ctx, fz_device* dev, fz_matrix ctm, const char* usage,
                                            pdf_gstate* gstate, fz_default_colorspaces* default_cs,
                                            fz_cookie* cookie);
fz_image* __real_pdf_load_inline_image(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict,
                                       fz_stream* file);
pdf_font_desc* __real_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict);
fz_buffer* __real_pdf_load_stream(fz_context* ctx, pdf_obj* ref);
fz_image* __real_pdf_load_image(fz_context* ctx, pdf_document* doc, pdf_obj* obj);
pdf_cmap* __real_pdf_load_embedded_cmap(fz_context* ctx, pdf_document* doc, pdf_obj* ref);
void __real_pdf_process_contents(fz_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_obj* obj, pdf_obj* res,
                                 fz_cookie* cookie);
void __real_pdf_process_glyph(fz_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_obj* resources,
                              fz_buffer* contents);
}

namespace zanth_tessel::formats::pdf {
namespace {

PageRun* current_page_run(fz_context* ctx) {
    Context* context = Context::of(ctx);
    return context != nullptr ? context->page_run() : nullptr;
}

template <auto A, auto B>
constexpr bool same_operator() {
    if constexpr (std::is_same_v<decltype(A), decltype(B)>)
        return A == B;
    else
        return false;
}

template <auto Member, auto... Operators>
constexpr bool one_of() {
    return (same_operator<Member, Operators>() || ...);
}

// What one operator costs: one, and a text show one more per byte it shows.
template <auto Member, class... A>
std::int64_t operator_cost(fz_context* ctx, A... a) {
    const std::tuple<A...> args(a...);
    if constexpr (one_of<Member, &pdf_processor::op_Tj, &pdf_processor::op_squote>()) {
        return 1 + static_cast<std::int64_t>(std::get<1>(args));
    } else if constexpr (one_of<Member, &pdf_processor::op_dquote>()) {
        return 1 + static_cast<std::int64_t>(std::get<3>(args));
    } else if constexpr (one_of<Member, &pdf_processor::op_TJ>()) {
        pdf_obj* array = std::get<0>(args);
        const int n = pdf_array_len(ctx, array);
        std::int64_t cost = 1 + n;
        for (int i = 0; i < n; ++i) cost += pdf_to_str_len(ctx, pdf_array_get(ctx, array, i));
        return cost;
    } else {
        return 1;
    }
}

// The operators left out once a page is over its budget: those that draw, or build what is drawn.
// The others (graphics and text state, marked content, the ends of a Type 3 glyph) go on, so that
// MuPDF's saved states and groups still pair up.
template <auto Member>
constexpr bool draws() {
    using P = pdf_processor;
    return one_of<Member, &P::op_S, &P::op_s, &P::op_F, &P::op_f, &P::op_fstar, &P::op_B, &P::op_Bstar, &P::op_b,
                  &P::op_bstar, &P::op_n, &P::op_W, &P::op_Wstar, &P::op_h, &P::op_m, &P::op_l, &P::op_v, &P::op_y,
                  &P::op_c, &P::op_re, &P::op_Tj, &P::op_TJ, &P::op_squote, &P::op_dquote, &P::op_sh,
                  &P::op_Do_image, &P::op_Do_form, &P::op_BI>();
}

template <auto Member>
constexpr bool shows_text() {
    using P = pdf_processor;
    return one_of<Member, &P::op_Tj, &P::op_TJ, &P::op_squote, &P::op_dquote>();
}

template <class Operator>
struct Counted;

template <class... A>
struct Counted<void (*pdf_processor::*)(fz_context*, pdf_processor*, A...)> {
    template <auto Member>
    static void call(fz_context* ctx, pdf_processor* proc, A... a) {
        Context* context = Context::of(ctx);
        PageRun* run = context->page_run();
        if constexpr (one_of<Member, &pdf_processor::op_BI>()) {
            // A picture left undecoded is drawn as nothing.
            if (run != nullptr && run->take_skipped_picture(std::get<0>(std::tie(a...)))) return;
        } else if constexpr (one_of<Member, &pdf_processor::op_Do_image>()) {
            if (run != nullptr && run->take_skipped_picture(std::get<1>(std::tie(a...)))) return;
        }
        if (run != nullptr && !run->allow_operations(operator_cost<Member>(ctx, a...))) {
            // MuPDF runs a Type 3 glyph without a cookie: over the budget, the glyph ends here.
            if (run->glyph_depth > 0) fz_throw(ctx, FZ_ERROR_ABORT, "the page is over its budget of operations");
            // Past the budget only text is shown, for a while.
            const bool room = run->allow_past_budget(operator_cost<Member>(ctx, a...));
            if (draws<Member>() && (!room || !shows_text<Member>())) return;
        }
        if constexpr (one_of<Member, &pdf_processor::op_q>()) {
            if (run != nullptr && !run->save_state(proc)) return;
        } else if constexpr (one_of<Member, &pdf_processor::op_Q>()) {
            if (run != nullptr && !run->restore_state(proc)) return;
        }
        (context->run_operators().*Member)(ctx, proc, a...);
    }
};

template <auto Member>
void count(pdf_processor* proc) {
    if (proc->*Member != nullptr) proc->*Member = &Counted<decltype(Member)>::template call<Member>;
}

// Puts the counting operators in front of every operator of `proc`.
void count_operators(pdf_processor* proc) {
    using P = pdf_processor;
    count<&P::op_w>(proc), count<&P::op_j>(proc), count<&P::op_J>(proc), count<&P::op_M>(proc);
    count<&P::op_d>(proc), count<&P::op_ri>(proc), count<&P::op_i>(proc);
    count<&P::op_gs_begin>(proc), count<&P::op_gs_BM>(proc), count<&P::op_gs_ca>(proc), count<&P::op_gs_CA>(proc);
    count<&P::op_gs_SMask>(proc), count<&P::op_gs_end>(proc);
    count<&P::op_q>(proc), count<&P::op_Q>(proc), count<&P::op_cm>(proc);
    count<&P::op_m>(proc), count<&P::op_l>(proc), count<&P::op_c>(proc), count<&P::op_v>(proc);
    count<&P::op_y>(proc), count<&P::op_h>(proc), count<&P::op_re>(proc);
    count<&P::op_S>(proc), count<&P::op_s>(proc), count<&P::op_F>(proc), count<&P::op_f>(proc);
    count<&P::op_fstar>(proc), count<&P::op_B>(proc), count<&P::op_Bstar>(proc), count<&P::op_b>(proc);
    count<&P::op_bstar>(proc), count<&P::op_n>(proc), count<&P::op_W>(proc), count<&P::op_Wstar>(proc);
    count<&P::op_BT>(proc), count<&P::op_ET>(proc);
    count<&P::op_Tc>(proc), count<&P::op_Tw>(proc), count<&P::op_Tz>(proc), count<&P::op_TL>(proc);
    count<&P::op_Tf>(proc), count<&P::op_Tr>(proc), count<&P::op_Ts>(proc);
    count<&P::op_Td>(proc), count<&P::op_TD>(proc), count<&P::op_Tm>(proc), count<&P::op_Tstar>(proc);
    count<&P::op_TJ>(proc), count<&P::op_Tj>(proc), count<&P::op_squote>(proc), count<&P::op_dquote>(proc);
    count<&P::op_d0>(proc), count<&P::op_d1>(proc);
    count<&P::op_CS>(proc), count<&P::op_cs>(proc), count<&P::op_SC_pattern>(proc), count<&P::op_sc_pattern>(proc);
    count<&P::op_SC_shade>(proc), count<&P::op_sc_shade>(proc), count<&P::op_SC_color>(proc);
    count<&P::op_sc_color>(proc);
    count<&P::op_G>(proc), count<&P::op_g>(proc), count<&P::op_RG>(proc), count<&P::op_rg>(proc);
    count<&P::op_K>(proc), count<&P::op_k>(proc);
    count<&P::op_BI>(proc), count<&P::op_sh>(proc), count<&P::op_Do_image>(proc), count<&P::op_Do_form>(proc);
    count<&P::op_MP>(proc), count<&P::op_DP>(proc), count<&P::op_BMC>(proc), count<&P::op_BDC>(proc);
    count<&P::op_EMC>(proc), count<&P::op_BX>(proc), count<&P::op_EX>(proc);
    count<&P::op_gs_OP>(proc), count<&P::op_gs_op>(proc), count<&P::op_gs_OPM>(proc);
    count<&P::op_gs_UseBlackPtComp>(proc);
}

// Whether a content stream may run on `ctx`: it costs kRunOperations besides its operators, a
// transparency group's (a soft mask's among them) kGroupRunOperations, since a drawing device
// composes a picture of the group's area for it. Its raw bytes widen the page's budget first.
// (MuPDF's header and its callers disagree on which of the two objects is the stream.)
bool allow_run(fz_context* ctx, pdf_obj* first, pdf_obj* second) {
    Context* context = Context::of(ctx);
    PageRun* run = context != nullptr ? context->page_run() : nullptr;
    if (run == nullptr) return true;
    run->add_content(first);
    run->add_content(second);
    const bool group = (pdf_is_stream(ctx, first) && pdf_dict_get(ctx, first, PDF_NAME(Group)) != nullptr) ||
                       (pdf_is_stream(ctx, second) && pdf_dict_get(ctx, second, PDF_NAME(Group)) != nullptr);
    return run->allow_operations(group ? kGroupRunOperations : kRunOperations);
}

// The components of an inline picture's samples, as its colour space gives them (3 when unknown).
int inline_components(fz_context* ctx, pdf_obj* rdb, pdf_obj* dict) {
    if (pdf_to_bool(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(ImageMask), PDF_NAME(IM)))) return 1;
    pdf_obj* space = pdf_dict_geta(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(CS));
    if (space == nullptr) return 3;
    int n = 3;
    fz_colorspace* loaded = nullptr;
    fz_var(n);
    fz_var(loaded);
    fz_try(ctx) {
        if (pdf_is_name(ctx, space)) {
            pdf_obj* named = pdf_dict_get(ctx, pdf_dict_get(ctx, rdb, PDF_NAME(ColorSpace)), space);
            if (named != nullptr) space = named;
        }
        loaded = pdf_load_colorspace(ctx, space);
        n = fz_colorspace_n(ctx, loaded);
    }
    fz_always(ctx) { fz_drop_colorspace(ctx, loaded); }
    fz_catch(ctx) { n = 3; }
    return n;
}

bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

// Whether the content stream, read `length` bytes on, holds "EI" after white space, among the
// bytes it has read ahead without passing them on.
bool ends_at(fz_context* ctx, fz_stream* file, size_t length) {
    const size_t ahead = fz_available(ctx, file, length + 64);
    const unsigned char* p = file->rp;
    size_t at = length;
    if (at > ahead) return false;
    while (at < ahead && is_white(p[at])) ++at;
    return at + 1 < ahead && p[at] == 'E' && p[at + 1] == 'I' && (at + 2 == ahead || is_white(p[at + 2]));
}

// Reads past an inline picture's data without decoding it. With its raw length given (/L) and
// EI after that many bytes, or no filter to undo (the raw data is as long as its claimed
// size), those bytes are skipped; filtered data of unknown length, or of a /L that EI does not
// follow, is left to the interpreter, which looks for the EI after it. Inflating the data only
// to throw it away would let a few kilobytes cost gigabytes of work.
void skip_inline_data(fz_context* ctx, pdf_obj* rdb, pdf_obj* dict, fz_stream* file, int width, int height) {
    const int raw_length = pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Length), PDF_NAME(L)));
    if (raw_length > 0 && ends_at(ctx, file, static_cast<size_t>(raw_length))) {
        fz_skip(ctx, file, static_cast<size_t>(raw_length));
        return;
    }
    if (pdf_dict_geta(ctx, dict, PDF_NAME(Filter), PDF_NAME(F)) != nullptr) return;
    const bool mask = pdf_to_bool(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(ImageMask), PDF_NAME(IM)));
    const int bpc = mask ? 1 : std::clamp(pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(BitsPerComponent),
                                                                         PDF_NAME(BPC))), 1, 16);
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * inline_components(ctx, rdb, dict) * bpc + 7) / 8;
    fz_skip(ctx, file, static_cast<size_t>(stride * static_cast<std::uint64_t>(height)));
}

// What the interpreter is handed for a picture left undecoded; the run processor draws nothing
// for it.
fz_image* placeholder_picture(fz_context* ctx) {
    fz_pixmap* pixel = fz_new_pixmap(ctx, fz_device_gray(ctx), 1, 1, nullptr, 0);
    fz_image* image = nullptr;
    fz_var(image);
    fz_try(ctx) {
        fz_clear_pixmap_with_value(ctx, pixel, 0xFF);
        image = fz_new_image_from_pixmap(ctx, pixel, nullptr);
    }
    fz_always(ctx) { fz_drop_pixmap(ctx, pixel); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return image;
}

void note_skipped_picture(PageRun& run, fz_image* placeholder, int width, int height) noexcept {
    try {
        run.skip_inline_picture(placeholder, width, height);
    } catch (...) {
    }
}

void note_undecodable_picture(PageRun& run, fz_image* placeholder, const char* why) noexcept {
    try {
        run.skip_undecodable_picture(placeholder, why);
    } catch (...) {
    }
}

// The bytes the font program in `ref` inflates to, counted up to one more than `limit`.
std::int64_t inflated_font_bytes(fz_context* ctx, pdf_obj* ref, std::int64_t limit) {
    return decoded_stream_bytes(ctx, ref, limit + 1);
}

// Records the size of one font program; true when it is new and over the cap.
bool record_font_program(Context& context, int number, std::int64_t bytes) noexcept {
    try {
        return context.font_programs().emplace(number, bytes).second && bytes > kMaxFontProgramBytes;
    } catch (...) {
        return false;
    }
}

bool refused_font_program(Context& context, int number) noexcept {
    const auto& known = context.font_programs();
    const auto it = known.find(number);
    return it != known.end() && (it->second > kMaxFontProgramBytes || context.refuse_font_programs);
}

void note_font(PageRun* run, const char* name, bool over_cap) noexcept {
    if (run == nullptr) return;
    try {
        const std::string why =
            over_cap ? "inflates to more than " + std::to_string(kMaxFontProgramBytes) + " bytes"
                     : "would take the inflated font programs of the document past " +
                           std::to_string(kMaxDocumentFontBytes) + " bytes";
        run->note("has an embedded font '" + std::string(name) + "' whose program " + why +
                  "; its text is drawn in a stand-in font");
    } catch (...) {
    }
}

// The embedded font programs of `font` and of a composite font's descendant.
int font_program_refs(fz_context* ctx, pdf_obj* font, pdf_obj* (&refs)[6]) {
    pdf_obj* fonts[2] = {font, pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0)};
    int n = 0;
    for (pdf_obj* f : fonts) {
        pdf_obj* descriptor = pdf_dict_get(ctx, f, PDF_NAME(FontDescriptor));
        if (descriptor == nullptr) continue;
        for (pdf_obj* key : {PDF_NAME(FontFile), PDF_NAME(FontFile2), PDF_NAME(FontFile3)}) {
            pdf_obj* ref = pdf_dict_get(ctx, descriptor, key);
            if (pdf_is_stream(ctx, ref)) refs[n++] = ref;
        }
    }
    return n;
}

// Measures the embedded programs of `font` that were not measured before, and charges what
// they inflate to to the document the first time this font dictionary is loaded. Returns true
// when the document has no room left for them: MuPDF then loads the font without them. A
// program is inflated no further than the room left shows it does not fit (its size is then
// known only to be over that room, which never grows).
bool check_font_programs(fz_context* ctx, Context& context, pdf_obj* font) {
    const char* name = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
    pdf_obj* refs[6];
    const int n = font_program_refs(ctx, font, refs);
    std::int64_t bytes = 0;
    for (int i = 0; i < n; ++i) {
        const int number = pdf_to_num(ctx, refs[i]);
        const auto known = context.font_programs().find(number);
        std::int64_t size = known != context.font_programs().end() ? known->second : -1;
        if (size < 0) {
            const std::int64_t room = std::max<std::int64_t>(0, kMaxDocumentFontBytes - context.font_bytes - bytes);
            size = inflated_font_bytes(ctx, refs[i], std::min(kMaxFontProgramBytes, room));
            if (record_font_program(context, number, size))
                note_font(context.page_run(), name, true);
        }
        if (size <= kMaxFontProgramBytes) bytes += size;
    }
    if (bytes == 0) return false;
    // MuPDF keeps one loaded font per dictionary, each with its own copy of the program.
    const pdf_obj* key = pdf_resolve_indirect(ctx, font);
    const auto charged = context.charged_fonts().find(key);
    if (charged != context.charged_fonts().end()) return charged->second;
    const bool refused = bytes > kMaxDocumentFontBytes - context.font_bytes;
    try {
        context.charged_fonts().emplace(key, refused);
    } catch (...) {
        return false;
    }
    if (!refused) {
        context.font_bytes += bytes;
    } else if (!context.font_bytes_noted) {
        context.font_bytes_noted = true;
        note_font(context.page_run(), name, false);
    }
    return refused;
}

}  // namespace
}  // namespace zanth_tessel::formats::pdf

using zanth_tessel::formats::pdf::Context;

ZT_HOOK pdf_processor* __wrap_pdf_new_run_processor(fz_context* ctx, fz_device* dev, fz_matrix ctm,
                                                   const char* usage, pdf_gstate* gstate,
                                                   fz_default_colorspaces* default_cs, fz_cookie* cookie) {
    zanth_tessel::formats::pdf::PageRun* run = zanth_tessel::formats::pdf::current_page_run(ctx);
    // The processor runs forms and pattern cells with its cookie: one the run can abort.
    if (run != nullptr && cookie == nullptr) cookie = run->cookie();
    pdf_processor* proc = __real_pdf_new_run_processor(ctx, dev, ctm, usage, gstate, default_cs, cookie);
    Context* context = Context::of(ctx);
    if (context != nullptr) {
        context->run_operators() = *proc;
        zanth_tessel::formats::pdf::count_operators(proc);
    }
    if (run != nullptr) run->forget_processor(proc);
    return proc;
}

ZT_HOOK void __wrap_pdf_process_contents(fz_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_obj* obj,
                                         pdf_obj* res, fz_cookie* cookie) {
    using namespace zanth_tessel::formats::pdf;
    if (!allow_run(ctx, obj, res)) return;
    PageRun* run = current_page_run(ctx);
    if (run == nullptr) return __real_pdf_process_contents(ctx, proc, doc, obj, res, cookie);
    // The stream stops at the next operator once the page is over its budget.
    fz_cookie* const checked = cookie != nullptr ? cookie : run->cookie();
    fz_cookie* const watched = run->watch_cookie(checked);
    const std::pair<int, int> states = run->saved_states(proc);
    fz_var(cookie);
    fz_try(ctx) { __real_pdf_process_contents(ctx, proc, doc, obj, res, checked); }
    fz_always(ctx) {
        run->watch_cookie(watched);
        run->put_back_saved_states(proc, states);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

ZT_HOOK void __wrap_pdf_process_glyph(fz_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_obj* resources,
                                      fz_buffer* contents) {
    using namespace zanth_tessel::formats::pdf;
    if (!allow_run(ctx, nullptr, nullptr)) return;
    PageRun* run = current_page_run(ctx);
    if (run == nullptr) return __real_pdf_process_glyph(ctx, proc, doc, resources, contents);
    ++run->glyph_depth;
    fz_try(ctx) { __real_pdf_process_glyph(ctx, proc, doc, resources, contents); }
    fz_always(ctx) { --run->glyph_depth; }
    fz_catch(ctx) {
        // The glyph ended at the budget (see Counted): it keeps what it drew, and no error
        // reaches whoever draws it.
        if (fz_caught(ctx) != FZ_ERROR_ABORT || !run->over_budget()) fz_rethrow(ctx);
    }
}

ZT_HOOK fz_image* __wrap_pdf_load_inline_image(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict,
                                               fz_stream* file) {
    using namespace zanth_tessel::formats::pdf;
    PageRun* run = current_page_run(ctx);
    if (run == nullptr) return __real_pdf_load_inline_image(ctx, doc, rdb, dict, file);
    const int width = pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Width), PDF_NAME(W)));
    const int height = pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Height), PDF_NAME(H)));
    const bool counted = run->allow_picture();
    // A picture without a size fails in MuPDF as it always did.
    if (counted && (width <= 0 || height <= 0 || run->allow_inline_picture(static_cast<double>(width) * height)))
        return __real_pdf_load_inline_image(ctx, doc, rdb, dict, file);
    skip_inline_data(ctx, rdb, dict, file, width, height);
    fz_image* placeholder = placeholder_picture(ctx);
    if (counted) note_skipped_picture(*run, placeholder, width, height);
    else run->skip_picture(placeholder);
    return placeholder;
}

// A picture XObject MuPDF cannot load (a JPEG 2000 or CCITT header claiming billions of pixels, a
// damaged scan) would end the page there, losing what the page draws after it and, in a text
// reading, what it drew before: within a run it is left out instead, and the page goes on.
ZT_HOOK fz_image* __wrap_pdf_load_image(fz_context* ctx, pdf_document* doc, pdf_obj* obj) {
    using namespace zanth_tessel::formats::pdf;
    PageRun* run = current_page_run(ctx);
    if (run == nullptr) return __real_pdf_load_image(ctx, doc, obj);
    if (!run->allow_picture()) {
        fz_image* placeholder = placeholder_picture(ctx);
        run->skip_picture(placeholder);
        return placeholder;
    }
    fz_image* image = nullptr;
    char why[256] = "";
    fz_var(image);
    fz_try(ctx) { image = __real_pdf_load_image(ctx, doc, obj); }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_ABORT || fz_caught(ctx) == FZ_ERROR_TRYLATER) fz_rethrow(ctx);
        fz_strlcpy(why, fz_caught_message(ctx), sizeof why);
        image = nullptr;
    }
    if (image != nullptr) return image;
    fz_image* placeholder = placeholder_picture(ctx);
    note_undecodable_picture(*run, placeholder, why);
    return placeholder;
}

ZT_HOOK pdf_font_desc* __wrap_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict) {
    Context* context = Context::of(ctx);
    if (context == nullptr) return __real_pdf_load_font(ctx, doc, rdb, dict);
    const bool refuse = zanth_tessel::formats::pdf::check_font_programs(ctx, *context, dict);
    const bool outer = context->refuse_font_programs;
    context->refuse_font_programs = refuse;
    pdf_font_desc* font = nullptr;
    fz_var(font);
    fz_try(ctx) { font = __real_pdf_load_font(ctx, doc, rdb, dict); }
    fz_always(ctx) { context->refuse_font_programs = outer; }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return font;
}

ZT_HOOK fz_buffer* __wrap_pdf_load_stream(fz_context* ctx, pdf_obj* ref) {
    Context* context = Context::of(ctx);
    if (context != nullptr && zanth_tessel::formats::pdf::refused_font_program(*context, pdf_to_num(ctx, ref)))
        fz_throw(ctx, FZ_ERROR_GENERIC, "no room for the font program");
    return __real_pdf_load_stream(ctx, ref);
}

ZT_HOOK pdf_cmap* __wrap_pdf_load_embedded_cmap(fz_context* ctx, pdf_document* doc, pdf_obj* ref) {
    using namespace zanth_tessel::formats::pdf;
    PageRun* run = current_page_run(ctx);
    // Past the budget the font gets an empty CMap (not kept in MuPDF's store), so that no error
    // reaches the interpreter; the page stops at its next operator.
    if (run != nullptr && !run->allow_cmap(ref)) return pdf_new_cmap(ctx);
    return __real_pdf_load_embedded_cmap(ctx, doc, ref);
}
