#pragma once
// Pcm16Spill: mono samples (full scale 1.0) kept as the 16-bit values libsndfile writes for them
// in a PCM_16 file (rounded, clamped where libsndfile would wrap), in an unlinked temporary file
// as they arrive, so that a recording of any length holds one block in memory. A stretch of them
// comes back as a whole WAV file.
#include <cstddef>
#include <span>
#include <string>

#include "formats/media/spill_file.hpp"

namespace zanth_tessel::media {

class Pcm16Spill {
public:
    void append(std::span<const float> samples);
    // Writes what is still buffered; call once the last samples are in.
    void flush();
    std::size_t size() const { return size_; }
    // The 16-bit mono WAV file (libsndfile's header) of samples [first, first + count) at `rate`;
    // the stretch must be flushed.
    std::string wav(std::size_t first, std::size_t count, int rate) const;

private:
    static constexpr std::size_t BLOCK_BYTES = 1 << 19;
    SpillFile file_;
    std::string pending_;
    std::size_t size_ = 0;
};

}  // namespace zanth_tessel::media
