// Hooks in front of four MuPDF functions that MuPDF calls from inside its own interpreter, where a
// caller has no say: making a run processor (for a page, its annotations, Type 3 glyphs),
// decoding an inline picture, loading a font and loading a stream whole. The library is linked
// with --wrap for each (CMakeLists.txt), so MuPDF's calls come here first and reach MuPDF's own
// function as __real_<name>. On a context that is not one of ours, or outside a PageRun, they
// pass straight through.
//
// These run inside MuPDF's fz_try frames and may be left by its longjmp: they hold no C++ object
// with a destructor across a MuPDF call, and no C++ exception leaves them.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "formats/pdf/context.hpp"
#include "formats/pdf/page_run.hpp"

#define ZT_HOOK extern "C" __attribute__((visibility("hidden")))

extern "C" {
pdf_processor* __real_pdf_new_run_processor(fz_context* ctx, fz_device* dev, fz_matrix ctm, const char* usage,
                                            pdf_gstate* gstate, fz_default_colorspaces* default_cs,
                                            fz_cookie* cookie);
fz_image* __real_pdf_load_inline_image(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict,
                                       fz_stream* file);
pdf_font_desc* __real_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict);
fz_buffer* __real_pdf_load_stream(fz_context* ctx, pdf_obj* ref);
}

namespace zanth_tessel::formats::pdf {
namespace {

PageRun* current_page_run(fz_context* ctx) {
    Context* context = Context::of(ctx);
    return context != nullptr ? context->page_run() : nullptr;
}

void counted_do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* resources) {
    PageRun* run = current_page_run(ctx);
    if (run != nullptr && !run->allow_form()) return;
    Context::of(ctx)->run_do_form(ctx, proc, name, form, resources);
}

void checked_inline_image(fz_context* ctx, pdf_processor* proc, fz_image* image, const char* colorspace) {
    PageRun* run = current_page_run(ctx);
    if (run != nullptr && run->is_skipped_picture(image)) return;
    Context::of(ctx)->run_inline_image(ctx, proc, image, colorspace);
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

// Reads past an inline picture's data without keeping it: at most the bytes its claimed size
// decodes to, as MuPDF's own decoding would read, so that the interpreter finds its EI after it.
void skip_inline_data(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict, fz_stream* file,
                      int width, int height) {
    const bool mask = pdf_to_bool(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(ImageMask), PDF_NAME(IM)));
    const int bpc = mask ? 1 : std::max(1, pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(BitsPerComponent),
                                                                         PDF_NAME(BPC))));
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * inline_components(ctx, rdb, dict) * bpc + 7) / 8;
    const std::uint64_t length = stride * static_cast<std::uint64_t>(height);
    fz_stream* data = pdf_open_inline_stream(ctx, doc, dict, static_cast<int>(std::min<std::uint64_t>(length, INT_MAX)),
                                             file, nullptr);
    fz_try(ctx) { fz_skip(ctx, data, static_cast<size_t>(length)); }
    fz_always(ctx) { fz_drop_stream(ctx, data); }
    fz_catch(ctx) { fz_rethrow(ctx); }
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

// Whether the font program in `ref` inflates to more than kMaxFontProgramBytes.
bool over_font_cap(fz_context* ctx, pdf_obj* ref) {
    fz_stream* program = nullptr;
    size_t length = 0;
    fz_var(program);
    fz_var(length);
    fz_try(ctx) {
        program = pdf_open_stream(ctx, ref);
        length = fz_skip(ctx, program, static_cast<size_t>(kMaxFontProgramBytes) + 1);
    }
    fz_always(ctx) { fz_drop_stream(ctx, program); }
    fz_catch(ctx) { length = 0; }  // MuPDF meets the damage itself when it loads the font
    return length > static_cast<size_t>(kMaxFontProgramBytes);
}

// Records the verdict on one font program; true when it is new and over the cap.
bool record_font_program(Context& context, int number, bool over) noexcept {
    try {
        return context.font_programs().emplace(number, over).second && over;
    } catch (...) {
        return false;
    }
}

bool refused_font_program(Context& context, int number) noexcept {
    const auto& known = context.font_programs();
    const auto it = known.find(number);
    return it != known.end() && it->second;
}

void note_refused_font(PageRun* run, const char* name) noexcept {
    if (run == nullptr) return;
    try {
        run->note("has an embedded font '" + std::string(name) + "' whose program inflates to more than " +
                  std::to_string(kMaxFontProgramBytes) + " bytes; its text is drawn in a stand-in font");
    } catch (...) {
    }
}

// Measures the embedded programs of `font` (and of a composite font's descendant) that were not
// measured before.
void measure_font_programs(fz_context* ctx, Context& context, pdf_obj* font) {
    pdf_obj* fonts[2] = {font, pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0)};
    for (pdf_obj* f : fonts) {
        pdf_obj* descriptor = pdf_dict_get(ctx, f, PDF_NAME(FontDescriptor));
        if (descriptor == nullptr) continue;
        for (pdf_obj* key : {PDF_NAME(FontFile), PDF_NAME(FontFile2), PDF_NAME(FontFile3)}) {
            pdf_obj* ref = pdf_dict_get(ctx, descriptor, key);
            if (!pdf_is_stream(ctx, ref)) continue;
            const int number = pdf_to_num(ctx, ref);
            if (context.font_programs().count(number) != 0) continue;
            if (record_font_program(context, number, over_font_cap(ctx, ref)))
                note_refused_font(context.page_run(), pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont))));
        }
    }
}

}  // namespace
}  // namespace zanth_tessel::formats::pdf

using zanth_tessel::formats::pdf::Context;

ZT_HOOK pdf_processor* __wrap_pdf_new_run_processor(fz_context* ctx, fz_device* dev, fz_matrix ctm,
                                                   const char* usage, pdf_gstate* gstate,
                                                   fz_default_colorspaces* default_cs, fz_cookie* cookie) {
    pdf_processor* proc = __real_pdf_new_run_processor(ctx, dev, ctm, usage, gstate, default_cs, cookie);
    Context* context = Context::of(ctx);
    if (context != nullptr) {
        context->run_do_form = proc->op_Do_form;
        context->run_inline_image = proc->op_BI;
        proc->op_Do_form = zanth_tessel::formats::pdf::counted_do_form;
        proc->op_BI = zanth_tessel::formats::pdf::checked_inline_image;
    }
    return proc;
}

ZT_HOOK fz_image* __wrap_pdf_load_inline_image(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict,
                                               fz_stream* file) {
    using namespace zanth_tessel::formats::pdf;
    PageRun* run = current_page_run(ctx);
    if (run == nullptr) return __real_pdf_load_inline_image(ctx, doc, rdb, dict, file);
    const int width = pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Width), PDF_NAME(W)));
    const int height = pdf_to_int(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Height), PDF_NAME(H)));
    // A picture without a size fails in MuPDF as it always did.
    if (width <= 0 || height <= 0 || run->allow_inline_picture(static_cast<double>(width) * height))
        return __real_pdf_load_inline_image(ctx, doc, rdb, dict, file);
    skip_inline_data(ctx, doc, rdb, dict, file, width, height);
    fz_image* placeholder = placeholder_picture(ctx);
    note_skipped_picture(*run, placeholder, width, height);
    return placeholder;
}

ZT_HOOK pdf_font_desc* __wrap_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict) {
    Context* context = Context::of(ctx);
    if (context != nullptr) zanth_tessel::formats::pdf::measure_font_programs(ctx, *context, dict);
    return __real_pdf_load_font(ctx, doc, rdb, dict);
}

ZT_HOOK fz_buffer* __wrap_pdf_load_stream(fz_context* ctx, pdf_obj* ref) {
    Context* context = Context::of(ctx);
    if (context != nullptr && zanth_tessel::formats::pdf::refused_font_program(*context, pdf_to_num(ctx, ref)))
        fz_throw(ctx, FZ_ERROR_GENERIC, "the font program inflates to more than %lld bytes",
                 static_cast<long long>(zanth_tessel::formats::pdf::kMaxFontProgramBytes));
    return __real_pdf_load_stream(ctx, ref);
}
