#include "zanth_tessel/loader/video/video_loader_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>

#include "common/fixtures.hpp"
#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "formats/media/sound_file.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_multimodal/openai_whisper_audio_to_text.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/exception/video_conversion_error.hpp"

namespace zanth_tessel::loader::video_loader_utils {
namespace {

namespace sfs = std::filesystem;
using zanth_core::LogCapture;
using zanth_core::LogLevel;

using zt_test::media::clip;

TEST(MediaFramework, SetUpSucceedsAndAppSinkIsThere) {
    EXPECT_NO_THROW(ensure_media_framework());
    EXPECT_NO_THROW(ensure_media_framework());
    EXPECT_NO_THROW(ensure_gstapp_available());
}

TEST(MediaFramework, MissingFrameworkIsImportErrorWithCause) {
    for (int kind = 0; kind < 2; ++kind) {
        LogCapture logs;
        try {
            ensure_media_framework([kind] {
                if (kind == 0) throw ImportError("Namespace Gst not available");
                throw ValueError("Namespace Gst not available for version 1.0");
            });
            FAIL() << "no ImportError";
        } catch (const ImportError& e) {
            EXPECT_STREQ(e.what(),
                         "GStreamer is required but not available. Please install GStreamer and PyGObject: "
                         "pip install PyGObject (and system GStreamer libraries)");
            ASSERT_TRUE(e.cause());
            if (kind == 0)
                EXPECT_THROW(std::rethrow_exception(e.cause()), ImportError);
            else
                EXPECT_THROW(std::rethrow_exception(e.cause()), ValueError);
        }
        EXPECT_TRUE(logs.contains(LogLevel::error, "GStreamer not available: Namespace Gst not available"));
    }
    // Other failures of the set-up pass unchanged.
    EXPECT_THROW(ensure_media_framework([] { throw RuntimeError("boom"); }), RuntimeError);
}

TEST(VideoFileCheck, ByContentNotByName) {
    zt_test::TempDir dir;
    struct Case {
        std::string file;
        bool video;
    };
    const Case cases[] = {
        {"clip.mp4", true},        {"clip.webm", true},       {"pcm.mkv", true},  {"pcm.avi", true},
        {"clip.ogv", true},        {"clip.flv", true},        {"clip.ts", true},  {"clip.wmv", true},
        {"video-only.mkv", true},  {"audio-only.ogg", false}, {"tone44k.wav", false},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        EXPECT_EQ(is_supported_video_file(clip(c.file)), c.video) << c.file;
        EXPECT_TRUE(logs.contains(LogLevel::debug, c.video ? " has supported video MIME type: " : " which is not supported"))
            << c.file;
    }
    // A misleading name: a Matroska file called .txt is a video, a text file called .mp4 is not.
    sfs::copy_file(clip("pcm.mkv"), dir.file("movie.txt"));
    EXPECT_TRUE(is_supported_video_file(dir.file("movie.txt")));
    EXPECT_FALSE(is_supported_video_file(dir.write("notes.mp4", "just some words\n")));
    // Links are followed to the content.
    sfs::create_symlink(clip("clip.webm"), dir.file("link.webm"));
    EXPECT_TRUE(is_supported_video_file(dir.file("link.webm")));
}

TEST(VideoFileCheck, ErrorsAnswerFalse) {
    zt_test::TempDir dir;
    LogCapture logs;
    EXPECT_FALSE(is_supported_video_file(dir.file("missing.mp4")));
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Failed to validate video file " + dir.file("missing.mp4") + ": "));
    EXPECT_FALSE(is_supported_video_file(dir.str()));
    EXPECT_FALSE(is_supported_video_file(std::string("a\0b", 3)));
    EXPECT_FALSE(is_supported_video_file(""));
}

// A transcription service that keeps every uploaded file and answers with one segment at 0 s.
struct UploadService {
    zt_test::LocalHttpServer http;
    std::mutex mutex;
    std::vector<std::string> uploads;

    UploadService() {
        http.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                uploads.push_back(req.get_file_value("file").content);
            }
            res.set_content(R"({"language":"english","segments":[{"start":0.0,"end":0.5,"text":" a"}]})",
                            "application/json");
        });
        http.start();
    }
};

// 24 s at 44.1 kHz whose loudness changes every few seconds, so that the stored blocks (16 s
// each) have different peaks and the cut parts straddle them.
std::string long_wav(const zt_test::TempDir& dir) {
    std::vector<float> samples(24 * 44100);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double loudness = 0.05 + 0.9 * std::fabs(std::sin(static_cast<double>(i) / 44100.0 / 3.0));
        samples[i] = static_cast<float>(loudness * (0.7 * std::sin(i * 0.0627) + 0.3 * ((noise >> 8) / 16777216.0 - 0.5)));
    }
    return dir.write("varying.wav", media::sound_file::write(samples, 44100, "WAV", "PCM_16"));
}

// The parts are byte for byte what the service client uploads when it is given the whole file
// (as one file, or cut at its own limit), and start where it shifts each part's times to.
TEST(AudioParts, AreTheUploadsOfTheWholeFile) {
    zt_test::TempDir dir;
    const std::string input = long_wav(dir);
    const std::string whole = convert_video_to_audio_bytes(input);
    const std::size_t samples = (whole.size() - 44) / 2;
    ASSERT_GT(samples, 300000u);
    const std::size_t limits[] = {
        ConversionLimits{}.part_bytes,  // the default: one part
        whole.size(),                   // exactly fits: one part
        whole.size() - 1,               // one sample over: a part of 1 sample after the first
        2 * 200001 + 44 + 1,            // several parts, cut inside the stored blocks
    };
    for (std::size_t limit : limits) {
        UploadService service;
        zanth_multimodal::WhisperOptions options;
        options.base_url = service.http.url() + "/v1";
        options.max_upload_bytes = limit;
        zanth_multimodal::OpenAIWhisperAudioToText client("key", options);
        const auto transcripts = client.convert(digest::base64_encode(whole))();

        ConversionLimits bounds;
        bounds.part_bytes = limit;
        const AudioParts parts = convert_video_to_audio_parts(input, bounds);
        ASSERT_EQ(parts.size(), service.uploads.size()) << limit;
        ASSERT_EQ(transcripts.size(), parts.size()) << limit;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string part = parts.part(i);
            EXPECT_LE(part.size(), limit) << limit;
            EXPECT_TRUE(part == service.uploads[i]) << limit << " part " << i;
            EXPECT_EQ(parts.offset(i), transcripts[i].start_time.value()) << limit << " part " << i;
        }
        // A part can be made again (a second converter starts over).
        EXPECT_TRUE(parts.part(parts.size() - 1) == service.uploads.back()) << limit;
        if (parts.size() == 1) {
            EXPECT_TRUE(parts.part(0) == whole) << limit;
        }
    }
}

TEST(AudioParts, ErrorsAreTheConversions) {
    zt_test::TempDir dir;
    ConversionLimits tiny;
    tiny.part_bytes = 45;
    EXPECT_THROW(convert_video_to_audio_parts(clip("clip.webm"), tiny), ValueError);
    EXPECT_THROW(convert_video_to_audio_parts(dir.file("missing.mkv")), FileNotFoundError);
    EXPECT_THROW(convert_video_to_audio_parts(dir.write("noise.mkv", "not a video")), VideoConversionError);
}

}  // namespace
}  // namespace zanth_tessel::loader::video_loader_utils
