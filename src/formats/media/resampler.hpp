#pragma once
// Polyphase resampling of a mono signal on libsoxr (high quality). The output holds exactly
// ceil(n * target_rate / source_rate) samples for n input samples.
#include <span>
#include <vector>

namespace zanth_tessel::media {

// ValueError when a rate is below 1.
std::vector<float> resample(std::span<const float> samples, long source_rate, long target_rate);

}  // namespace zanth_tessel::media
