#include "formats/media/mp4_sample_table.hpp"

#include <gtest/gtest.h>

#include "common/fixtures.hpp"

namespace zanth_tessel::media {
namespace {

// 1.01 s at 44.1 kHz with 1024 samples of priming: 44 whole frames and a last one of 509, one
// after the other in the file.
TEST(Mp4SampleTable, ReadsTheTrackAndRefusesOtherFiles) {
    const auto track = read_mp4_track(zt_test::media::clip("partial-frame.m4a"), 1);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->timescale, 44100u);
    ASSERT_EQ(track->samples.size(), 45u);
    EXPECT_EQ(track->samples.back().dts, 44u * 1024);
    EXPECT_EQ(track->samples.back().duration, 509u);
    for (std::size_t i = 1; i < track->samples.size(); ++i)
        EXPECT_EQ(track->samples[i].offset, track->samples[i - 1].offset + track->samples[i - 1].size) << i;
    EXPECT_FALSE(read_mp4_track(zt_test::media::clip("partial-frame.m4a"), 2));
    EXPECT_FALSE(read_mp4_track(zt_test::media::clip("partial-frame.aac"), 1));
    EXPECT_FALSE(read_mp4_track(zt_test::media::clip("no-such-file.m4a"), 1));
}

}  // namespace
}  // namespace zanth_tessel::media
