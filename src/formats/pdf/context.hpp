#pragma once
// Context: the MuPDF context of one Document (mupdf::Context: owned, one thread, MuPDF's first
// messages kept), with what a page run keeps on it.
//
// The context's user pointer is the Context itself: the hooks linked around MuPDF's interpreter
// (mupdf_hooks.cpp) find the page run in progress (PageRun) and the font programs already
// measured through it, and the work its page runs have done. A context made elsewhere (a plain
// mupdf::Context) has none.
#include <cstdint>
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

    // Font programs (by stream object number) already measured, with the bytes each inflates to
    // (more than the cap for one that MuPDF is then not given to load).
    std::unordered_map<int, std::int64_t>& font_programs() { return font_programs_; }
    // The font dictionaries whose programs were charged to the document (true: refused, the
    // document had no room left for them), and the inflated bytes charged.
    std::unordered_map<const pdf_obj*, bool>& charged_fonts() { return charged_fonts_; }
    std::int64_t font_bytes = 0;
    bool font_bytes_noted = false;
    // Set while MuPDF loads a font whose programs the document has no room for.
    bool refuse_font_programs = false;

    // The drawing operations all page runs on this context have done (PageRun counts them).
    std::int64_t file_operations() const { return file_operations_; }
    // The size of the file the context reads, which the file's budget of operations grows with
    // (PageRun); 0 when unknown.
    std::int64_t file_bytes() const { return file_bytes_; }
    void set_file_bytes(std::int64_t bytes) { file_bytes_ = bytes; }
    void add_file_operations(std::int64_t operations) { file_operations_ += operations; }

    // MuPDF's own operators of its run processors, kept by the hooks that stand in front of
    // them (every run processor starts with the same ones).
    pdf_processor& run_operators() { return run_operators_; }

private:
    PageRun* page_run_ = nullptr;
    void* device_state_ = nullptr;
    std::unordered_map<int, std::int64_t> font_programs_;
    std::unordered_map<const pdf_obj*, bool> charged_fonts_;
    std::int64_t file_operations_ = 0;
    std::int64_t file_bytes_ = 0;
    pdf_processor run_operators_{};
};

}  // namespace zanth_tessel::formats::pdf
