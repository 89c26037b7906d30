#include "zanth_tessel/loader/pdf/pdf_text_pages.hpp"

#include <algorithm>
#include <cmath>

#include "support/math.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading.hpp"

namespace zanth_tessel::loader::pdf_text_pages {

using namespace formats::pdf;

void for_each_page(const std::string& path, zanth_core::Logger& log, const std::function<void(const PageText&)>& visit) {
    const std::shared_ptr<PDFReading> reading = PDFReading::open(path);
    for (int i = 0; i < reading->page_count(); ++i) {
        const PageContent content = reading->read_page(i, log);
        if (!content.readable) continue;
        std::vector<TextContainer> containers = analyze_layout(content);
        std::stable_sort(containers.begin(), containers.end(), [](const TextContainer& a, const TextContainer& b) {
            if (a.y1 != b.y1) return a.y1 > b.y1;
            return a.x0 < b.x0;
        });
        visit(PageText{content, std::move(containers), py::round(content.width), py::round(content.height), i});
    }
    reading->finish(log);
}

std::vector<std::int64_t> coordinates(double x0, double y0, double x1, double y1, std::int64_t height) {
    const double h = static_cast<double>(height);
    return {py::round(x0), py::round(x1), py::round(std::fabs(h - y0)), py::round(std::fabs(h - y1))};
}

void StyleTally::add(const Char& c) {
    // Called for every character: compare in place rather than build a key each time.
    if (c.size != last_size_) {
        last_size_ = c.size;
        last_rounded_ = py::round(c.size);
    }
    const std::int64_t size = last_rounded_;
    auto matches = [&](const std::pair<std::int64_t, std::string>& known) {
        return known.first == size && known.second == c.fontname;
    };
    if (last_ < styles_.size() && matches(styles_[last_].first)) {
        ++styles_[last_].second;
        return;
    }
    for (size_t i = 0; i < styles_.size(); ++i)
        if (matches(styles_[i].first)) {
            ++styles_[i].second;
            last_ = i;
            return;
        }
    last_ = styles_.size();
    styles_.emplace_back(std::pair<std::int64_t, std::string>{size, c.fontname}, 1);
}

Value StyleTally::ranked() const {
    auto sorted = styles_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Value out = Value::array();
    for (const auto& [style, count] : sorted) out.push_back(Value::array({style.first, style.second}));
    return out;
}

std::int64_t StyleTally::top_size() const {
    // stable_sort by count, descending: the first style with the highest count.
    const auto* best = styles_.empty() ? nullptr : &styles_.front();
    for (const auto& style : styles_)
        if (style.second > best->second) best = &style;
    return best == nullptr ? 0 : best->first.first;
}

}  // namespace zanth_tessel::loader::pdf_text_pages
