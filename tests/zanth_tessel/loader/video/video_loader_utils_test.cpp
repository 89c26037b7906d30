#include "zanth_tessel/loader/video/video_loader_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fixtures.hpp"
#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"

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

}  // namespace
}  // namespace zanth_tessel::loader::video_loader_utils
