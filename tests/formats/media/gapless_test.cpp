#include "formats/media/gapless.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zanth_tessel::media {
namespace {

// An MPEG-1 layer III mono frame carrying `tag` ("Info" or "Xing") with `flags`, then, when
// `encoder` is given, a LAME extension recording delay 576 and padding 1000.
std::vector<std::uint8_t> tag_frame(const char* tag, std::uint8_t flags, const char* encoder) {
    const bool counted = (flags & 1) != 0;
    const std::size_t tag_at = 4 + 17;  // after the header and a mono MPEG-1 frame's side information
    const std::size_t encoder_at = tag_at + 8 + (counted ? 4 : 0);
    std::vector<std::uint8_t> f(encoder_at + (encoder ? 24 : 0) + 64, 0);  // built at its final size
    const std::uint8_t header[] = {0xFF, 0xFB, 0x90, 0xC4};
    std::memcpy(&f[0], header, sizeof header);
    std::memcpy(&f[tag_at], tag, 4);
    f[tag_at + 7] = flags;
    if (counted) f[tag_at + 10] = 0x08, f[tag_at + 11] = 0xFA;  // frame count
    if (encoder) {
        std::memcpy(&f[encoder_at], encoder, std::strlen(encoder));
        f[encoder_at + 21] = 0x24;  // 576 = 0x240, 1000 = 0x3E8
        f[encoder_at + 22] = 0x03;
        f[encoder_at + 23] = 0xE8;
    }
    return f;
}

TEST(Gapless, LameHeaderDelayAndPadding) {
    auto info = read_xing_frame(tag_frame("Info", 0, "LAME3.100"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->encoder_delay, 576);
    EXPECT_EQ(info->padding, 1000);
    auto xing = read_xing_frame(tag_frame("Xing", 1, "Lavc59.37"));
    ASSERT_TRUE(xing);
    EXPECT_EQ(xing->encoder_delay, 576);
    // A tag without the extension cuts nothing; other frames and short input are no tag.
    auto bare = read_xing_frame(tag_frame("Info", 0, nullptr));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->encoder_delay, 0);
    EXPECT_EQ(bare->padding, 0);
    EXPECT_FALSE(read_xing_frame(tag_frame("Abcd", 0, "LAME3.100")));
    auto frame = tag_frame("Info", 0, "LAME3.100");
    EXPECT_FALSE(read_xing_frame(std::span<const std::uint8_t>(frame).first(24)));
    frame[1] = 0xFD;  // layer II
    EXPECT_FALSE(read_xing_frame(frame));
    EXPECT_FALSE(read_xing_frame({}));
}

TEST(Gapless, WmaDecoderDelayIsTwoFrames) {
    struct Case {
        int version, rate, delay;
    };
    for (const Case c : {Case{2, 44100, 4096}, Case{2, 48000, 4096}, Case{2, 32000, 4096}, Case{1, 32000, 2048},
                         Case{2, 22050, 2048}, Case{2, 16000, 1024}, Case{1, 8000, 1024}})
        EXPECT_EQ(wma_decoder_delay(c.version, c.rate), c.delay) << c.version << " " << c.rate;
}

}  // namespace
}  // namespace zanth_tessel::media
