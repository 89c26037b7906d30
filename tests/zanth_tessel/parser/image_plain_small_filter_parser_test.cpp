// The plain and small picture filter on real decoded pictures.
#include "zanth_tessel/parser/image/image_plain_small_filter_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "formats/image/raster.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/parser/image.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::parser {
namespace {

using zanth_core::LogLevel;

// A grey picture: `values` repeated over its pixels.
std::string png_of(const std::string& mode, int bands, const std::vector<std::vector<std::uint8_t>>& pixels) {
    // One dimension is the number of pixels and the other is 1, so four entries give a strip of
    // four pixels. The bytes are laid end to end, so each inner list must hold exactly `bands`
    // values or the pixels no longer line up.
    image::Raster r{static_cast<int>(pixels.size()), 1, mode, bands, {}};
    for (const auto& p : pixels) r.pixels.insert(r.pixels.end(), p.begin(), p.end());
    return digest::base64_encode(image::encode_png(r));
}

// Two equal pixels: no spread at all, which the cases below expect to be logged as contrast 0.0.
const std::string kFlat = png_of("RGB", 3, {{200, 30, 30}, {200, 30, 30}});
// Mean 127.5 with each pixel 127.5 away from it, which is 0.5 of the full range 255. The case with
// threshold 0.5 relies on that exact figure.
const std::string kHalf = png_of("L", 1, {{0}, {255}, {0}, {255}});
// Black shapes on a transparent background stored as black: only alpha differs.
const std::string kAlphaOnly = png_of("RGBA", 4, {{0, 0, 0, 0}, {0, 0, 0, 255}});

// A null argument leaves its key out of the metadata, while an empty array is stored as given. The
// cases need both, since missing media and empty media are different inputs.
Value image_element(Value media, Value coordinates = nullptr, const std::string& structure = "image") {
    Value metadata = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2025-01-01 00:00:00"}};
    if (!media.is_null()) metadata["media"] = std::move(media);
    if (!coordinates.is_null()) metadata["coordinates"] = std::move(coordinates);
    return {{"text", "[image]"}, {"structure", structure}, {"metadata", metadata}};
}

// Entries keep the order of `contents`, which is what lets a case put the flat picture first and
// the half one second.
Value media_of(std::initializer_list<std::string> contents) {
    Value list = Value::array();
    for (const auto& c : contents)
        list.push_back({{"media_type", "image"}, {"media_content", c}, {"media_content_type", "base64"}});
    return list;
}

// Wraps the element in a list of its own, so size 1 means kept and size 0 means dropped. Errors
// from parse() pass through, which the malformed cases below rely on.
bool kept(ImagePlainSmallFilterParser& parser, const Value& element) {
    return parser.parse(Value::array({element})).size() == 1;
}

// Contrast has to exceed the threshold: 0.5 against 0.5 is dropped, 0.0 against -1 is kept, and
// nothing exceeds NaN. A picture that can't be analysed passes the content step but still meets
// the size step. Coordinates pair up as two horizontal and then two vertical values: {10, 14, 20,
// 24} is 4 by 4, reversed pairs give the same size, and 3.9 counts as 3.
TEST(ImagePlainSmallFilterParser, JudgesContentFirstThenSize) {
    struct Case {
        const char* name;
        Value element;
        double threshold;
        bool keep;
        const char* message;  // a debug line that must be logged, or ""
    } cases[] = {
        {"flat colour", image_element(media_of({kFlat})), 0.05, false, "Image has very low contrast: 0.0"},
        {"flat and tiny: no size line", image_element(media_of({kFlat}), Value::array({0, 1, 0, 1})), 0.05, false,
         "Image has insufficient meaningful content"},
        {"alpha only", image_element(media_of({kAlphaOnly})), 0.05, false, "Image has very low contrast: 0.0"},
        {"half black half white", image_element(media_of({kHalf})), 0.05, true, ""},
        {"half at threshold 0.5", image_element(media_of({kHalf})), 0.5, false, "Image has very low contrast: 0.5"},
        {"negative threshold", image_element(media_of({kFlat})), -1, true, ""},
        {"NaN threshold", image_element(media_of({kHalf})), std::nan(""), false, "Image has insufficient"},
        {"only the first picture", image_element(media_of({kFlat, kHalf})), 0.05, false, ""},
        {"unreadable", image_element(media_of({"@@@"})), 0.05, true,
         "Failed to analyze image content, assuming meaningful: "},
        {"truncated picture", image_element(media_of({digest::base64_encode(digest::base64_decode(kHalf).substr(0, 40))})),
         0.05, true, "Failed to analyze image content, assuming meaningful: "},
        {"unreadable and small", image_element(media_of({"@@@"}), Value::array({0, 3, 0, 10})), 0.05, false,
         "Image too small: 3x10, minimum: 4x4"},
        {"no media, no coordinates", image_element(nullptr), 0.05, true, ""},
        {"empty media, too narrow", image_element(Value::array(), Value::array({0, 3, 0, 10})), 0.05, false, ""},
        {"exactly 4 by 4", image_element(Value::array(), Value::array({10, 14, 20, 24})), 0.05, true, ""},
        {"reversed pairs", image_element(Value::array(), Value::array({14, 10, 24, 20})), 0.05, true, ""},
        {"fraction cut off", image_element(Value::array(), Value::array({0, 3.9, 0, 100})), 0.05, false,
         "Image too small: 3x100"},
        {"not an image", image_element(media_of({kFlat}), Value::array({0, 1, 0, 1}), "Image"), 0.05, true, ""},
        {"page", image_element(media_of({kFlat}), nullptr, "page"), 0.05, true, ""},
    };
    // A fresh capture per case keeps a line logged by one case from satisfying the check of a
    // later one.
    for (const auto& c : cases) {
        zanth_core::LogCapture logs;
        ImagePlainSmallFilterParser parser(4, 4, c.threshold);
        EXPECT_EQ(kept(parser, c.element), c.keep) << c.name;
        // An empty message means the case makes no claim about the log.
        if (*c.message) {
            EXPECT_TRUE(logs.contains(LogLevel::debug, c.message)) << c.name;
        }
        // The row is picked by its name, so renaming it means changing this string too. Its 1 by 1
        // size would also fail the 4 by 4 minimum, and the missing size line shows that the
        // content verdict ended the check.
        if (std::string(c.name) == "flat and tiny: no size line") {
            EXPECT_FALSE(logs.contains(LogLevel::debug, "Image too small")) << c.name;
        }
    }
}

// Four elements go in and the flat picture alone is dropped, so what was at index 3 comes out at
// index 2.
TEST(ImagePlainSmallFilterParser, KeepsOrderAndOtherElements) {
    Value in = Value::array({
        image_element(media_of({kHalf})),
        {{"text", "body"}, {"metadata", {{"source", "s"}, {"source_type", "pdf"}, {"loaded_datetime", "t"}}}},
        image_element(media_of({kFlat})),
        image_element(Value::array(), Value::array({0, 100, 0, 100})),
    });
    ImagePlainSmallFilterParser parser(0, 0);
    // The option doesn't replace the constructor's minimum of 0: the 100 by 100 element would fail
    // a width of 1000, yet it is expected in the result.
    Value out = parser.parse(in, Kwargs{{"min_width", 1000}});
    ASSERT_EQ(out.size(), 3u);
    // The second element was given without a structure and comes back with the default one.
    EXPECT_EQ(out[1]["structure"], "uncategorized");
    EXPECT_EQ(out[2]["metadata"]["coordinates"], in[3]["metadata"]["coordinates"]);
    EXPECT_EQ(parser.parse(Value::array()), Value::array());
}

TEST(ImagePlainSmallFilterParser, AnalysesInsideARunningEventLoop) {
    // The scope has to stay alive across both parse() calls, because the test is about analysing
    // while a loop is already running.
    utils::EventLoopScope loop;
    ImagePlainSmallFilterParser parser;
    EXPECT_FALSE(kept(parser, image_element(media_of({kFlat}))));
    EXPECT_TRUE(kept(parser, image_element(media_of({kHalf}))));
}

TEST(ImagePlainSmallFilterParser, MalformedElementsFailTheCall) {
    ImagePlainSmallFilterParser parser;
    // The media entry has no media_content.
    EXPECT_THROW(kept(parser, image_element(Value::array({{{"media_type", "image"}}}))), KeyError);
    // Three coordinates can't form two pairs.
    EXPECT_THROW(kept(parser, image_element(nullptr, Value::array({0, 1, 2}))), ValueError);
    EXPECT_THROW(kept(parser, image_element(nullptr, Value::array({0, "a", 0, 1}))), TypeError);
    // An infinite edge has no whole-number width, so it is refused, unlike 3.9, which is cut to 3.
    EXPECT_THROW(kept(parser, image_element(nullptr, Value::array({0, INFINITY, 0, 1}))), ValueError);
}

}  // namespace
}  // namespace zanth_tessel::parser
