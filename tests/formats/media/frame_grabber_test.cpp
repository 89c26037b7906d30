#include "formats/media/frame_grabber.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "formats/media/damaged_clips.hpp"
#include "formats/media/gst_setup.hpp"

namespace zanth_tessel::media {
namespace {

// decodebin inside playbin keeps back the errors of a demuxer it is still plugging, as parsebin
// does: a damaged file whose demuxer failed in that window never failed its state change, and
// pausing waited out both state waits and went on as if the file were whole. Every run starts
// together behind a latch; each pause must fail with the demuxer's own error, as it does alone.
// The state waits only catch a hang.
TEST(FrameGrabber, DamagedContainersSideBySideFailTheirStateChange) {
    init_gstreamer();
    zt_test::TempDir dir;
    const std::string prefix = "GStreamer state change failed: gst-stream-error-quark: ";
    const std::vector<DamagedClip> clips = damaged_clips();
    ASSERT_FALSE(clips.empty());
    std::vector<std::string> paths, errors;
    for (const DamagedClip& c : clips) {
        paths.push_back(dir.write(c.name, c.bytes));
        errors.push_back(prefix + (c.flow_error ? "Internal data stream error. (1)" : "Could not demultiplex stream. (9)"));
    }

    constexpr int kCopies = 4, kRounds = 4;
    const std::size_t runs = paths.size() * kCopies;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<std::string> outcomes = side_by_side(paths, kCopies, [](const std::string& path) {
            FrameGrabber grabber(path, "pngenc");
            grabber.pause();
            return std::string("paused");
        });
        for (std::size_t i = 0; i < runs; ++i)
            EXPECT_EQ(outcomes[i], errors[i % paths.size()]) << paths[i % paths.size()] << ", round " << round;
    }
}

}  // namespace
}  // namespace zanth_tessel::media
