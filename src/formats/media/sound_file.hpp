#pragma once
// Audio files on libsndfile, with the format and subtype names python-soundfile uses ("WAV",
// "PCM_16", "MP3" for libsndfile's MPEG major format), in libsndfile's own order.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zanth_tessel::media::sound_file {

using NamedList = std::vector<std::pair<std::string, std::string>>;  // name, description

NamedList available_formats();
// Every subtype libsndfile lists; with a format, those check_format accepts for it.
NamedList available_subtypes();
NamedList available_subtypes(const std::string& format);
// The default subtype of a format name ("PCM_16" for WAV), nullopt where there is none (RAW).
std::optional<std::string> default_subtype(const std::string& format);
// Whether libsndfile can write the pair (mono, 44.1 kHz); unknown names answer false.
bool check_format(const std::string& format, const std::string& subtype);

// The bytes of a one-channel file holding `samples` (full scale 1.0) at `sample_rate`, written
// into memory. Throws ValueError for unknown names, RuntimeError when libsndfile refuses.
std::string write(std::span<const float> samples, int sample_rate, const std::string& format,
                  const std::string& subtype);

// The header libsndfile writes for a one-channel 16-bit PCM WAV file of `frames` samples (44
// bytes, the canonical form), so that such a file can be filled in place. Throws ValueError when
// the data would not fit in a WAV file.
std::string pcm16_wav_header(int sample_rate, std::size_t frames);

// The same file written in blocks. `expected_frames` sizes the in-memory file up front (a hint).
class Writer {
public:
    Writer(int sample_rate, const std::string& format, const std::string& subtype, std::size_t expected_frames = 0);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void write(std::span<const float> samples);
    // Closes the file (libsndfile completes the header) and hands over its bytes.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zanth_tessel::media::sound_file
