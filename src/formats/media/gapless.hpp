#pragma once
// What a stream's headers say about samples that are not part of the sound: the encoder delay
// and padding of an MP3's LAME header, the decoder delay of WMA v1/v2. These are the samples
// ffmpeg cuts, so that a decode matches its length and alignment.
#include <cstdint>
#include <optional>
#include <span>

namespace zanth_tessel::media {

struct Mp3Gapless {
    int encoder_delay = 0;  // samples the encoder put before the sound
    int padding = 0;        // samples it put after
};

// MPEG layer III decoders lag their input by this many samples (the synthesis filterbank).
constexpr int MP3_DECODER_DELAY = 529;

// When `frame` is an MPEG audio layer III frame carrying a Xing or Info tag (the frame itself
// holds no sound), the LAME extension's delay and padding, zero when there is no extension;
// nullopt for any other frame.
std::optional<Mp3Gapless> read_xing_frame(std::span<const std::uint8_t> frame);

// Samples that the WMA v1/v2 decoder puts before the sound: two frames of the stream's rate.
int wma_decoder_delay(int version, int rate);

}  // namespace zanth_tessel::media
