#include "formats/pdf/shading_load.hpp"

#include <algorithm>
#include <cmath>

#include "formats/pdf/context.hpp"
#include "formats/pdf/page_run.hpp"
#include "formats/pdf/stream_length.hpp"

#define ZT_HOOK extern "C" __attribute__((visibility("hidden")))

extern "C" {
fz_shade* __real_pdf_load_shading(fz_context* ctx, pdf_document* doc, pdf_obj* obj);
}

namespace zanth_tessel::formats::pdf {
namespace {

// Programs and sample tables are measured up to this many bytes: one that long is far over any
// page's budget already.
constexpr std::int64_t kMeasuredFunctionBytes = std::int64_t{1} << 20;
// What one evaluation of an exponential, sampled or stitching function costs besides its parts.
constexpr double kPlainFunctionBytes = 16;
// Functions looked at for one shading (a stitching function's parts, and theirs).
constexpr int kMeasuredFunctions = 1024;
// MuPDF's samples: along the parameter of an axial, radial or mesh shading's function, and on
// the grid of a function-based one.
constexpr double kLineSamples = 256;
constexpr double kGridSamples = 64 * 64;

// The bytes `stream` decodes to, up to kMeasuredFunctionBytes.
std::int64_t decoded_bytes(fz_context* ctx, pdf_obj* stream) {
    return decoded_stream_bytes(ctx, stream, kMeasuredFunctionBytes);
}

struct FunctionCost {
    double per_sample = 0;  // bytes of program evaluated for each sample
    double load = 0;        // bytes decoded once
    int seen = 0;
};

void add_function(fz_context* ctx, pdf_obj* fn, int depth, FunctionCost& cost) {
    if (fn == nullptr) return;
    if (++cost.seen > kMeasuredFunctions || depth > 16) {
        cost.per_sample += static_cast<double>(kMeasuredFunctionBytes);
        return;
    }
    if (pdf_is_array(ctx, fn)) {  // one function per colour component
        const int n = pdf_array_len(ctx, fn);
        for (int i = 0; i < n && cost.seen <= kMeasuredFunctions; ++i)
            add_function(ctx, pdf_array_get(ctx, fn, i), depth + 1, cost);
        return;
    }
    switch (pdf_dict_get_int(ctx, fn, PDF_NAME(FunctionType))) {
    case 4: {  // a calculator program, run for each sample
        const double bytes = static_cast<double>(pdf_is_stream(ctx, fn) ? decoded_bytes(ctx, fn) : 0);
        cost.per_sample += bytes;
        cost.load += bytes;
        break;
    }
    case 0:  // a table, read once and interpolated
        cost.per_sample += kPlainFunctionBytes;
        if (pdf_is_stream(ctx, fn)) cost.load += static_cast<double>(decoded_bytes(ctx, fn));
        break;
    case 3: {
        cost.per_sample += kPlainFunctionBytes;
        pdf_obj* parts = pdf_dict_get(ctx, fn, PDF_NAME(Functions));
        const int n = pdf_array_len(ctx, parts);
        for (int i = 0; i < n && cost.seen <= kMeasuredFunctions; ++i)
            add_function(ctx, pdf_array_get(ctx, parts, i), depth + 1, cost);
        break;
    }
    default:
        cost.per_sample += kPlainFunctionBytes;
    }
}

}  // namespace

std::int64_t shading_load_operations(fz_context* ctx, pdf_obj* obj) {
    pdf_obj* shading = obj;
    if (pdf_dict_get_int(ctx, obj, PDF_NAME(PatternType)) == 2) shading = pdf_dict_get(ctx, obj, PDF_NAME(Shading));
    FunctionCost cost;
    add_function(ctx, pdf_dict_get(ctx, shading, PDF_NAME(Function)), 0, cost);
    const double samples = pdf_dict_get_int(ctx, shading, PDF_NAME(ShadingType)) == 1 ? kGridSamples : kLineSamples;
    const double operations = 1 + (samples * cost.per_sample + cost.load) / kFunctionBytesPerOperation;
    return static_cast<std::int64_t>(std::min(operations, 1e15));
}

namespace {

// A plain grey axial shading, drawn by nothing: what a page over its budget is handed in place
// of a shading it has no room to load (its operators draw nothing more). An error instead would
// count as damage to the page.
fz_shade* stand_in_shading(fz_context* ctx, pdf_document* doc) {
    pdf_obj* dict = nullptr;
    fz_shade* shade = nullptr;
    fz_var(dict);
    fz_var(shade);
    fz_try(ctx) {
        dict = pdf_new_dict(ctx, doc, 4);
        pdf_dict_put_int(ctx, dict, PDF_NAME(ShadingType), 2);
        pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(DeviceGray));
        pdf_obj* coords = pdf_dict_put_array(ctx, dict, PDF_NAME(Coords), 4);
        for (int c : {0, 0, 1, 0}) pdf_array_push_int(ctx, coords, c);
        pdf_obj* function = pdf_dict_put_dict(ctx, dict, PDF_NAME(Function), 3);
        pdf_dict_put_int(ctx, function, PDF_NAME(FunctionType), 2);
        pdf_obj* domain = pdf_dict_put_array(ctx, function, PDF_NAME(Domain), 2);
        pdf_array_push_int(ctx, domain, 0);
        pdf_array_push_int(ctx, domain, 1);
        pdf_dict_put_int(ctx, function, PDF_NAME(N), 1);
        shade = __real_pdf_load_shading(ctx, doc, dict);
    }
    fz_always(ctx) { pdf_drop_obj(ctx, dict); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return shade;
}

}  // namespace

}  // namespace zanth_tessel::formats::pdf

// In front of MuPDF's shading load (linked with --wrap, as the hooks of mupdf_hooks.cpp): within a
// page run, a shading not loaded before is charged to the page first, and not loaded once the
// page has no room for it.
ZT_HOOK fz_shade* __wrap_pdf_load_shading(fz_context* ctx, pdf_document* doc, pdf_obj* obj) {
    using namespace zanth_tessel::formats::pdf;
    Context* context = Context::of(ctx);
    PageRun* run = context != nullptr ? context->page_run() : nullptr;
    if (run == nullptr) return __real_pdf_load_shading(ctx, doc, obj);
    if (fz_shade* kept = static_cast<fz_shade*>(pdf_find_item(ctx, fz_drop_shade_imp, obj))) return kept;
    if (!run->allow_operations(shading_load_operations(ctx, obj))) return stand_in_shading(ctx, doc);
    return __real_pdf_load_shading(ctx, doc, obj);
}
