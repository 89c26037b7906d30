#pragma once
// ImagePlainSmallFilterParser: drops image elements whose first picture is plain (the spread of
// its grey values at or below the contrast threshold) or whose laid-out size is below the
// minimum width or height. A picture that cannot be fetched or analysed counts as meaningful.
// Every other element comes through unchanged, in order.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

namespace image_plain_small_filter_parser {
// The module logger's name.
inline constexpr std::string_view LOGGER_NAME = "zanth_tessel.parser.image.image_plain_small_filter_parser";
}  // namespace image_plain_small_filter_parser

class ImagePlainSmallFilterParser : public BaseParser {
public:
    explicit ImagePlainSmallFilterParser(std::int64_t min_width = 4, std::int64_t min_height = 4,
                                         double contrast_threshold = 0.05)
        : min_width(min_width), min_height(min_height), contrast_threshold(contrast_threshold) {}

    // Keyword options are ignored.
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;
    Value settings() const override;

    const std::int64_t min_width;
    const std::int64_t min_height;
    const double contrast_threshold;

protected:
    // The steps, in calling order; a derived class may replace one.
    virtual bool _should_keep_image_element(const model::Element& element);
    // The picture is fetched through get_image_binary on a loop of its own (run_async_in_sync),
    // so it also works when the calling thread runs an event loop.
    virtual bool _has_meaningful_content(const Value& media_content);
    // (width, height) of `coordinates` [left, right, bottom, top], fractions cut off. ValueError
    // unless it holds exactly four numbers with finite differences.
    virtual std::pair<std::int64_t, std::int64_t> _calculate_image_dimensions(const Value& coordinates);
};

}  // namespace zanth_tessel::parser
