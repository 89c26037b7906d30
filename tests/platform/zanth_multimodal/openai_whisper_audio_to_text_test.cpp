/*
 * Runs the Whisper client against a local HTTP service that checks the key, can turn away a set
 * number of calls and keeps what was uploaded. The tests make short WAV files in memory or take
 * clips from the media folder, then compare the returned segments and the uploaded bytes with what
 * they expect. A conversion has two steps: convert returns a callable, and calling it yields the
 * transcripts or throws. Where a check depends on the call counter or the upload list, the test
 * resets it first.
 */
#include "platform/zanth_multimodal/openai_whisper_audio_to_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "platform/zanth_multimodal/expect_failure.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/value.hpp"

namespace zanth_tessel::zanth_multimodal {
namespace {

using zt_test::expect_failure;

// A 16 kHz mono 16-bit WAV of `samples` zero samples.
std::string wav(std::uint32_t samples) {
    // Gives the low n bytes of v, least significant first, as RIFF stores its numbers: le(16000,
    // 4) is 80 3E 00 00.
    auto le = [](std::uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return s;
    };
    // Two bytes per sample. The RIFF size counts what follows its own first 8 bytes, so it is 44 -
    // 8 = 36 header bytes plus the data: 1600 samples give 3200 data bytes, a size of 3236 and a
    // file of 3244 bytes.
    std::uint32_t data = samples * 2;
    return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) +
           le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

// The handler captures this, so a Service has to stay where it was built for as long as the server
// runs.
struct Service {
    zt_test::LocalHttpServer http;
    // Raised before any check, so refused calls count as well.
    std::atomic<int> calls{0};
    int fail_first = 0;  // replies 429 to this many calls first
    // Values of the latest call. A call answered with 401 or 429 updates only seen_auth and leaves
    // the other three as they were.
    std::string seen_auth, seen_model, seen_format, seen_file;
    std::mutex uploads_mutex;
    std::vector<std::string> uploads;  // every file received, in order

    Service() {
        http.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            // The call's own number, starting at 1. It is kept in a local because the shared
            // counter may move on.
            int n = ++calls;
            seen_auth = req.get_header_value("Authorization");
            // The key is checked before the rate, so a wrong key gets 401 whatever fail_first
            // says.
            if (seen_auth != "Bearer good-key") {
                res.status = 401;
                res.set_content(R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
                                "application/json");
                return;
            }
            if (n <= fail_first) {
                res.status = 429;
                res.set_content(R"({"error":{"message":"Rate limit reached"}})", "application/json");
                return;
            }
            seen_model = req.get_file_value("model").content;
            seen_format = req.get_file_value("response_format").content;
            seen_file = req.get_file_value("file").content;
            {
                // Reached only once both checks have passed, so an upload that is retried after a
                // 429 is listed once.
                std::lock_guard lock(uploads_mutex);
                uploads.push_back(seen_file);
            }
            res.set_content(R"({"task":"transcribe","language":"english","duration":2.0,"text":"Hello there.",
              "segments":[{"id":0,"start":0.0,"end":1.25,"text":" Hello"},{"id":1,"start":1.25,"end":2.0,"text":" there."}]})",
                            "application/json");
        });
        http.start();
    }
    // Three attempts are just enough for two 429 replies and a success, and the tiny delay keeps
    // the retries quick.
    WhisperOptions options() const { return {.base_url = http.url() + "/v1", .timeout = 10, .max_attempts = 3, .retry_base_delay = 0.01}; }
};

TEST(OpenAIWhisperAudioToText, TranscribesBase64AndFiles) {
    Service service;
    zt_test::TempDir dir;
    OpenAIWhisperAudioToText whisper("good-key", service.options());
    std::string audio = wav(1600);
    // The same audio goes in once as Base64 and once as a path. The .bin ending tells nothing of
    // the type, and both ways the service must receive the WAV bytes unchanged.
    for (const std::string& source : {digest::base64_encode(audio), dir.write("clip.bin", audio)}) {
        auto out = whisper.convert(source)();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].text, " Hello");
        EXPECT_EQ(out[1].start_time, 1.25);
        EXPECT_EQ(out[1].end_time, 2.0);
        // The service answers with the name "english"; the transcript carries the two-letter code.
        EXPECT_EQ(out[0].lang_id, "en");
        EXPECT_EQ(service.seen_model, "whisper-1");
        EXPECT_EQ(service.seen_format, "verbose_json");
        EXPECT_EQ(service.seen_file, audio);
    }
    // Absent values are written as null instead of being left out, and the keys keep this order.
    AudioTranscript bare{"x", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(bare.to_dict().dump(), R"({"text":"x","start_time":null,"end_time":null,"lang_id":null})");
}

TEST(OpenAIWhisperAudioToText, FailuresAndRetries) {
    Service service;
    std::string audio = digest::base64_encode(wav(160));
    // A refused key: the service's message, and never the key.
    OpenAIWhisperAudioToText refused("secret-key", service.options());
    expect_failure<RuntimeError>([&] { refused.convert(audio)(); }, "Incorrect API key provided");
    // 429 twice, then the reply.
    service.calls = 0;
    // Works only because the counter was just reset: the refused conversion above had already
    // raised it. Calls 1 and 2 now get 429 and call 3 is answered.
    service.fail_first = 2;
    EXPECT_EQ(OpenAIWhisperAudioToText("good-key", service.options()).convert(audio)().size(), 2u);
    EXPECT_EQ(service.calls.load(), 3);
    // Refused before any request.
    service.calls = 0;
    OpenAIWhisperAudioToText whisper("good-key", service.options());
    OpenAIWhisperAudioToText keyless("", service.options());
    expect_failure<ValueError>([&] { keyless.convert(audio)(); },
                               "OpenAIWhisperAudioToText needs an API key; none was given");
    expect_failure<ValueError>([&] { whisper.convert("https://example.com/a.wav")(); },
                               "OpenAIWhisperAudioToText takes audio files or Base64 audio, not links");
    expect_failure<ValueError>([&] { whisper.convert("not base64 !!")(); },
                               "OpenAIWhisperAudioToText: the source is neither a file nor Base64 audio");
    // This source is valid Base64, so it passes the check before and fails only when the bytes are
    // decoded as audio.
    expect_failure<ValueError>([&] { whisper.convert(digest::base64_encode("plain text, no audio\n"))(); },
                               "OpenAIWhisperAudioToText: the audio cannot be decoded: ");
    // One check for all four refusals above: none of them may have cost a request.
    EXPECT_EQ(service.calls.load(), 0);
}

// The rate, channel count, bits and sample count of a PCM WAV upload.
std::vector<std::uint32_t> wav_shape(const std::string& b) {
    // Reads n little-endian bytes from the last to the first. The unsigned cast matters: a byte
    // such as 0x80 could otherwise be sign-extended and spoil the bits above it.
    auto u = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    // Anything shorter than the 44-byte header gives an empty list, so check the size before
    // indexing the result.
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0) return {};
    // These offsets fit the fixed header layout that wav() above writes. Bytes 40 to 43 hold the
    // data size, and halving it gives the samples.
    return {u(24, 4), u(22, 2), u(34, 2), u(40, 4) / 2};
}

TEST(OpenAIWhisperAudioToText, DecodesOtherTypesAndSplitsLongAudio) {
    Service service;
    // FLV is not a type the service takes: it is decoded and sent as 16 kHz mono 16-bit WAV.
    OpenAIWhisperAudioToText whisper("good-key", service.options());
    auto out = whisper.convert(std::string(ZT_MEDIA_DIR) + "/clip.flv")();
    EXPECT_EQ(out.size(), 2u);
    ASSERT_EQ(service.uploads.size(), 1u);
    auto shape = wav_shape(service.uploads[0]);
    ASSERT_EQ(shape.size(), 4u);
    EXPECT_EQ(shape[0], 16000u);
    EXPECT_EQ(shape[1], 1u);
    EXPECT_EQ(shape[2], 16u);
    // 32000 samples at 16 kHz are 2 seconds; the margin allows an eighth of a second either way.
    EXPECT_NEAR(shape[3], 32000.0, 2000.0);
    // Over the limit: consecutive parts under it, their times shifted by where each part starts.
    service.uploads.clear();
    WhisperOptions small = service.options();
    // Room for a 44-byte header and 10000 two-byte samples, 20044 bytes in all. The clip comes to
    // 16000 samples at 16 kHz, so it is sent as 10000 and then 6000.
    small.max_upload_bytes = 10000 * 2 + 44;
    out = OpenAIWhisperAudioToText("good-key", small).convert(std::string(ZT_MEDIA_DIR) + "/tone44k.wav")();
    ASSERT_EQ(service.uploads.size(), 2u);
    EXPECT_EQ(wav_shape(service.uploads[0])[3], 10000u);
    EXPECT_EQ(wav_shape(service.uploads[1])[3], 6000u);
    for (const auto& upload : service.uploads) EXPECT_LE(upload.size(), small.max_upload_bytes);
    ASSERT_EQ(out.size(), 4u);
    // The service gives the same two segments for each part. The second part starts at 10000 /
    // 16000 = 0.625 s, so its first segment starts at 0 + 0.625 and its last ends at 2.0 + 0.625.
    EXPECT_DOUBLE_EQ(*out[2].start_time, 0.625);
    EXPECT_DOUBLE_EQ(*out[3].end_time, 2.625);
}

}  // namespace
}  // namespace zanth_tessel::zanth_multimodal
