#pragma once
// Polyphase resampling of a mono signal on libsoxr (high quality). The output holds exactly
// ceil(n * target_rate / source_rate) samples for n input samples.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zanth_tessel::media {

// A resampler fed in blocks, for signals that are never held whole.
class Resampler {
public:
    // ValueError when a rate is below 1.
    Resampler(long source_rate, long target_rate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends to `out` what the input gives so far.
    void process(std::span<const float> input, std::vector<float>& out);
    // Drains the filter and appends the rest, so that everything appended makes exactly the
    // documented length for all the input given (zeros where soxr gave fewer).
    void finish(std::vector<float>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ValueError when a rate is below 1.
std::vector<float> resample(std::span<const float> samples, long source_rate, long target_rate);

}  // namespace zanth_tessel::media
