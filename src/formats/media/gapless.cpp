/*
 * Works out from stream headers how many decoded samples are not sound. The audio decoder tests an
 * MP3's first buffer with read_xing_frame, then turns either function's result into a cut at the
 * front and, for MP3, at the end.
 */
#include "formats/media/gapless.hpp"

#include <cstring>

namespace zanth_tessel::media {

std::optional<Mp3Gapless> read_xing_frame(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (frame[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (frame[1] >> 1) & 3;    // 1: layer III
    if (version == 1 || layer != 1) return std::nullopt;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    // The tag follows the 4-byte header and the side information, so in MPEG-1 stereo it starts at
    // byte 36.
    const std::size_t side_info = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    std::size_t at = 4 + side_info;
    if (frame.size() < at + 8) return std::nullopt;
    if (std::memcmp(&frame[at], "Xing", 4) != 0 && std::memcmp(&frame[at], "Info", 4) != 0) return std::nullopt;
    const std::uint32_t flags = static_cast<std::uint32_t>(frame[at + 4]) << 24 | frame[at + 5] << 16 |
                                frame[at + 6] << 8 | frame[at + 7];
    at += 8;
    if (flags & 1) at += 4;    // frame count
    if (flags & 2) at += 4;    // byte count
    if (flags & 4) at += 100;  // seek table
    if (flags & 8) at += 4;    // quality
    Mp3Gapless gapless;
    // The LAME extension: a 9-byte encoder name, then delay and padding (12 bits each) at 21.
    if (frame.size() >= at + 24 &&
        (std::memcmp(&frame[at], "LAME", 4) == 0 || std::memcmp(&frame[at], "Lav", 3) == 0)) {
        // Bytes 24 04 50 (hex) give delay 0x240 = 576 and padding 0x450 = 1104.
        const std::uint8_t* d = &frame[at + 21];
        gapless.encoder_delay = d[0] << 4 | d[1] >> 4;
        gapless.padding = (d[1] & 0x0F) << 8 | d[2];
    }
    return gapless;
}

int wma_decoder_delay(int version, int rate) {
    int bits = 11;
    if (rate <= 16000)
        bits = 9;
    else if (rate <= 22050 || (rate <= 32000 && version == 1))
        bits = 10;
    // Twice the frame of 1 << bits samples: 44100 Hz gives 4096, and 32000 Hz gives 2048 for
    // version 1 but 4096 for version 2.
    return 2 << bits;
}

}  // namespace zanth_tessel::media
