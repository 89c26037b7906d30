#include "formats/pdf/page_run.hpp"

namespace zanth_tessel::formats::pdf {

PageRun::PageRun(Context& context, double max_inline_pixels)
    : context_(context),
      outer_(context.page_run()),
      max_inline_pixels_(max_inline_pixels) {
    context_.set_page_run(this);
}

PageRun::~PageRun() {
    context_.set_page_run(outer_);
}

bool PageRun::allow_form() {
    if (form_draws_ >= kMaxFormDrawsPerPage) {
        over_form_budget_ = true;
        return false;
    }
    ++form_draws_;
    return true;
}

bool PageRun::allow_inline_picture(double pixels) { return pixels <= max_inline_pixels_; }

void PageRun::skip_inline_picture(fz_image* placeholder, int width, int height) {
    skipped_ = placeholder;
    if (max_inline_pixels_ <= 0) return;  // a text reading: no picture was wanted
    if (skipped_pictures_++ == 0) first_skipped_ = std::to_string(width) + " x " + std::to_string(height);
}

std::vector<std::string> PageRun::take_warnings() {
    std::vector<std::string> out;
    if (over_form_budget_)
        out.push_back("draws forms more than " + std::to_string(kMaxFormDrawsPerPage) +
                      " times (the budget of one page); the forms past it are left out");
    if (skipped_pictures_ > 0)
        out.push_back("holds " + std::to_string(skipped_pictures_) + " inline picture" +
                      (skipped_pictures_ > 1 ? "s" : "") + " over the pixel bound or budget (the first of " +
                      first_skipped_ + " pixels); " + (skipped_pictures_ > 1 ? "they are" : "it is") +
                      " left out");
    for (std::string& warning : warnings_) out.push_back(std::move(warning));
    warnings_.clear();
    over_form_budget_ = false;
    skipped_pictures_ = 0;
    return out;
}

}  // namespace zanth_tessel::formats::pdf
