/*
 * Runs the loader on real clips with converters that keep the Base64 audio handed to them, so
 * fallback order, time shifts and the shape of the elements can be checked without a transcription
 * service. A converter's `convert` records its input and returns a closure; the transcripts or the
 * failure come when that closure is run. The tests then compare what the loader returned with what
 * each converter saw, which shows who was asked, how often and with which audio. The converters
 * are shared with the loader through `shared_ptr`, so a test can still read `seen` after a load.
 */
#include "zanth_tessel/loader/video/video_transcript_loader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/fixtures.hpp"
#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/exception/video_conversion_error.hpp"
#include "zanth_tessel/loader/video.hpp"

namespace zanth_tessel::loader {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;
using zanth_multimodal::AudioTranscript;

using zt_test::media::clip;

// Gives the same transcripts on each run, or throws when `error` is not empty. `seen` grows in
// `convert`, before the closure runs, so an empty `seen` proves that the loader never asked this
// converter.
class Scripted : public zanth_multimodal::BaseAudioToText {
public:
    Scripted(std::string name, std::vector<AudioTranscript> result, std::string error = "")
        : name_(std::move(name)), result_(std::move(result)), error_(std::move(error)) {}
    std::function<std::vector<AudioTranscript>()> convert(const std::string& source) override {
        seen.push_back(source);
        // The closure reads members through `this`, so the converter has to outlive it. It returns
        // a copy of `result_`, which leaves the script intact for a second load.
        return [this] {
            if (!error_.empty()) throw RuntimeError(error_);
            return result_;
        };
    }
    std::string class_name() const override { return name_; }
    std::vector<std::string> seen;

private:
    std::string name_;
    std::vector<AudioTranscript> result_;
    std::string error_;
};

using VideoKeyValues = std::initializer_list<EnvironmentScope::Values::value_type>;

TEST(VideoTranscriptLoader, DefaultConverterNeedsTheKey) {
    auto key = std::make_unique<EnvironmentScope>(VideoKeyValues{{"OPENAI_API_KEY", std::nullopt}});
    const std::string message = "OPENAI_API_KEY environment variable is required when no converters provided";
    try {
        VideoTranscriptLoader loader;
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    // An empty key is refused like an absent one, and passing an explicitly empty converter list
    // does not get round the need for a key.
    key = std::make_unique<EnvironmentScope>(VideoKeyValues{{"OPENAI_API_KEY", ""}});
    EXPECT_THROW(VideoTranscriptLoader(std::vector<VideoTranscriptLoader::Converter>{}), ValueError);
    key = std::make_unique<EnvironmentScope>(VideoKeyValues{{"OPENAI_API_KEY", "sk-test"}});
    VideoTranscriptLoader loader;
    ASSERT_EQ(loader.audio_to_text_converters.size(), 1u);
    EXPECT_EQ(loader.audio_to_text_converters[0]->class_name(), "OpenAIWhisperAudioToText");
    EXPECT_EQ(loader.settings()["audio_to_text_converters"], Value::array({"OpenAIWhisperAudioToText"}));
}

TEST(VideoTranscriptLoader, FirstConverterThatSucceedsGivesTheElements) {
    auto broken = std::make_shared<Scripted>("Broken", std::vector<AudioTranscript>{}, "service down");
    auto good = std::make_shared<Scripted>(
        "Good", std::vector<AudioTranscript>{{" Hello.", 0.0, 1.5, "en"}, {"World", 1.5, 2.0, std::nullopt}});
    auto unused = std::make_shared<Scripted>("Unused", std::vector<AudioTranscript>{});
    VideoTranscriptLoader loader({broken, good, unused});
    LogCapture logs;
    // The elements passed in are not carried into the result: one goes in here, yet the size below
    // is 2, both from Good.
    Value out = loader.load(clip("clip.webm"), Value::array({{{"text", "earlier"}}}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], " Hello.");
    EXPECT_EQ(out[0]["structure"], "uncategorized");
    const Value& m = out[0]["metadata"];
    // Keys are collected in iteration order, so the comparison fixes their order too; sorted by
    // name, `end_time` would come first.
    std::vector<std::string> keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "start_time", "end_time", "lang_id"}));
    EXPECT_EQ(m["source"], "clip.webm");
    EXPECT_EQ(m["source_type"], "video");
    EXPECT_EQ(m["end_time"], 1.5);
    EXPECT_TRUE(out[1]["metadata"]["lang_id"].is_null());
    // The elements of one load carry the same timestamp.
    EXPECT_EQ(out[1]["metadata"]["loaded_datetime"], m["loaded_datetime"]);
    EXPECT_TRUE(unused->seen.empty());
    // Both converters saw the same Base64 text of a 16 kHz mono WAV file.
    ASSERT_EQ(broken->seen.size(), 1u);
    EXPECT_EQ(broken->seen[0], good->seen[0]);
    std::string wav = digest::base64_decode(good->seen[0]);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // Bytes 24 and 25 are the low half of the little-endian sample rate: 0x80 | 0x3E << 8 = 128 +
    // 15872 = 16000. Without the unsigned casts 0x80 could be sign-extended and spoil the result.
    EXPECT_EQ(static_cast<unsigned char>(wav[24]) | static_cast<unsigned char>(wav[25]) << 8, 16000);
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Audio to Text Converter: Broken failed on " + clip("clip.webm") + ": service down"));
    EXPECT_TRUE(logs.contains(LogLevel::info, "Video processing pipeline completed. Total elements: 2"));
    // original_source: empty keeps the path; a value is used as it is.
    Kwargs named;
    named.set("original_source", "https://example.com/v.webm");
    EXPECT_EQ(loader.load(clip("clip.webm"), nullptr, named)[0]["metadata"]["source"], "https://example.com/v.webm");
}

// Fails on the call numbered `fail_at` (from 1), answers one segment at 0-1 s otherwise.
class PerPart : public zanth_multimodal::BaseAudioToText {
public:
    // With the default `fail_at` of 0 no call fails, because the count compared with it is at
    // least 1.
    explicit PerPart(std::string name, int fail_at = 0) : name_(std::move(name)), fail_at_(fail_at) {}
    std::function<std::vector<AudioTranscript>()> convert(const std::string& source) override {
        seen.push_back(source);
        // Decided from the count at the time of `convert` and captured by value, so a closure
        // keeps its own outcome even if further parts are converted before it runs.
        const bool fail = static_cast<int>(seen.size()) == fail_at_;
        return [fail] {
            if (fail) throw RuntimeError("part refused");
            return std::vector<AudioTranscript>{{" part", 0.0, 1.0, "en"}};
        };
    }
    std::string class_name() const override { return name_; }
    std::vector<std::string> seen;

private:
    std::string name_;
    int fail_at_;
};

// Audio over the part size goes as consecutive parts, one call each, the times shifted to the
// whole recording; a converter that fails on a later part gives way to the next from the start.
TEST(VideoTranscriptLoader, LongAudioGoesInPartsWithShiftedTimes) {
    // Flaky answers part 1 and refuses part 2, so it sees two parts. Its first answer is dropped,
    // and Good gets all three parts.
    auto flaky = std::make_shared<PerPart>("Flaky", 2);
    auto good = std::make_shared<PerPart>("Good");
    video_loader_utils::ConversionLimits limits;
    // 12000 samples of 2 bytes plus the 44-byte WAV header. At 16 kHz the 2 s clip has about 32000
    // samples, hence parts of 12000, 12000 and 8000.
    limits.part_bytes = 2 * 12000 + 44;  // 0.75 s a part of a 2 s clip
    VideoTranscriptLoader loader({flaky, good}, limits);
    Value out = loader.load(clip("clip.webm"));
    const auto parts = video_loader_utils::convert_video_to_audio_parts(clip("clip.webm"), limits);
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_EQ(good->seen.size(), 3u);
    EXPECT_EQ(flaky->seen.size(), 2u);
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(digest::base64_decode(good->seen[i]), parts.part(i)) << i;
        EXPECT_DOUBLE_EQ(out[i]["metadata"]["start_time"].get<double>(), 0.75 * static_cast<double>(i)) << i;
        // The ends are 1.0, 1.75 and 2.5 s: the shift is added to what the converter said and is
        // not clipped to the length of the recording.
        EXPECT_DOUBLE_EQ(out[i]["metadata"]["end_time"].get<double>(), 0.75 * static_cast<double>(i) + 1.0) << i;
    }
    EXPECT_EQ(flaky->seen[0], good->seen[0]);
}

TEST(VideoTranscriptLoader, FailuresAndRefusals) {
    auto a = std::make_shared<Scripted>("A", std::vector<AudioTranscript>{}, "first");
    auto b = std::make_shared<Scripted>("B", std::vector<AudioTranscript>{}, "second");
    VideoTranscriptLoader loader({a, b});
    const std::string video = clip("pcm.mkv");
    try {
        loader.load(video);
        FAIL();
    } catch (const ValueError& e) {
        // The message lists one line per converter in the order they were tried, so no earlier
        // failure is hidden by the last.
        EXPECT_EQ(std::string(e.what()), "All Audio to Text Converters failed to process audio file: " + video +
                                             "\nDetails:\nAudio to Text Converter: A failed on " + video +
                                             ": first\nAudio to Text Converter: B failed on " + video + ": second");
    }
    zt_test::TempDir dir;
    EXPECT_THROW(loader.load(dir.file("none.mp4")), FileNotFoundError);
    // All three paths exist, so they get past the check for a missing file and are refused for
    // their content: a directory, text under a video name, and sound without video.
    for (const std::string& path : {dir.str(), dir.write("notes.mp4", "words\n"), clip("tone44k.wav")}) {
        try {
            loader.load(path);
            ADD_FAILURE() << path;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "VideoLoader only supports video files compatible with GStreamer. Got: " + path);
        }
    }
    // A video without sound fails in the conversion; no converter is asked.
    a->seen.clear();
    try {
        loader.load(clip("video-only.mkv"));
        ADD_FAILURE() << "loaded a video without sound";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "No audio stream found in the video file");
    }
    // `seen` had to be cleared before this load, since the first load of the test already asked
    // `a`.
    EXPECT_TRUE(a->seen.empty());
    // An empty result is a success.
    auto empty = std::make_shared<Scripted>("Empty", std::vector<AudioTranscript>{});
    // `a` would throw if its closure were run, so it stands second to show that an empty list of
    // transcripts ends the search.
    VideoTranscriptLoader quiet({empty, a});
    a->seen.clear();
    EXPECT_TRUE(quiet.load(video).empty());
    EXPECT_TRUE(a->seen.empty());
}

}  // namespace
}  // namespace zanth_tessel::loader
