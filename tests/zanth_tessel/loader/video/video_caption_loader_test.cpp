/*
 * Checks how VideoCaptionLoader turns a converter's summary and segments into elements with
 * pictures attached. FixedCaptions supplies the converter result, so each test decides what the
 * segments hold, while the pictures come from the loader's default grabber or from a callback that
 * fails. The loader builds either one element per segment or a single one for the whole video; a
 * constructor flag sets the mode and the segment_level_elements keyword overrides it for one call.
 */
#include "zanth_tessel/loader/video/video_caption_loader.hpp"

#include <gtest/gtest.h>

#include "common/fixtures.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::loader {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;

using zt_test::media::clip;

class FixedCaptions : public zanth_multimodal::BaseVideoToCaption {
public:
    explicit FixedCaptions(Value segments, std::string summary = "A ball moves.")
        : segments_(std::move(segments)), summary_(std::move(summary)) {}
    // Ignores the source, so tests that need no pictures can pass a name such as "x". The returned
    // function captures this, so the converter must outlive it.
    std::function<zanth_multimodal::TextResult()> convert(const std::string& source) override {
        return [this] {
            zanth_multimodal::TextResult r{summary_, Value::object()};
            // Null segments leave the key out altogether, which the loader treats differently from
            // an empty list.
            if (!segments_.is_null()) r.metadata["segments"] = segments_;
            return r;
        };
    }
    std::string class_name() const override { return "FixedCaptions"; }

private:
    Value segments_;
    std::string summary_;
};

// The segments are built to yield 0, 1 and 2 pictures: no keyframes, then one negative offset
// beside a usable one, then the same time twice. The last also has an empty caption.
Value three_segments() {
    return Value::parse(R"([
        {"start_time": 0, "end_time": 1, "segment_caption": ["A ball", "appears."]},
        {"start_time": 1, "end_time": 2, "segment_caption": ["It moves."],
         "keyframes": [{"time_offset": -1}, {"time_offset": 1.0}], "score": 0.5},
        {"start_time": 2, "end_time": 4, "segment_caption": [], "keyframes": [{"time_offset": 2}, {"time_offset": 2}]}
    ])");
}

TEST(VideoCaptionLoader, SegmentModeAttachesEachSegmentsPictures) {
    VideoCaptionLoader loader(std::make_shared<FixedCaptions>(three_segments()), true);
    Value out = loader.load(clip("keyframes.mp4"));
    ASSERT_EQ(out.size(), 3u);
    // The caption's parts are joined with a space; an empty list gives an empty text but still an
    // element.
    EXPECT_EQ(out[0]["text"], "A ball appears.");
    EXPECT_EQ(out[2]["text"], "");
    EXPECT_EQ(out[0]["structure"], "video");
    EXPECT_EQ(out[0]["metadata"]["source"], "keyframes.mp4");
    EXPECT_EQ(out[0]["metadata"]["video_summary"], "A ball moves.");
    EXPECT_EQ(out[0]["metadata"]["media"].size(), 0u);
    ASSERT_EQ(out[1]["metadata"]["media"].size(), 1u);
    ASSERT_EQ(out[2]["metadata"]["media"].size(), 2u);
    // The segment record keeps both keyframes and its extra key.
    const Value& seg = out[1]["metadata"]["segments"][0];
    EXPECT_EQ(seg["keyframes"].size(), 2u);
    EXPECT_EQ(seg["score"], 0.5);
    EXPECT_TRUE(out[0]["metadata"]["segments"][0]["keyframes"].is_null());
    const Value& pic = out[1]["metadata"]["media"][0];
    EXPECT_EQ(pic["media_type"], "image");
    EXPECT_EQ(pic["media_content_type"], "base64");
    // Skips the first byte of the PNG signature, which is not a letter, and compares the three
    // after it.
    EXPECT_EQ(digest::base64_decode(pic["media_content"].get<std::string>()).substr(1, 3), "PNG");
    // Both pictures were taken at second 2 and share an id, while the one from second 1 differs,
    // so ids are not made afresh for each picture.
    EXPECT_EQ(out[2]["metadata"]["media"][0]["media_id"], out[2]["metadata"]["media"][1]["media_id"]);
    EXPECT_NE(pic["media_id"], out[2]["metadata"]["media"][0]["media_id"]);
    // The keyword option switches to single mode for one call.
    Kwargs single;
    single.set("segment_level_elements", false);
    Value one = loader.load(clip("keyframes.mp4"), nullptr, single);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["text"], "A ball moves.");
    EXPECT_EQ(one[0]["metadata"]["segments"].size(), 3u);
    // Single mode gathers the pictures of all segments: 0 + 1 + 2.
    EXPECT_EQ(one[0]["metadata"]["media"].size(), 3u);
}

TEST(VideoCaptionLoader, GrabberFailuresOnlyDropThePictures) {
    int calls = 0;
    // Counts its calls through a reference, so the test can tell a grabber that failed from one
    // that was never asked.
    auto failing = [&calls](const std::string&, const Value&, const std::string&) -> std::vector<std::string> {
        ++calls;
        throw ValueError("No frame available at 2s");
    };
    VideoCaptionLoader loader(std::make_shared<FixedCaptions>(three_segments()), true, failing);
    LogCapture logs;
    Value out = loader.load(clip("keyframes.mp4"));
    ASSERT_EQ(out.size(), 3u);
    for (const auto& e : out) EXPECT_TRUE(e["metadata"]["media"].empty());
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to extract frames for video segments: No frame available at 2s"));
    // No keyframe at or after 0: the grabber is not called at all.
    calls = 0;
    VideoCaptionLoader bare(std::make_shared<FixedCaptions>(Value::parse(R"([{"segment_caption": ["x"],
        "keyframes": [{"time_offset": -3}]}])")), false, failing);
    // The file need not exist: the converter ignores the name, and the only offset, -3, is dropped
    // before any grabbing.
    EXPECT_EQ(bare.load("clip.mp4")[0]["metadata"]["media"].size(), 0u);
    EXPECT_EQ(calls, 0);
    // The real grabber on a missing file: a warning, elements without pictures.
    VideoCaptionLoader real(std::make_shared<FixedCaptions>(three_segments()));
    // Three segments but one element, because without the constructor flag the loader works in
    // single mode.
    EXPECT_EQ(real.load("/no/such/video.mp4").size(), 1u);
}

TEST(VideoCaptionLoader, ConverterResultsThatDoNotFit) {
    // A missing segments key is a KeyError; segments of the wrong shape, such as one without
    // segment_caption or a plain string, are a ValidationError.
    EXPECT_THROW(VideoCaptionLoader(std::make_shared<FixedCaptions>(nullptr)).load(clip("clip.mp4")), KeyError);
    EXPECT_THROW(VideoCaptionLoader(std::make_shared<FixedCaptions>(Value::parse(R"([{"keyframes": []}])"))).load("x"),
                 ValidationError);
    EXPECT_THROW(VideoCaptionLoader(std::make_shared<FixedCaptions>(Value("nope"))).load("x"), ValidationError);
    // No segments: single mode still gives the summary element, segment mode nothing.
    VideoCaptionLoader empty(std::make_shared<FixedCaptions>(Value::array()));
    EXPECT_EQ(empty.load("x").size(), 1u);
    Kwargs segments;
    segments.set("segment_level_elements", true);
    EXPECT_TRUE(empty.load("x", nullptr, segments).empty());
}

}  // namespace
}  // namespace zanth_tessel::loader
