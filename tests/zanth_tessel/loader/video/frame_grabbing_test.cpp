#include <gtest/gtest.h>

#include <filesystem>

#include "common/fixtures.hpp"
#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"

namespace zanth_tessel::loader::video_loader_utils {
namespace {

namespace sfs = std::filesystem;

using zt_test::media::clip;

bool is_png(const std::string& b, int width, int height) {
    auto be32 = [&](std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(b[at]) << 24 | static_cast<unsigned char>(b[at + 1]) << 16 |
                                static_cast<unsigned char>(b[at + 2]) << 8 | static_cast<unsigned char>(b[at + 3]));
    };
    return b.size() > 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && be32(16) == width && be32(20) == height;
}

// The message of the ValueError the call raises, or what happened instead.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ValueError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a ValueError: ") + e.what();
    }
    return "no error";
}

TEST(FrameGrabbing, OneImagePerRequestedTimeInRequestOrder) {
    // Every frame of this clip is a key frame and the ball moves, so distinct times differ.
    auto frames = extract_video_frame_at_timestamp(clip("keyframes.mp4"), Value::array({2.5, 1.0, 2.5, 3, 3.0, 0}));
    ASSERT_EQ(frames.size(), 6u);
    for (const auto& f : frames) EXPECT_TRUE(is_png(f, 64, 48));
    EXPECT_EQ(frames[0], frames[2]);
    EXPECT_EQ(frames[3], frames[4]);  // 3 and 3.0 are one time
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[1], frames[5]);
    // JPEG in any letter case; a relative path is taken from the working directory.
    auto here = sfs::current_path();
    sfs::current_path(ZT_MEDIA_DIR);
    auto jpegs = extract_video_frame_at_timestamp("keyframes.mp4", Value::array({1}), "Jpg");
    sfs::current_path(here);
    ASSERT_EQ(jpegs.size(), 1u);
    EXPECT_EQ(jpegs[0].substr(0, 3), "\xFF\xD8\xFF");
    // No times: the file is opened and paused, nothing is grabbed.
    EXPECT_TRUE(extract_video_frame_at_timestamp(clip("clip.webm"), Value::array()).empty());
}

TEST(FrameGrabbing, NamesThatMeanSomethingInURIsReachTheFile) {
    zt_test::TempDir dir;
    std::string odd = dir.file("a #1 %41 ?x \"q\".mp4");
    sfs::copy_file(clip("clip.mp4"), odd);
    auto frames = extract_video_frame_at_timestamp(odd, Value::array({0.5}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(is_png(frames[0], 64, 48));
}

TEST(FrameGrabbing, InputChecksInOrder) {
    zt_test::TempDir dir;
    const std::string video = clip("keyframes.mp4");
    // The format is checked first, even for a missing file.
    EXPECT_EQ(error_of([&] { extract_video_frame_at_timestamp(dir.file("none.mp4"), Value::array({1}), "gif"); }),
              "Unsupported output format: gif. Supported formats: ['PNG', 'JPEG', 'JPG']");
    for (const std::string& path : {dir.file("none.mp4"), dir.str(), std::string()})
        EXPECT_EQ(error_of([&] { extract_video_frame_at_timestamp(path, Value::array({1})); }),
                  "Video file not found: " + path);
    EXPECT_EQ(error_of([&] { extract_video_frame_at_timestamp(video, Value::array({1.0, -0.1})); }),
              "Timestamps must be non-negative");
    EXPECT_THROW(extract_video_frame_at_timestamp(video, Value::array({std::nan("")})), ValueError);
    EXPECT_THROW(extract_video_frame_at_timestamp(video, Value::array({INFINITY})), ValueError);
    EXPECT_THROW(extract_video_frame_at_timestamp(video, Value::array({1e300})), ValueError);
    EXPECT_THROW(extract_video_frame_at_timestamp(video, Value::array({"1"})), TypeError);
    EXPECT_THROW(extract_video_frame_at_timestamp(std::string("a\0b", 3), Value::array({1})), ValueError);
    // A negative zero is time 0.
    EXPECT_EQ(extract_video_frame_at_timestamp(video, Value::array({-0.0})).size(), 1u);
}

TEST(FrameGrabbing, FilesWithoutPictures) {
    zt_test::TempDir dir;
    // Not a video at all: the pause fails with the bus's error.
    std::string text = dir.write("notes.mp4", "just words\n");
    EXPECT_THROW(extract_video_frame_at_timestamp(text, Value::array({1})), RuntimeError);
    EXPECT_THROW(extract_video_frame_at_timestamp(text, Value::array()), RuntimeError);
    // Audio only: no time has a frame; the first (smallest) time is named.
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(error_of([&] { extract_video_frame_at_timestamp(clip("audio-only.ogg"), Value::array({12.0, 3})); }),
                  "No frame available at 3s");
    EXPECT_THROW(extract_video_frame_at_timestamp(clip("audio-only.ogg"), Value::array({1})), ValueError);
    EXPECT_TRUE(extract_video_frame_at_timestamp(clip("audio-only.ogg"), Value::array()).empty());
}

}  // namespace
}  // namespace zanth_tessel::loader::video_loader_utils
