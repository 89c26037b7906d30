/*
 * Runs one page's content stream through a MuPDF device whose callbacks hand paths and text to
 * CharDevice::State. CharDevice::run prepares that state, builds the device, registers the state
 * with the Context for the length of the run, then judges the outcome and releases what was held.
 * MuPDF reports errors by longjmp, so the page's interpretation sits in helpers with fz_try that
 * return plain values to the C++ code.
 */
#include "formats/pdf/char_device.hpp"

#include <cstring>

#include "formats/pdf/char_device_state.hpp"
#include "formats/pdf/context.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

using State = CharDevice::State;

// super must stay the first member: MuPDF passes an fz_device pointer, and state_of casts it back
// to the whole struct.
struct CollectorDevice {
    fz_device super;
    State* state;
};

State* state_of(fz_device* dev) { return reinterpret_cast<CollectorDevice*>(dev)->state; }

void on_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
                  const float*, float, fz_color_params) {
    // Failure comes back as false and is raised here as a MuPDF error. fz_throw jumps out of the
    // callback, so no object with a destructor may be live at this point.
    if (!state_of(dev)->add_path(path, ctm, false, true)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot record a path");
}

void on_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state*, fz_matrix ctm,
                    fz_colorspace*, const float*, float, fz_color_params) {
    if (!state_of(dev)->add_path(path, ctm, true, false)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot record a path");
}

void record_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    if (!state_of(dev)->add_text(text, ctm)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot record text");
}

void on_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*,
                  float, fz_color_params) {
    record_text(ctx, dev, text, ctm);
}
void on_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                    fz_colorspace*, const float*, float, fz_color_params) {
    record_text(ctx, dev, text, ctm);
}
void on_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    record_text(ctx, dev, text, ctm);
}
void on_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                         fz_matrix ctm, fz_rect) {
    record_text(ctx, dev, text, ctm);
}
void on_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    record_text(ctx, dev, text, ctm);
}

// The device borrows state, which must outlive it. Returns null when MuPDF cannot create the
// device.
fz_device* new_collector(fz_context* ctx, State* state) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) {
        CollectorDevice* collector = fz_new_derived_device(ctx, CollectorDevice);
        collector->state = state;
        collector->super.fill_path = on_fill_path;
        collector->super.stroke_path = on_stroke_path;
        // Text callbacks left null make MuPDF pass over the text, while the paths are still
        // reported.
        if (state->with_chars) {
            collector->super.fill_text = on_fill_text;
            collector->super.stroke_text = on_stroke_text;
            collector->super.clip_text = on_clip_text;
            collector->super.clip_stroke_text = on_clip_stroke_text;
            collector->super.ignore_text = on_ignore_text;
        }
        dev = &collector->super;
    }
    fz_catch(ctx) { dev = nullptr; }
    return dev;
}

// Returns 1 when the whole content stream ran without error, -1 when it was ended by the page
// run's budget (PageRun), else 0.
int run_contents(fz_context* ctx, pdf_document* doc, pdf_page* page, fz_device* dev, fz_matrix ctm,
                 fz_cookie* cookie, State* state) {
    pdf_processor* proc = nullptr;
    int ok = 1;
    fz_var(proc);
    fz_var(ok);
    fz_try(ctx) {
        pdf_obj* resources = pdf_page_resources(ctx, page);
        pdf_obj* contents = pdf_page_contents(ctx, page);
        proc = pdf_new_run_processor(ctx, dev, ctm, "View", nullptr, nullptr, cookie);
        follow_page_operators(proc, state);
        pdf_process_contents(ctx, proc, doc, resources, contents, cookie);
    }
    fz_catch(ctx) { ok = fz_caught(ctx) == FZ_ERROR_ABORT ? -1 : 0; }
    // What was drawn before the budget ended the run is kept: the processor and device still close.
    fz_try(ctx) {
        // After a failed run neither is closed, only dropped; an error while closing turns the
        // result into 0 as well.
        if (ok != 0) {
            if (proc != nullptr) pdf_close_processor(ctx, proc);
            fz_close_device(ctx, dev);
        }
    }
    fz_always(ctx) { pdf_drop_processor(ctx, proc); }
    fz_catch(ctx) { ok = 0; }
    return ok;
}

pdf_obj* page_resources(fz_context* ctx, pdf_page* page) {
    pdf_obj* resources = nullptr;
    fz_var(resources);
    fz_try(ctx) { resources = pdf_page_resources(ctx, page); }
    fz_catch(ctx) { resources = nullptr; }
    return resources;
}

}  // namespace

CharDevice::State::~State() { release(); }

// Called at the end of run() and again by the destructor: clearing the map and the pointers keeps
// the second call from dropping anything twice. The context must still be alive.
void CharDevice::State::release() {
    for (auto& [font, info] : fonts) pdf_drop_font(ctx, info.desc);
    fonts.clear();
    fz_drop_text(ctx, last_text);
    last_text = nullptr;
    fz_drop_path(ctx, last_path);
    last_path = nullptr;
}

CharDevice::CharDevice(fz_context* ctx, pdf_document* doc, FontReadingCache& font_readings)
    : state_(std::make_unique<State>()) {
    state_->ctx = ctx;
    state_->doc = doc;
    state_->font_readings = &font_readings;
}

// Defined here because unique_ptr needs the complete State to delete it.
CharDevice::~CharDevice() = default;

std::string CharDevice::run(pdf_page* page, fz_matrix ctm, PageContent& out, bool with_chars) {
    fz_context* ctx = state_->ctx;
    // One device can run several pages, so these fields are set anew for each run.
    state_->out = &out;
    state_->figure_depth = 0;
    state_->with_chars = with_chars;
    state_->text_skipped = false;
    state_->page_ctm = exact_of(ctm);
    if (with_chars) out.chars.reserve(4096);  // a dense page; growing a vector of characters is costly
    // The bottom of the resource stack: register_font looks names up in its last element, so it
    // has to be in place before the run.
    state_->resources.assign(1, page_resources(ctx, page));
    fz_device* dev = new_collector(ctx, state_.get());
    if (dev == nullptr) throw RuntimeError("out of memory");
    fz_cookie cookie;
    std::memset(&cookie, 0, sizeof cookie);
    Context& context = *Context::of(ctx);
    void* previous = context.device_state();
    context.set_device_state(state_.get());
    const int ok = run_contents(ctx, state_->doc, page, dev, ctm, &cookie, state_.get());
    // Reached after a failed run too, since run_contents catches MuPDF's errors itself; an
    // enclosing run gets its own state back.
    context.set_device_state(previous);
    fz_drop_device(ctx, dev);
    // MuPDF goes on past the errors it can recover from, counting them in the cookie; what it
    // interpreted before an error it cannot recover from stays recorded.
    std::string message;
    // A run ended by the budget (-1) gives no message of its own, only the one for errors counted
    // in the cookie.
    if (ok == 0) message = fz_caught_message(ctx);
    else if (cookie.errors > 0) message = "damaged content stream";
    // An error alone does not make a page unreadable: with one character recorded it still counts
    // as readable and the message is returned, with nothing recorded or skipped it does not. A
    // blank page without an error is readable.
    out.readable = message.empty() || !out.chars.empty() || !out.paths.empty() || state_->text_skipped;
    state_->release();
    state_->resources.clear();
    return message;
}

}  // namespace zanth_tessel::formats::pdf
