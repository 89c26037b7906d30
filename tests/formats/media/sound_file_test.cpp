#include "formats/media/sound_file.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/errors.hpp"

namespace zanth_tessel::media::sound_file {
namespace {

// A file filled in place carries the header libsndfile itself writes for the same samples.
TEST(SoundFile, Pcm16WavHeaderIsLibsndfiles) {
    for (const int rate : {8000, 16000, 44100}) {
        for (const std::size_t frames : {0u, 3u, 16001u}) {
            const std::string file = write(std::vector<float>(frames, 0.25f), rate, "WAV", "PCM_16");
            EXPECT_EQ(pcm16_wav_header(rate, frames), file.substr(0, 44)) << rate << " " << frames;
            EXPECT_EQ(file.size(), 44 + 2 * frames);
        }
    }
    EXPECT_THROW(pcm16_wav_header(16000, std::size_t{1} << 31), ValueError);
}

}  // namespace
}  // namespace zanth_tessel::media::sound_file
