/*
 * Keeps one page's running totals for inline SVG and table text and compares them with fixed or
 * configured limits. start_svg() refuses by throwing, while charge_table_text() only reports,
 * leaving the decision to its caller.
 */
#include "formats/html/page_budget.hpp"

#include "formats/html/svg_render_process.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::html {

PageBudget::PageBudget(std::string name, std::chrono::milliseconds svg_time)
    : name_(std::move(name)), svg_time_budget_(svg_time) {}

PageBudget::~PageBudget() = default;

// Changes the limits only; time already counted in svg_time_ stays.
void PageBudget::set_svg_times(std::chrono::milliseconds page, std::chrono::milliseconds picture) {
    svg_time_budget_ = page;
    svg_picture_time_ = picture;
}

std::string PageBudget::over_budget(const std::string& what) const {
    return "the inline SVG of " + (name_.empty() ? std::string("the page") : name_) + " is over its budget of " + what;
}

std::string PageBudget::svg_time_spent_message() const {
    // Whole seconds, rounded down: 2500 ms reads as "2 s".
    return over_budget(std::to_string(svg_time_budget_.count() / 1000) + " s of rendering");
}

bool PageBudget::charge_table_text(std::size_t bytes) {
    // Bytes are added even when they go over, so later charges are refused too.
    table_text_bytes_ += bytes;
    return table_text_bytes_ <= kMaxTableTextBytes;
}

void PageBudget::note_left_out_table(std::string message) {
    // Every table is counted, but only the first message is kept.
    if (left_out_tables_++ == 0) first_left_out_table_ = std::move(message);
}

// Reading removes the entry, so a second call for the same table gives 0.
std::size_t PageBudget::take_nested_table_text(const void* table) {
    auto it = nested_table_text_.find(table);
    if (it == nested_table_text_.end()) return 0;
    std::size_t bytes = it->second;
    nested_table_text_.erase(it);
    return bytes;
}

// All limits are checked before anything is charged, so a refused picture uses up nothing.
void PageBudget::start_svg(long long work_pixels) {
    std::string over;
    if (svg_count_ >= kMaxSvgCount) over = std::to_string(kMaxSvgCount) + " pictures";
    else if (svg_work_pixels_ + work_pixels > kMaxSvgWorkPixels)
        over = std::to_string(kMaxSvgWorkPixels) + " pixels of rendering work";
    if (!over.empty()) throw ValueError(over_budget(over));
    if (svg_time_ >= svg_time_budget_) throw ValueError(svg_time_spent_message());
    ++svg_count_;
    svg_work_pixels_ += work_pixels;
}

}  // namespace zanth_tessel::html
