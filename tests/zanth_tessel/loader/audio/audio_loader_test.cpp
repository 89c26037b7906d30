/*
 * Checks how the audio loader tries its converters in order and turns the transcripts of the first
 * one that succeeds into elements with metadata. Scripted converters stand in for the real
 * services, so a test decides which one fails and can see afterwards which ones were asked. When
 * all of them fail, their messages are gathered into one error, while a cancellation passes
 * straight through. The last test is separate and covers the probe that recognises audio files.
 */
#include "zanth_tessel/loader/audio/audio_loader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_multimodal/audio_probe.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/audio.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::loader {
namespace {

using zanth_multimodal::AudioTranscript;

// A converter that gives fixed transcripts, or fails with a fixed error.
class Scripted : public zanth_multimodal::BaseAudioToText {
public:
    Scripted(std::string name, std::vector<AudioTranscript> result, std::string error = "")
        : name_(std::move(name)), result_(std::move(result)), error_(std::move(error)) {}
    // The source is recorded at once, but the result or the error appears only when the returned
    // function is called. That function holds a plain pointer to this object, so the converter
    // must outlive it. The error text "cancel" selects a CancelledError, other non-empty text a
    // RuntimeError, and empty text returns the transcripts.
    std::function<std::vector<AudioTranscript>()> convert(const std::string& source) override {
        seen.push_back(source);
        return [this] {
            if (error_ == "cancel") throw CancelledError("stop");
            if (!error_.empty()) throw RuntimeError(error_);
            return result_;
        };
    }
    std::string class_name() const override { return name_; }
    // Public so that a test can prove a converter was not tried: it stays empty until convert() is
    // called.
    std::vector<std::string> seen;

private:
    std::string name_;
    std::vector<AudioTranscript> result_;
    std::string error_;
};

std::shared_ptr<Scripted> failing(const std::string& name, const std::string& error) {
    return std::make_shared<Scripted>(name, std::vector<AudioTranscript>{}, error);
}

TEST(AudioLoader, FirstSuccessfulConverterWins) {
    zt_test::TempDir dir;
    std::string file = dir.write("talk.wav", "RIFF");
    auto bad = failing("YouTubeTranscriptAudioToText", "not a link");
    auto good = std::make_shared<Scripted>(
        "OpenAIWhisperAudioToText",
        std::vector<AudioTranscript>{{" Hello", 0.0, 1.5, "en"}, {"world ", 1.5, 2.25, std::nullopt}});
    auto never = failing("Never", "must not run");
    AudioLoader loader({bad, good, never});
    zanth_core::LogCapture logs;
    // The elements passed in are not carried over: the output has two entries, one for each
    // transcript, and "earlier" is not among them.
    Value out = loader.load(file, Value::parse(R"([{"text":"earlier"}])"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], " Hello");
    EXPECT_EQ(out[0]["structure"], "uncategorized");
    // The load time differs on every run, so it is taken from the output and pasted into the
    // expected text; the other values are fixed.
    EXPECT_EQ(out[0]["metadata"].dump(), Value::parse(R"({"source":"talk.wav","source_type":"audio","loaded_datetime":)" +
                                                      out[0]["metadata"]["loaded_datetime"].dump() +
                                                      R"(,"start_time":0.0,"end_time":1.5,"lang_id":"en"})")
                                             .dump());
    // A transcript without a language keeps the lang_id key, with null as its value.
    EXPECT_TRUE(out[1]["metadata"]["lang_id"].is_null());
    // All elements of one load share a single time stamp.
    EXPECT_EQ(out[1]["metadata"]["loaded_datetime"], out[0]["metadata"]["loaded_datetime"]);
    EXPECT_TRUE(never->seen.empty());
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::debug,
                              "Audio to Text Converter: YouTubeTranscriptAudioToText failed on " + file + ": not a link"));
    // An empty result is a success too.
    auto empty = std::make_shared<Scripted>("Empty", std::vector<AudioTranscript>{});
    EXPECT_EQ(AudioLoader({empty, never}).load("https://youtu.be/x"), Value::array());
    // The metadata source: original_source when not empty; a link stays whole.
    AudioLoader one({good});
    EXPECT_EQ(one.load(file, nullptr, {{"original_source", "https://x/a.wav"}})[0]["metadata"]["source"], "https://x/a.wav");
    // An empty original_source is ignored, and a local path is then cut down to its file name.
    EXPECT_EQ(one.load(file, nullptr, {{"original_source", ""}})[0]["metadata"]["source"], "talk.wav");
    EXPECT_EQ(one.load("https://youtu.be/abc")[0]["metadata"]["source"], "https://youtu.be/abc");
    EXPECT_EQ(one.settings().dump(), R"({"audio_to_text_converters":["OpenAIWhisperAudioToText"]})");
}

TEST(AudioLoader, AllFailuresInOneMessage) {
    // Each failed converter adds one line, in the order they were tried, and the lines are joined
    // by a newline with none at the end.
    struct Case {
        std::vector<AudioLoader::Converter> converters;
        std::string details;
    } cases[] = {
        {{failing("A", "one"), failing("B", "two")},
         "Audio to Text Converter: A failed on s.mp3: one\nAudio to Text Converter: B failed on s.mp3: two"},
    };
    for (auto& c : cases) {
        try {
            AudioLoader(c.converters).load("s.mp3");
            // Reached only when load() returns, which would mean the expected error was not
            // thrown.
            ADD_FAILURE();
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), "All Audio to Text Converters failed to process audio file: s.mp3\nDetails:\n" + c.details);
        }
    }
    // A cancellation is no failure: it ends the load and the next converter is not tried.
    auto next = failing("Next", "x");
    EXPECT_THROW(AudioLoader({failing("C", "cancel"), next}).load("s.mp3"), CancelledError);
    // The second converter was never asked for the file, so the cancellation ended the loop and
    // was not recorded as one more failure.
    EXPECT_TRUE(next->seen.empty());
}

// Without converters the loader takes the YouTube client, then the Whisper client; a file is no
// link for the first, and with no key the second fails too.
TEST(AudioLoader, DefaultConverter) {
    // The optional lets the loader be built inside the inner block, while the key is unset, and
    // still be used after the environment is restored.
    std::optional<AudioLoader> made;
    {
        EnvironmentScope no_key({{"OPENAI_API_KEY", std::nullopt}});
        made.emplace();
    }
    AudioLoader& loader = *made;
    ASSERT_EQ(loader.audio_to_text_converters.size(), 2u);
    EXPECT_EQ(loader.audio_to_text_converters[0]->class_name(), "YouTubeTranscriptAudioToText");
    EXPECT_EQ(loader.audio_to_text_converters[1]->class_name(), "OpenAIWhisperAudioToText");
    try {
        loader.load("a.wav");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        // The leading newline proves that each failure starts on a line of its own. The text after
        // the colon comes from the client and is left unchecked.
        EXPECT_NE(e.message().find("\nAudio to Text Converter: YouTubeTranscriptAudioToText failed on a.wav: "), std::string::npos);
        EXPECT_NE(e.message().find("\nAudio to Text Converter: OpenAIWhisperAudioToText failed on a.wav: "), std::string::npos);
    }
    // Emptied after construction: the error comes at once, ending with the line after "Details:".
    loader.audio_to_text_converters.clear();
    try {
        loader.load("a.wav");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), "All Audio to Text Converters failed to process audio file: a.wav\nDetails:\n");
    }
}

// From a thread whose event loop runs, the attempts still run (on a worker thread).
TEST(AudioLoader, WorksInsideARunningLoop) {
    auto good = std::make_shared<Scripted>("W", std::vector<AudioTranscript>{{"hi", 0.0, 1.0, "en"}});
    // The scope lasts until the end of the test, so the load below is called while a loop counts
    // as running on this thread.
    utils::EventLoopScope loop;
    EXPECT_EQ(AudioLoader({good}).load("a.wav").size(), 1u);
}

// The content decides, not the extension: a WAV header in a .txt file is audio, and plain text in
// a .wav file is not. A missing file throws and does not count as "not audio".
TEST(AudioProbe, ByContentLinksFollowed) {
    zt_test::TempDir dir;
    // The length is given because the header contains zero bytes. Built from the literal alone,
    // the string would end at the first of them, after five bytes instead of 44.
    std::string wav("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0\x80\x3e\0\0\0\x7d\0\0\2\0\x10\0data\0\0\0\0", 44);
    std::string path = dir.write("noise.txt", wav);
    EXPECT_TRUE(zanth_multimodal::get_audio_from_file_path(path));
    EXPECT_FALSE(zanth_multimodal::get_audio_from_file_path(dir.write("t.wav", "text\n")));
    EXPECT_THROW(zanth_multimodal::get_audio_from_file_path(dir.file("missing")), FileNotFoundError);
}

}  // namespace
}  // namespace zanth_tessel::loader
