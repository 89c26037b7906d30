#include "formats/media/pcm16_spill.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "formats/media/sound_file.hpp"

namespace zanth_tessel::media {
namespace {

// Any stretch comes back as the very file libsndfile writes for those samples, across the
// blocks the spill writes out; a sample past full scale is clamped where libsndfile would wrap.
TEST(Pcm16Spill, StretchesAreTheFilesLibsndfileWrites) {
    std::vector<float> signal(700001);
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<float>(std::sin(i * 0.001) * 0.999);
    Pcm16Spill spill;
    for (std::size_t at = 0; at < signal.size(); at += 4099)
        spill.append(std::span<const float>(signal).subspan(at, std::min<std::size_t>(4099, signal.size() - at)));
    spill.append(std::vector<float>{1.5f, -1.5f});
    spill.flush();
    ASSERT_EQ(spill.size(), signal.size() + 2);
    for (const auto& [first, count] : {std::pair<std::size_t, std::size_t>{0, signal.size()}, {262143, 300000}, {699999, 2}}) {
        std::span<const float> part(signal.data() + first, count);
        EXPECT_EQ(spill.wav(first, count, 16000), sound_file::write(part, 16000, "WAV", "PCM_16")) << first;
    }
    const std::string overs = spill.wav(signal.size(), 2, 16000);
    EXPECT_EQ(overs.substr(44), std::string("\xff\x7f\x00\x80", 4));
}

}  // namespace
}  // namespace zanth_tessel::media
