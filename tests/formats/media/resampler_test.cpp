#include "formats/media/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/value.hpp"

namespace zanth_tessel::media {
namespace {

std::vector<float> tone(double freq, long rate, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * i / rate));
    return x;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(Resampler, LengthsAsTheReference) {
    Value goldens = Value::parse(fs::read_file(std::string(ZT_FIXTURES_DIR) + "/media/resample-goldens.json"));
    for (const auto& c : goldens) {
        std::vector<float> x(c["n"].get<std::size_t>(), 0.1f);
        EXPECT_EQ(resample(x, c["source"].get<long>(), c["target"].get<long>()).size(), c["length"].get<std::size_t>())
            << c.dump();
    }
    EXPECT_TRUE(resample({}, 44100, 16000).empty());
    EXPECT_THROW(resample(std::vector<float>(10), 44100, 0), ValueError);
    EXPECT_THROW(resample(std::vector<float>(10), 0, 16000), ValueError);
}

TEST(Resampler, PassbandKeptAndAliasesRemoved) {
    // A 1 kHz tone from 44.1 kHz to 16 kHz matches the ideal tone at 16 kHz within -35 dB, away
    // from the ends.
    for (long source : {44100L, 48000L, 22050L}) {
        auto out = resample(tone(1000, source, static_cast<std::size_t>(source)), source, 16000);
        auto ideal = tone(1000, 16000, 16000);
        ASSERT_EQ(out.size(), 16000u);
        std::vector<float> diff(out.size());
        for (std::size_t i = 0; i < out.size(); ++i) diff[i] = out[i] - ideal[i];
        EXPECT_LT(20 * std::log10(rms(diff, 500, 15500) / rms(ideal, 500, 15500)), -35.0) << source;
    }
    // A 10 kHz tone is above the new Nyquist frequency (8 kHz): down at least 60 dB.
    auto out = resample(tone(10000, 44100, 44100), 44100, 16000);
    EXPECT_LT(20 * std::log10(rms(out, 500, 15500) / (0.5 / std::sqrt(2.0))), -60.0);
}

TEST(Resampler, BlocksGiveTheWholeSignalsResult) {
    // Fed in uneven pieces as a decoder delivers them, the result has the documented length and
    // the samples of one call on the whole signal.
    const auto x = tone(440, 44100, 100003);
    const auto whole = resample(x, 44100, 16000);
    Resampler resampler(44100, 16000);
    std::vector<float> out;
    std::size_t at = 0;
    for (std::size_t piece = 1; at < x.size(); piece = piece * 3 % 70001 + 1) {
        const std::size_t n = std::min(piece, x.size() - at);
        resampler.process(std::span<const float>(x).subspan(at, n), out);
        at += n;
    }
    resampler.finish(out);
    ASSERT_EQ(out.size(), whole.size());
    ASSERT_EQ(out.size(), 36283u);  // ceil(100003 * 16000 / 44100)
    double worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(double(out[i]) - whole[i]));
    EXPECT_LT(worst, 1e-5);
    EXPECT_THROW(Resampler(0, 16000), ValueError);
}

}  // namespace
}  // namespace zanth_tessel::media
