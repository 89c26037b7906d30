#pragma once
// Context: the MuPDF context of one Document (mupdf::Context: owned, one thread, MuPDF's first
// messages kept), with what a page run keeps on it.
//
// The context's user pointer is the Context itself: the hooks linked around MuPDF's interpreter
// (mupdf_hooks.cpp) find the page run in progress (PageRun) and the font programs already
// measured through it. A context made elsewhere (a plain mupdf::Context) has none.
#include <unordered_map>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "formats/mupdf/context.hpp"

namespace zanth_tessel::formats::pdf {

class PageRun;

class Context final : public mupdf::Context {
public:
    // RuntimeError when MuPDF cannot start (out of memory).
    Context();

    // The Context owning `ctx`, or null for a context made elsewhere.
    static Context* of(fz_context* ctx) { return static_cast<Context*>(fz_user_context(ctx)); }

    // The page run in progress on this context (PageRun sets it), or null.
    PageRun* page_run() const { return page_run_; }
    void set_page_run(PageRun* run) { page_run_ = run; }
    // What a device of ours keeps for MuPDF's callbacks while it runs a page.
    void* device_state() const { return device_state_; }
    void set_device_state(void* state) { device_state_ = state; }

    // Font programs (by stream object number) already measured: true for one over the cap,
    // which MuPDF is then not given to load.
    std::unordered_map<int, bool>& font_programs() { return font_programs_; }

    // MuPDF's own form and inline picture operators of its run processors, kept by the hooks
    // that stand in front of them.
    using DoForm = void (*)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*);
    using InlineImage = void (*)(fz_context*, pdf_processor*, fz_image*, const char*);
    DoForm run_do_form = nullptr;
    InlineImage run_inline_image = nullptr;

private:
    PageRun* page_run_ = nullptr;
    void* device_state_ = nullptr;
    std::unordered_map<int, bool> font_programs_;
};

}  // namespace zanth_tessel::formats::pdf
