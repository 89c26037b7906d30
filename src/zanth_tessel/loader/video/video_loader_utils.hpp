#pragma once
// Where the library meets the media framework: the framework set-up, video recognition by
// content, video-to-audio conversion and frame grabbing. GStreamer is initialised on first use
// (never at library load); every wait on a pipeline is bounded.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel::loader::video_loader_utils {

constexpr int DEFAULT_SAMPLE_RATE = 16000;
constexpr double AUDIO_NORMALIZATION_FACTOR = 0.95;
constexpr double INT16_TO_FLOAT_DIVISOR = 32768.0;
constexpr int GSTREAMER_MAX_BUFFERS = 1000;

// Bounds of one conversion (both settable): the pipeline is stopped after `idle_timeout` seconds
// with neither a decoded sample nor a bus message, and when the decoded audio passes
// `max_duration` seconds; either is a VideoConversionError saying which.
// `part_bytes` is the largest WAV file that convert_video_to_audio_parts makes (the
// transcription service's upload limit).
struct ConversionLimits {
    double idle_timeout = 30.0;
    double max_duration = 4 * 3600.0;
    std::size_t part_bytes = 25u * 1024 * 1024;
};

// The media framework set-up that the video loaders' and the loader router's constructors run
// (and the two framework entry points before anything else). Initialises GStreamer once. When it
// is missing: logs "GStreamer not available: <text>" at error level and throws ImportError "GStreamer
// is required but not available. Please install GStreamer and PyGObject: pip install PyGObject (and
// system GStreamer libraries)" with the set-up's failure as its cause.
void ensure_media_framework();
// The same with another initialiser (tests); it reports a missing framework by throwing
// ImportError or ValueError. Any other exception passes unchanged.
void ensure_media_framework(const std::function<void()>& initialiser);

// The app-sink check before each frame grab: ImportError "PyGObject + GStreamer required" (with
// the cause) when no "appsink" element factory is registered.
void ensure_gstapp_available();

// True when libmagic types the file's content (links followed) as a supported video type; false,
// with a debug line, for any other type and on any error. Never throws for an unreadable file.
bool is_supported_video_file(const std::string& file_path);

// The bytes of a one-channel audio file of `video_path`'s audio track: decoded (mono S16LE at the
// stream's rate), resampled to `target_sample_rate` (none: the stream's rate) on libsoxr, its peak
// scaled to 0.95 when `normalize_audio`, encoded by audio_to_bytes. FileNotFoundError "Video file
// not found: <path>" when nothing exists there; ValueError "No audio stream found in the video
// file", "Could not determine sample rate from audio stream", "No audio data found in the video
// file" and audio_to_bytes' errors pass unchanged; any other failure is a VideoConversionError.
std::string convert_video_to_audio_bytes(const std::string& video_path,
                                         std::optional<int> target_sample_rate = DEFAULT_SAMPLE_RATE,
                                         bool normalize_audio = true, const std::string& audio_format = "WAV",
                                         const std::optional<std::string>& audio_subtype = std::nullopt,
                                         const ConversionLimits& limits = {});

// The default conversion's audio (16 kHz mono 16-bit WAV, its peak at 0.95) as consecutive WAV
// files of at most `part_bytes` each, made one at a time on request from a temporary file of the
// decoded samples, so that memory does not grow with the play time. Audio that fits is one part
// holding exactly what convert_video_to_audio_bytes returns; longer audio is cut as the
// transcription service's client cuts an oversized file: (part_bytes - 44) / 2 samples a part,
// each sample read back at full scale 1.0 and written again by libsndfile.
class AudioParts {
public:
    struct State;
    explicit AudioParts(std::unique_ptr<State> state);
    AudioParts(AudioParts&&) noexcept;
    AudioParts& operator=(AudioParts&&) noexcept;
    ~AudioParts();

    std::size_t size() const;
    // The WAV bytes of part `i`; OSError when the temporary file cannot be read.
    std::string part(std::size_t i) const;
    // Where part `i` starts in the whole recording, in seconds.
    double offset(std::size_t i) const;

private:
    std::unique_ptr<State> state_;
};

// The errors of convert_video_to_audio_bytes, and ValueError "the part size is too small" when
// `limits.part_bytes` cannot hold a header and one sample.
AudioParts convert_video_to_audio_parts(const std::string& video_path, const ConversionLimits& limits = {});

// Encodes mono samples (full scale 1.0) with libsndfile. The format name is upper-cased, the
// subtype is not; nullopt takes the format's default subtype. ValueError "Unsupported audio format:
// ...", "Unsupported audio subtype: ...", "Incompatible format-subtype combination: ...".
std::string audio_to_bytes(std::span<const float> audio_data, int sample_rate, const std::string& audio_format = "WAV",
                           const std::optional<std::string>& subtype = std::nullopt);

// One encoded picture (PNG or JPEG bytes) per entry of `timestamps` (seconds, integers or floats),
// in request order; each distinct time is visited once, in ascending order, with a key-unit seek.
// ValueError for an unsupported format, a file that is not a regular file, a negative, NaN,
// infinite or too large time, and "No frame available at <t>s"; RuntimeError for pipeline
// failures; ImportError from the framework checks.
std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source, const Value& timestamps,
                                                          const std::string& output_format = "PNG");

// The peak scaling of convert_video_to_audio_bytes (also when it is off, a copy).
std::vector<float> normalize_audio(std::span<const float> audio_data, bool normalize = true);

}  // namespace zanth_tessel::loader::video_loader_utils
