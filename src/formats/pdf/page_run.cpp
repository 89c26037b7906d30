#include "formats/pdf/page_run.hpp"

#include <algorithm>

namespace zanth_tessel::formats::pdf {

std::int64_t file_operation_budget(std::int64_t file_bytes) {
    return std::max(kMaxFileOperations, kFileOperationsPerByte * std::max<std::int64_t>(file_bytes, 0));
}

PageRun::PageRun(Context& context, double max_inline_pixels)
    : context_(context),
      outer_(context.page_run()),
      max_inline_pixels_(max_inline_pixels),
      wants_pictures_(max_inline_pixels > 0),
      budget_(std::min(kMaxPageOperations,
                       std::max(kSpentFileOperations, file_operation_budget(context.file_bytes()) - context.file_operations()))) {
    context_.set_page_run(this);
}

PageRun::~PageRun() {
    fz_drop_image(context_.get(), skipped_);
    context_.set_page_run(outer_);
}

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

bool PageRun::allow_inline_picture(double pixels) {
    if (!(pixels <= max_inline_pixels_)) return false;
    max_inline_pixels_ -= pixels;
    return true;
}

void PageRun::skip_inline_picture(fz_image* placeholder, int width, int height) {
    fz_drop_image(context_.get(), skipped_);
    skipped_ = fz_keep_image(context_.get(), placeholder);
    if (!wants_pictures_) return;  // a text reading: no picture was wanted
    if (skipped_pictures_++ == 0) first_skipped_ = std::to_string(width) + " x " + std::to_string(height);
}

bool PageRun::take_skipped_picture(const fz_image* image) {
    if (image == nullptr || image != skipped_) return false;
    fz_drop_image(context_.get(), skipped_);
    skipped_ = nullptr;
    return true;
}

std::vector<std::string> PageRun::take_warnings() {
    std::vector<std::string> out;
    if (over_budget_)
        out.push_back("asks for more than " + std::to_string(budget_) + " drawing operations (" +
                      (budget_ == kMaxPageOperations ? "the budget of one page"
                                                     : "what the budget of the file left for it") +
                      "); the rest of the page is left out");
    if (skipped_pictures_ > 0)
        out.push_back("holds " + std::to_string(skipped_pictures_) + " inline picture" +
                      (skipped_pictures_ > 1 ? "s" : "") + " over the pixel bound or budget (the first of " +
                      first_skipped_ + " pixels); " + (skipped_pictures_ > 1 ? "they are" : "it is") +
                      " left out");
    for (std::string& warning : warnings_) out.push_back(std::move(warning));
    warnings_.clear();
    over_budget_ = false;
    skipped_pictures_ = 0;
    return out;
}

}  // namespace zanth_tessel::formats::pdf
