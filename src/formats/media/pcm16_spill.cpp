/*
 * Turns float samples into little-endian 16-bit values, collects them in memory, and moves them to
 * the spill file a block at a time for wav() to read back.
 */
#include "formats/media/pcm16_spill.hpp"

#include <algorithm>
#include <cmath>

#include "formats/media/sound_file.hpp"

namespace zanth_tessel::media {

void Pcm16Spill::append(std::span<const float> samples) {
    for (float v : samples) {
        // 1.0 becomes 32767, stored as FF 7F; 1.5 would give about 49150 and is clamped to 32767.
        const long q = std::clamp(std::lrintf(v * 32767.0f), -32768l, 32767l);
        pending_.push_back(static_cast<char>(q & 0xFF));
        pending_.push_back(static_cast<char>((q >> 8) & 0xFF));
    }
    size_ += samples.size();
    if (pending_.size() >= BLOCK_BYTES) flush();
}

void Pcm16Spill::flush() {
    file_.append(pending_);
    pending_.clear();
}

std::string Pcm16Spill::wav(std::size_t first, std::size_t count, int rate) const {
    std::string out = sound_file::pcm16_wav_header(rate, count);
    const std::size_t header = out.size();
    out.resize(header + 2 * count);
    // A sample takes two bytes, so sample 1000 starts at byte 2000 of the spill file.
    file_.read(out.data() + header, 2 * count, static_cast<off_t>(2 * first));
    return out;
}

}  // namespace zanth_tessel::media
