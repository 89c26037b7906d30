/*
 * Drops image elements that are nearly uniform in brightness or too small on the page, and passes
 * all other elements through in their order. For each image the contrast of its first media item
 * is tested first, then the size given by its coordinates; failing either test removes it. A
 * picture that cannot be fetched or decoded counts as meaningful, whereas malformed media or
 * coordinate metadata throws and ends the whole parse.
 */
#include "zanth_tessel/parser/image/image_plain_small_filter_parser.hpp"

#include <cmath>
#include <limits>

#include "formats/image/raster.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_multimodal/get_image_binary.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::parser {
namespace {

zanth_tessel::logging::Logger& module_logger() {
    // Fetched once, on first use; the static pointer keeps the logger alive, so the returned
    // reference stays valid.
    static const auto logger =
        zanth_core::LoggerManager().get_logger(std::string(image_plain_small_filter_parser::LOGGER_NAME));
    return *logger;
}

// The distance between two coordinate values, fractions cut off: exact for integers (and
// booleans, which count as 0 and 1), in double precision otherwise.
std::int64_t extent(const Value& from, const Value& to) {
    auto numeric = [](const Value& v) { return v.is_number() || v.is_boolean(); };
    if (!numeric(from) || !numeric(to)) throw TypeError("coordinates must be numbers");
    // 128 bits hold the difference of any signed and unsigned 64-bit values, so the subtraction
    // cannot wrap before the range check.
    auto integer = [](const Value& v) -> __int128 {
        if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
        if (v.is_number_unsigned()) return static_cast<__int128>(v.get<std::uint64_t>());
        return static_cast<__int128>(v.get<std::int64_t>());
    };
    constexpr auto kMax = static_cast<__int128>(std::numeric_limits<std::int64_t>::max());
    if (!from.is_number_float() && !to.is_number_float()) {
        __int128 difference = integer(to) - integer(from);
        if (difference < 0) difference = -difference;
        if (difference > kMax) throw ValueError("the coordinate difference is too large");
        return static_cast<std::int64_t>(difference);
    }
    // One float is enough to bring both values here: 10.2 and 59.9 differ by about 49.7, which
    // becomes 49 and misses a minimum of 50.
    auto real = [&](const Value& v) { return v.is_number_float() ? v.get<double>() : static_cast<double>(integer(v)); };
    double difference = std::fabs(real(to) - real(from));
    if (std::isnan(difference)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(difference)) throw ValueError("cannot convert float infinity to integer");
    // The bound is 2^63, the first double above the int64 range; casting it or anything larger
    // would be undefined behaviour.
    if (difference >= 9.2233720368547758e18) throw ValueError("the coordinate difference is too large");
    return static_cast<std::int64_t>(difference);
}

}  // namespace

Value ImagePlainSmallFilterParser::settings() const {
    return {{"min_width", min_width}, {"min_height", min_height}, {"contrast_threshold", contrast_threshold}};
}

Value ImagePlainSmallFilterParser::parse(const Value& loaded_elements, const Kwargs&) {
    auto elements = model::Element::from_list_dict(loaded_elements);
    std::vector<model::Element> filtered_elements;
    filtered_elements.reserve(elements.size());
    // The structure test comes first, so elements that are not images are never checked for media
    // or coordinates.
    for (auto& element : elements)
        if (element.structure != model::element::IMAGE || _should_keep_image_element(element))
            filtered_elements.push_back(std::move(element));
    return model::Element::to_list_dict(filtered_elements);
}

bool ImagePlainSmallFilterParser::_should_keep_image_element(const model::Element& element) {
    const Value* media = element.metadata.find("media");
    if (media && py::truthy(*media)) {
        if (!media->is_array()) throw TypeError("media must be a list of media items");
        // A truthy list has at least one item, so front() is valid; later media items have no say
        // in the decision.
        const Value& first = media->front();
        if (!first.is_object()) throw TypeError("a media item must be a mapping");
        auto content = first.find("media_content");
        if (content == first.end()) throw KeyError("'media_content'");
        if (!_has_meaningful_content(*content)) {
            module_logger().debug("Image has insufficient meaningful content");
            return false;
        }
    }
    const Value* coordinates = element.metadata.find("coordinates");
    // Without coordinates the size is unknown, and the image stays on the strength of its contrast
    // alone.
    if (!coordinates || !py::truthy(*coordinates)) return true;
    auto [width, height] = _calculate_image_dimensions(*coordinates);
    // One short side is enough to drop the image; a side exactly equal to its minimum passes.
    if (width < min_width || height < min_height) {
        module_logger().debug("Image too small: " + std::to_string(width) + "x" + std::to_string(height) +
                              ", minimum: " + std::to_string(min_width) + "x" + std::to_string(min_height));
        return false;
    }
    return true;
}

bool ImagePlainSmallFilterParser::_has_meaningful_content(const Value& media_content) {
    try {
        if (!media_content.is_string()) throw TypeError("media content must be a string");
        auto fetch = zanth_multimodal::get_image_binary(media_content.get<std::string>());
        auto image_binary = utils::run_async_in_sync(fetch).first;
        image::Raster grey = image::to_grey(image::decode(image_binary, "image"));
        // Scales the deviation of the grey levels: a single flat colour gives 0, and half black,
        // half white gives 127.5 / 255 = 0.5.
        double contrast_ratio = image::standard_deviation(grey) / 255.0;
        // A ratio equal to the threshold is dropped too, so even a threshold of 0 removes flat
        // pictures.
        if (contrast_ratio <= contrast_threshold) {
            module_logger().debug("Image has very low contrast: " + py::repr(contrast_ratio));
            return false;
        }
        return contrast_ratio > contrast_threshold;
    } catch (const std::exception& e) {
        // Any failure above, including content that is not a string, keeps the image instead of
        // ending the parse.
        module_logger().debug(std::string("Failed to analyze image content, assuming meaningful: ") + e.what());
        return true;
    }
}

std::pair<std::int64_t, std::int64_t> ImagePlainSmallFilterParser::_calculate_image_dimensions(const Value& coordinates) {
    if (!coordinates.is_array() || coordinates.size() != 4)
        throw ValueError("coordinates must hold exactly four values");
    // The order is both horizontal values, then both vertical ones: [10, 110, 20, 50] gives 100
    // wide and 30 high. Swapped ends give the same size.
    return {extent(coordinates[0], coordinates[1]), extent(coordinates[2], coordinates[3])};
}

}  // namespace zanth_tessel::parser
