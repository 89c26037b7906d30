/*
 * Counts what a page asks of MuPDF's interpreter and answers whether it may go on. A PageRun
 * registers itself on the context for its lifetime and puts the outer run back at the end.
 * Operations are charged to the page and to the context's file total; the first refusal leaves a
 * smaller allowance for text, and spending that aborts the run's cookies. take_warnings turns what
 * was met into sentences and clears those marks, but not the work already counted.
 */
#include "formats/pdf/page_run.hpp"

#include <algorithm>

#include "formats/pdf/stream_length.hpp"

namespace zanth_tessel::formats::pdf {

// The floor of 8,388,608 holds up to 131,072 bytes; a file of 1,000,000 bytes gets 64,000,000. A
// negative size counts as 0.
std::int64_t file_operation_budget(std::int64_t file_bytes) {
    return std::max(kMaxFileOperations, kFileOperationsPerByte * std::max<std::int64_t>(file_bytes, 0));
}

// The floor holds up to 131,072 bytes of content and the ceiling from 524,288; 200,000 bytes give
// 3,200,000 operations.
std::int64_t page_operation_budget(std::int64_t content_bytes) {
    return std::clamp(kPageOperationsPerByte * std::max<std::int64_t>(content_bytes, 0), kPageOperations,
                      kMaxPageOperations);
}

// budget_ reads page_budget_ and file_room_, so it must stay declared after both in the class. The
// room never falls below kSpentFileOperations: with 8,608 operations left of the file's budget,
// the page still gets 65,536.
PageRun::PageRun(Context& context, double max_inline_pixels)
    : context_(context),
      outer_(context.page_run()),
      max_inline_pixels_(max_inline_pixels),
      wants_pictures_(max_inline_pixels > 0),
      file_room_(std::max(kSpentFileOperations, file_operation_budget(context.file_bytes()) - context.file_operations())),
      budget_(std::min(page_budget_, file_room_)) {
    context_.set_page_run(this);
}

// Putting outer_ back is right only if nested runs end in the reverse order of their start.
PageRun::~PageRun() {
    fz_drop_image(context_.get(), skipped_);
    context_.set_page_run(outer_);
}

// A refused request is not counted, and it closes the budget until take_warnings: with 52
// operations left, a request for 64 fails, and so does a later one for 1.
bool PageRun::allow_operations(std::int64_t operations) {
    if (over_budget_) return false;
    if (operations > budget_ - operations_) {
        over_budget_ = true;
        return false;
    }
    operations_ += operations;
    context_.add_file_operations(operations);
    return true;
}

bool PageRun::allow_past_budget(std::int64_t operations) {
    // Like the share a page past the file's budget has, these are not the file's to count.
    if (operations <= past_budget_room_) {
        past_budget_room_ -= operations;
        return true;
    }
    // A negative room marks the allowance as spent, so even a request for 0 is refused from here
    // on; watch_cookie and take_warnings test for it.
    past_budget_room_ = -1;
    cookie_.abort = 1;
    if (watched_ != nullptr) watched_->abort = 1;
    return false;
}

bool PageRun::allow_cmap(pdf_obj* ref) {
    // One byte more than the room pays for is enough to tell that a stream is too large. With room
    // for 10 operations the cap is 161 bytes: 160 bytes cost 10 and fit, 161 round up to 11 and
    // are refused.
    const std::int64_t cap = std::max<std::int64_t>(room(), 0) * kCMapBytesPerOperation + 1;
    const std::int64_t bytes = decoded_stream_bytes(context_.get(), ref, cap);
    return allow_operations((bytes + kCMapBytesPerOperation - 1) / kCMapBytesPerOperation);
}

void PageRun::add_content(pdf_obj* contents) {
    fz_context* ctx = context_.get();
    const int n = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
    for (int i = 0; i < n; ++i) {
        pdf_obj* stream = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
        if (!pdf_is_stream(ctx, stream)) continue;
        try {
            // The resolved object's address identifies the stream, so one reached through several
            // references or run again adds nothing.
            if (!contents_.insert(pdf_resolve_indirect(ctx, stream)).second) continue;
        } catch (...) {
            return;  // no memory to remember it: the budget stays as it is
        }
        // A /Length that lies grants no more than the file holds.
        const std::int64_t file_bytes = std::max<std::int64_t>(context_.file_bytes(), 0);
        const int length = std::max(0, pdf_dict_get_int(ctx, stream, PDF_NAME(Length)));
        content_bytes_ = std::min(file_bytes, content_bytes_ + length);
    }
    // Worked out anew from the running total, which never shrinks, so the budget can only grow. In
    // a file of 300,000 bytes, streams of 200,000 and 250,000 count as 300,000 together and give
    // 4,800,000 operations, if the file has that room.
    page_budget_ = page_operation_budget(content_bytes_);
    budget_ = std::min(page_budget_, file_room_);
}

fz_cookie* PageRun::watch_cookie(fz_cookie* cookie) {
    fz_cookie* before = watched_;
    watched_ = cookie;
    // A cookie that arrives after the allowance is spent is aborted at once, or its content would
    // run on.
    if (cookie != nullptr && past_budget_room_ < 0) cookie->abort = 1;
    return before;
}

// The reference is good until the next new processor is added, since saved_ may then move its
// elements.
PageRun::SavedStates& PageRun::saved_of(const pdf_processor* proc) {
    for (SavedStates& states : saved_)
        if (states.proc == proc) return states;
    return saved_.emplace_back(SavedStates{proc, 0, 0});
}

bool PageRun::save_state(const pdf_processor* proc) {
    SavedStates& states = saved_of(proc);
    // Once one q is unsaved, those nested in it are too, which lets restore_state match each Q by
    // count alone. After 1,026 nested q, 1,024 are saved; the first two Q restore nothing and the
    // third restores the last saved state.
    if (states.unsaved == 0 && states.depth < kMaxSavedStates) {
        ++states.depth;
        return true;
    }
    ++states.unsaved;
    states_bounded_ = true;
    return false;
}

bool PageRun::restore_state(const pdf_processor* proc) {
    SavedStates& states = saved_of(proc);
    if (states.unsaved > 0) {
        --states.unsaved;
        return false;
    }
    // A Q without a q leaves the depth at 0 and is still answered with true.
    if (states.depth > 0) --states.depth;
    return true;
}

void PageRun::forget_processor(const pdf_processor* proc) {
    saved_.erase(std::remove_if(saved_.begin(), saved_.end(), [&](const SavedStates& s) { return s.proc == proc; }),
                 saved_.end());
}

std::pair<int, int> PageRun::saved_states(const pdf_processor* proc) const {
    for (const SavedStates& states : saved_)
        if (states.proc == proc) return {states.depth, states.unsaved};
    return {0, 0};
}

void PageRun::put_back_saved_states(const pdf_processor* proc, std::pair<int, int> states) {
    SavedStates& saved = saved_of(proc);
    saved.depth = states.first;
    saved.unsaved = states.second;
}

bool PageRun::allow_inline_picture(double pixels) {
    // The negation refuses NaN as well. A refusal takes no pixels, so a smaller picture may still
    // fit afterwards: with 400,000 left, one of 600,000 is refused and one of 300,000 passes.
    if (!(pixels <= max_inline_pixels_)) return false;
    max_inline_pixels_ -= pixels;
    return true;
}

void PageRun::hold_placeholder(fz_image* placeholder) {
    fz_drop_image(context_.get(), skipped_);
    skipped_ = fz_keep_image(context_.get(), placeholder);
}

void PageRun::skip_inline_picture(fz_image* placeholder, int width, int height) {
    // Held even in a text reading, because take_skipped_picture must recognise the placeholder
    // there too.
    hold_placeholder(placeholder);
    if (!wants_pictures_) return;  // a text reading: no picture was wanted
    if (skipped_pictures_++ == 0) first_skipped_ = std::to_string(width) + " x " + std::to_string(height);
}

// Refused pictures are counted as well, and a count above the limit is what makes take_warnings
// report them.
bool PageRun::allow_picture() { return ++pictures_ <= kMaxPagePictures; }

void PageRun::skip_undecodable_picture(fz_image* placeholder, const std::string& why) {
    hold_placeholder(placeholder);
    if (undecodable_pictures_++ == 0) first_undecodable_ = why;
}

bool PageRun::take_skipped_picture(const fz_image* image) {
    // Without the null test, a null image would match when no placeholder is held.
    if (image == nullptr || image != skipped_) return false;
    fz_drop_image(context_.get(), skipped_);
    skipped_ = nullptr;
    return true;
}

std::vector<std::string> PageRun::take_warnings() {
    std::vector<std::string> out;
    if (over_budget_)
        out.push_back("asks for more than " + std::to_string(budget_) + " drawing operations (" +
                      (page_budget_ <= file_room_ ? "the budget of one page"
                                                  : "what the budget of the file left for it") +
                      "); past them only its text is read" +
                      (past_budget_room_ < 0 ? ", for " + std::to_string(kSpentFileOperations) + " more operations"
                                             : std::string()));
    if (skipped_pictures_ > 0)
        out.push_back("holds " + std::to_string(skipped_pictures_) + " inline picture" +
                      (skipped_pictures_ > 1 ? "s" : "") + " over the pixel bound or budget (the first of " +
                      first_skipped_ + " pixels); " + (skipped_pictures_ > 1 ? "they are" : "it is") +
                      " left out");
    if (undecodable_pictures_ > 0)
        out.push_back("holds " + std::to_string(undecodable_pictures_) + " picture" +
                      (undecodable_pictures_ > 1 ? "s" : "") + " that cannot be decoded (" + first_undecodable_ +
                      "); " + (undecodable_pictures_ > 1 ? "they are" : "it is") + " left out");
    if (pictures_ > kMaxPagePictures)
        out.push_back("draws more than " + std::to_string(kMaxPagePictures) +
                      " pictures; the pictures past them are left out");
    if (states_bounded_)
        out.push_back("saves more than " + std::to_string(kMaxSavedStates) +
                      " graphics states at once; the states past them are not saved");
    for (std::string& warning : warnings_) out.push_back(std::move(warning));
    warnings_.clear();
    // operations_, contents_ and the inline pixels left are kept, so a run read further after this
    // does not start with a fresh budget: the next request that does not fit closes it again. Of
    // the cookies, the run's own is cleared and a watched one is left as it is.
    over_budget_ = false;
    past_budget_room_ = kSpentFileOperations;
    states_bounded_ = false;
    cookie_.abort = 0;
    skipped_pictures_ = 0;
    undecodable_pictures_ = 0;
    pictures_ = 0;
    return out;
}

}  // namespace zanth_tessel::formats::pdf
