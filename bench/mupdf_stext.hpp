#pragma once
// The yardstick of the PDF benchmarks: what `mutool draw -F stext` does for every page of a
// file, in process (so process start is left out).
#include <benchmark/benchmark.h>
#include <mupdf/fitz.h>

inline void mupdf_structured_text(fz_context* ctx, const char* path) {
    fz_document* doc = fz_open_document(ctx, path);
    const int n = fz_count_pages(ctx, doc);
    for (int i = 0; i < n; ++i) {
        fz_page* page = fz_load_page(ctx, doc, i);
        fz_stext_page* text = fz_new_stext_page_from_page(ctx, page, nullptr);
        benchmark::DoNotOptimize(text);
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
    }
    fz_drop_document(ctx, doc);
}
