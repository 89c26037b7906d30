#include "zanth_tessel/loader/video/video_loader_utils.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include "formats/media/audio_decoder.hpp"
#include "formats/media/frame_grabber.hpp"
#include "formats/media/gst_setup.hpp"
#include "formats/media/media_errors.hpp"
#include "formats/media/resampler.hpp"
#include "formats/media/sound_file.hpp"
#include "formats/media/spill_file.hpp"
#include "formats/mime/mime.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/exception/video_conversion_error.hpp"

namespace zanth_tessel::loader::video_loader_utils {
namespace {

std::shared_ptr<zanth_tessel::logging::Logger> logger() {
    return zanth_core::LoggerManager().get_logger("zanth_tessel.loader.video.video_loader_utils");
}

// Exact matches only. "video/MP2T" is what libmagic 5.44 reports for a transport stream.
constexpr std::array<std::string_view, 14> SUPPORTED_VIDEO_MIME_TYPES = {
    "video/mp4",   "video/x-msvideo", "video/x-matroska", "video/quicktime", "video/webm",
    "video/x-flv", "video/x-ms-wmv",  "video/x-ms-asf",   "video/mpeg",      "video/ogg",
    "video/3gpp",  "video/mp2t",      "video/MP2T",       "application/ogg",
};

// "['A', 'B']" and "{'A': 'a', 'B': 'b'}", as Python prints a list and a mapping of names.
std::string name_list(const media::sound_file::NamedList& entries) {
    std::vector<std::string> parts;
    for (const auto& e : entries) parts.push_back(py::repr(e.first));
    return "[" + text::join(parts, ", ") + "]";
}

std::string name_mapping(const media::sound_file::NamedList& entries) {
    std::vector<std::string> parts;
    for (const auto& e : entries) parts.push_back(py::repr(e.first) + ": " + py::repr(e.second));
    return "{" + text::join(parts, ", ") + "}";
}

bool has_name(const media::sound_file::NamedList& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
}

void refuse_nul(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
}

// Asks for the large pages of a big buffer that is about to be filled: one page fault per 2 MiB
// in place of 512 (first touches were a tenth of a conversion's time). Only a hint.
void prefer_huge_pages(char* data, std::size_t size) {
    constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HUGE_PAGE - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The decoded stream, resampled as it arrives and kept at the final rate as 16-bit samples until
// its peak is known. For 16-bit WAV (the default) the samples go straight into the returned
// file's bytes and are scaled there in place, so that the file is all that is held; for other
// formats they are kept apart and encoded block by block. Each block of 256 Ki samples is stored
// at its own scale (its peak at full scale), so normalisation later costs no precision; without
// normalisation a WAV file's samples are written at their final value, as libsndfile would
// (clamped to the 16-bit range where libsndfile would wrap). With `spill`, the stored blocks go
// to a temporary file instead, and only the block being stored is held.
class StreamConversion {
public:
    StreamConversion(std::optional<int> target_rate, bool normalize, bool pcm16_wav, bool spill = false)
        : target_rate_(target_rate), normalize_(normalize), in_place_(pcm16_wav && !spill) {
        if (spill) spill_.emplace();
        pcm_.resize(in_place_ ? WAV_HEADER : 0);
    }

    // Before the first samples: room for the stream's samples at the final rate (reserved pages
    // stay unused until written, so a margin costs nothing).
    void expect(std::uint64_t samples, int rate) {
        if (spill_) return;
        const int final_rate = target_rate_.value_or(rate);
        const double n = static_cast<double>(samples) * final_rate / rate;
        pcm_.reserve(pcm_.size() + 2 * static_cast<std::size_t>(n * 1.01 + final_rate));
        prefer_huge_pages(pcm_.data(), pcm_.capacity());
    }

    // On GStreamer's streaming thread, in stream order.
    void consume(std::span<const std::int16_t> samples, int rate) {
        if (!started_) start(rate);
        input_.resize(samples.size());
        std::transform(samples.begin(), samples.end(), input_.begin(),
                       [](std::int16_t v) { return static_cast<float>(v / INT16_TO_FLOAT_DIVISOR); });
        if (resampler_) {
            output_.clear();
            resampler_->process(input_, output_);
            keep(output_);
        } else {
            keep(input_);
        }
    }

    // After the pipeline is in the NULL state.
    void finish() {
        if (resampler_) {
            output_.clear();
            resampler_->finish(output_);
            keep(output_);
        }
        store_block();
    }

    std::size_t size() const { return size_; }
    int rate() const { return final_rate_; }

    // The final 16-bit values of the normalised WAV file's samples [first, first + out.size()),
    // as finish_wav computes them, from the spilled blocks.
    void read_final(std::size_t first, std::span<std::int16_t> out) const {
        std::string bytes;
        while (!out.empty()) {
            const std::size_t b = first / BLOCK, skip = first % BLOCK;
            const std::size_t n = std::min(out.size(), BLOCK - skip);
            bytes.resize(2 * n);
            spill_->read(bytes.data(), bytes.size(), static_cast<off_t>(2 * first));
            const double factor = sample_factor(b) * FULL_SCALE;
            for (std::size_t i = 0; i < n; ++i) {
                const auto stored = static_cast<std::int16_t>(static_cast<std::uint16_t>(
                    static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
                out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(std::lrint(stored * factor) & 0xFFFF));
            }
            out = out.subspan(n);
            first += n;
        }
    }

    std::string encode(const std::string& format, const std::string& subtype) {
        if (in_place_ && format == "WAV" && subtype == "PCM_16") return finish_wav();
        media::sound_file::Writer writer(final_rate_, format, subtype, size_);
        std::vector<float> block;
        const std::size_t base = in_place_ ? WAV_HEADER : 0;
        for (std::size_t b = 0; b < scales_.size(); ++b) {
            const std::size_t first = b * BLOCK, n = std::min(BLOCK, size_ - first);
            const double factor = sample_factor(b);
            block.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                block[i] = static_cast<float>(sample_at(base + 2 * (first + i)) * factor);
            writer.write(block);
        }
        std::string().swap(pcm_);
        return writer.finish();
    }

private:
    static constexpr std::size_t BLOCK = 1 << 18;
    static constexpr std::size_t WAV_HEADER = 44;
    static constexpr float FULL_SCALE = 32767.0f;  // libsndfile's scale for float to 16 bits

    void start(int rate) {
        started_ = true;
        final_rate_ = target_rate_.value_or(rate);
        if (target_rate_ && *target_rate_ != rate) resampler_.emplace(rate, *target_rate_);
        staged_.reserve(BLOCK);
    }

    void keep(std::span<const float> samples) {
        while (!samples.empty()) {
            const std::size_t n = std::min(samples.size(), BLOCK - staged_.size());
            staged_.insert(staged_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
            samples = samples.subspan(n);
            if (staged_.size() == BLOCK) store_block();
        }
    }

    // The staged block as 16-bit samples: at its own scale, or (a WAV file not normalised) at
    // the final one.
    void store_block() {
        if (staged_.empty()) return;
        float peak = 0.0f;
        for (float v : staged_) peak = std::max(peak, std::fabs(v));
        peak_ = std::max(peak_, peak);
        const bool final_values = in_place_ && !normalize_;
        const float scale = final_values ? FULL_SCALE : peak > 0.0f ? FULL_SCALE / peak : 0.0f;
        scales_.push_back(final_values ? 1.0f / FULL_SCALE : peak / FULL_SCALE);
        const std::size_t at = pcm_.size();
        pcm_.resize(at + 2 * staged_.size());
        char* out = pcm_.data() + at;
        for (float v : staged_) {
            const long q = std::clamp(std::lrintf(v * scale), -32768l, 32767l);
            *out++ = static_cast<char>(q & 0xFF);
            *out++ = static_cast<char>((q >> 8) & 0xFF);
        }
        size_ += staged_.size();
        staged_.clear();
        if (spill_) {
            spill_->append(pcm_);
            pcm_.clear();
        }
    }

    std::int16_t sample_at(std::size_t byte) const {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(pcm_[byte]) |
                                                                    static_cast<unsigned char>(pcm_[byte + 1]) << 8));
    }

    // What a stored sample of block `b` is multiplied by to give its value (full scale 1.0),
    // normalised when asked.
    double sample_factor(std::size_t b) const {
        const double value = scales_[b];
        if (!normalize_) return value;
        return peak_ > 0.0f ? value / peak_ * AUDIO_NORMALIZATION_FACTOR : 0.0;
    }

    std::string finish_wav() {
        const std::string header = media::sound_file::pcm16_wav_header(final_rate_, size_);
        std::copy(header.begin(), header.end(), pcm_.begin());
        if (normalize_) {
            for (std::size_t b = 0; b < scales_.size(); ++b) {
                const std::size_t first = b * BLOCK, n = std::min(BLOCK, size_ - first);
                const double factor = sample_factor(b) * FULL_SCALE;
                char* p = pcm_.data() + WAV_HEADER + 2 * first;
                for (std::size_t i = 0; i < n; ++i, p += 2) {
                    const long q = std::lrint(sample_at(static_cast<std::size_t>(p - pcm_.data())) * factor);
                    p[0] = static_cast<char>(q & 0xFF);
                    p[1] = static_cast<char>((q >> 8) & 0xFF);
                }
            }
        }
        return std::move(pcm_);
    }

    std::optional<int> target_rate_;
    bool normalize_;
    bool in_place_;  // the samples are the returned WAV file's, after room for its header
    std::optional<media::SpillFile> spill_;  // when set, where the stored blocks go
    bool started_ = false;
    int final_rate_ = 0;
    std::optional<media::Resampler> resampler_;
    std::vector<float> input_, output_, staged_;
    std::string pcm_;
    std::vector<float> scales_;  // per stored block: the value of one step
    std::size_t size_ = 0;       // samples stored
    float peak_ = 0.0f;
};

// Decodes the audio track into `conversion`.
void extract_audio(const std::string& video_path, const ConversionLimits& limits, StreamConversion& conversion) {
    media::DecodeOptions options;
    options.max_buffers = GSTREAMER_MAX_BUFFERS;
    options.idle_timeout = limits.idle_timeout;
    options.max_duration = limits.max_duration;
    auto log = logger();
    options.debug = [log](const std::string& text) { log->debug("%s", text); };
    options.warning = [log](const std::string& text) { log->warning("%s", text); };
    std::optional<std::uint64_t> expected;
    options.expect = [&expected](std::uint64_t samples) { expected = samples; };
    options.consume = [&conversion, &expected](std::span<const std::int16_t> samples, int rate) {
        if (expected) conversion.expect(*std::exchange(expected, std::nullopt), rate);
        conversion.consume(samples, rate);
    };
    media::DecodedAudio decoded;
    try {
        decoded = media::decode_audio(video_path, options);
    } catch (const media::MediaPipelineError& e) {
        throw VideoConversionError(video_path, e.what());
    }
    if (decoded.chunks == 0) throw ValueError("No audio stream found in the video file");
    if (!decoded.sample_rate) throw ValueError("Could not determine sample rate from audio stream");
    conversion.finish();
    log->debug("Extracted %d audio samples at %d Hz", decoded.sample_count, *decoded.sample_rate);
}

// The format (upper-cased) and subtype that audio_to_bytes writes, checked.
std::pair<std::string, std::string> checked_format(const std::string& audio_format,
                                                   const std::optional<std::string>& subtype) {
    namespace sf = media::sound_file;
    const auto formats = sf::available_formats();
    const auto subtypes = sf::available_subtypes();
    const std::string format = text::upper(audio_format);
    if (!has_name(formats, format))
        throw ValueError("Unsupported audio format: " + format + ". Available formats: " + name_list(formats));
    std::optional<std::string> chosen = subtype ? subtype : sf::default_subtype(format);
    if (!chosen || !has_name(subtypes, *chosen))
        throw ValueError("Unsupported audio subtype: " + chosen.value_or("None") +
                         ". Available subtypes: " + name_list(subtypes));
    if (!sf::check_format(format, *chosen))
        throw ValueError("Incompatible format-subtype combination: " + format + " with " + *chosen +
                         ". Compatible subtypes for " + format + ": " + name_mapping(sf::available_subtypes(format)));
    return {format, *chosen};
}

// The encoder element of an output format name (any letter case).
std::string encoder_for(const std::string& output_format) {
    static constexpr std::pair<std::string_view, std::string_view> FORMAT_TO_ENCODER[] = {
        {"PNG", "pngenc"}, {"JPEG", "jpegenc"}, {"JPG", "jpegenc"}};
    const std::string upper = text::upper(output_format);
    for (const auto& [format, encoder] : FORMAT_TO_ENCODER)
        if (upper == format) return std::string(encoder);
    throw ValueError("Unsupported output format: " + output_format + ". Supported formats: ['PNG', 'JPEG', 'JPG']");
}

// A requested time, checked: a number, not negative, finite, and within the clock's range.
struct Time {
    Value key;
    double seconds;
    std::int64_t position_ns;
    std::vector<std::size_t> positions;
};

std::int64_t position_of(const Value& ts) {
    constexpr double MAX_NS = 9.2e18;
    if (ts.is_number_float()) {
        double d = ts.get<double>();
        if (!std::isfinite(d) || d * 1e9 >= MAX_NS) throw ValueError("Timestamp out of range: " + py::repr(ts));
        return static_cast<std::int64_t>(d * 1e9);
    }
    if (ts.is_number_unsigned() && ts.get<std::uint64_t>() > 9'200'000'000ull)
        throw ValueError("Timestamp out of range: " + py::repr(ts));
    const std::int64_t i = ts.get<std::int64_t>();
    if (i > 9'200'000'000ll) throw ValueError("Timestamp out of range: " + py::repr(ts));
    return i * 1'000'000'000ll;
}

std::vector<Time> distinct_times(const Value& timestamps) {
    if (!timestamps.is_array()) throw TypeError("timestamps must be a list of numbers");
    for (const auto& ts : timestamps) {
        if (!ts.is_number() || ts.is_boolean()) throw TypeError("timestamps must be numbers, not " + py::repr(ts));
        if (ts.is_number_float() && std::isnan(ts.get<double>()))
            throw ValueError("Timestamp out of range: " + py::repr(ts));
        if (ts.get<double>() < 0) throw ValueError("Timestamps must be non-negative");
    }
    std::vector<Time> times;
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
        const Value& ts = timestamps[i];
        const double seconds = ts.get<double>();
        auto same = std::find_if(times.begin(), times.end(), [&](const Time& t) { return t.seconds == seconds; });
        if (same != times.end()) {
            same->positions.push_back(i);
            continue;
        }
        times.push_back({ts, seconds, position_of(ts), {i}});
    }
    std::stable_sort(times.begin(), times.end(), [](const Time& a, const Time& b) { return a.seconds < b.seconds; });
    return times;
}

}  // namespace

void ensure_media_framework() { ensure_media_framework(media::init_gstreamer); }

void ensure_media_framework(const std::function<void()>& initialiser) {
    try {
        initialiser();
    } catch (const ImportError& e) {
        logger()->error("GStreamer not available: %s", e.what());
        throw ImportError("GStreamer is required but not available. Please install GStreamer and PyGObject: "
                          "pip install PyGObject (and system GStreamer libraries)",
                          std::current_exception());
    } catch (const ValueError& e) {
        logger()->error("GStreamer not available: %s", e.what());
        throw ImportError("GStreamer is required but not available. Please install GStreamer and PyGObject: "
                          "pip install PyGObject (and system GStreamer libraries)",
                          std::current_exception());
    }
}

void ensure_gstapp_available() {
    try {
        media::init_gstreamer();
        if (!media::has_element_factory("appsink")) throw ImportError("no element factory named \"appsink\"");
    } catch (const std::exception&) {
        throw ImportError("PyGObject + GStreamer required", std::current_exception());
    }
}

bool is_supported_video_file(const std::string& file_path) {
    try {
        std::string type = mime::from_file(file_path);
        for (std::string_view supported : SUPPORTED_VIDEO_MIME_TYPES) {
            if (type == supported) {
                logger()->debug("File %s has supported video MIME type: %s", file_path, type);
                return true;
            }
        }
        logger()->debug("File %s has MIME type: %s which is not supported", file_path, type);
        return false;
    } catch (const std::exception& e) {
        logger()->debug("Failed to validate video file %s: %s", file_path, e.what());
        return false;
    }
}

std::vector<float> normalize_audio(std::span<const float> audio_data, bool normalize) {
    std::vector<float> out(audio_data.begin(), audio_data.end());
    if (!normalize) return out;
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    if (peak > 0.0f)
        for (float& v : out) v = static_cast<float>(static_cast<double>(v) / peak * AUDIO_NORMALIZATION_FACTOR);
    return out;
}

std::string audio_to_bytes(std::span<const float> audio_data, int sample_rate, const std::string& audio_format,
                           const std::optional<std::string>& subtype) {
    const auto [format, chosen] = checked_format(audio_format, subtype);
    return media::sound_file::write(audio_data, sample_rate, format, chosen);
}

struct AudioParts::State {
    State() : conversion(DEFAULT_SAMPLE_RATE, true, true, true) {}
    StreamConversion conversion;
    std::size_t per_part = 0;  // samples in each part but the last; 0: one part, the whole file
};

AudioParts::AudioParts(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioParts::AudioParts(AudioParts&&) noexcept = default;
AudioParts& AudioParts::operator=(AudioParts&&) noexcept = default;
AudioParts::~AudioParts() = default;

std::size_t AudioParts::size() const {
    const std::size_t total = state_->conversion.size();
    return state_->per_part == 0 ? 1 : (total + state_->per_part - 1) / state_->per_part;
}

double AudioParts::offset(std::size_t i) const {
    return static_cast<double>(i * state_->per_part) / state_->conversion.rate();
}

std::string AudioParts::part(std::size_t i) const {
    constexpr std::size_t STEP = 1 << 18;
    const StreamConversion& conversion = state_->conversion;
    const std::size_t total = conversion.size();
    std::vector<std::int16_t> samples;
    if (state_->per_part == 0) {
        std::string wav = media::sound_file::pcm16_wav_header(conversion.rate(), total);
        wav.reserve(wav.size() + 2 * total);
        for (std::size_t at = 0; at < total; at += STEP) {
            samples.resize(std::min(STEP, total - at));
            conversion.read_final(at, samples);
            for (std::int16_t v : samples) {
                wav.push_back(static_cast<char>(v & 0xFF));
                wav.push_back(static_cast<char>((v >> 8) & 0xFF));
            }
        }
        return wav;
    }
    // What the service's client does with an oversized file: the samples at full scale 1.0,
    // written again by libsndfile.
    const std::size_t first = i * state_->per_part, last = std::min(total, first + state_->per_part);
    media::sound_file::Writer writer(conversion.rate(), "WAV", "PCM_16", last - first);
    std::vector<float> block;
    for (std::size_t at = first; at < last; at += STEP) {
        samples.resize(std::min(STEP, last - at));
        conversion.read_final(at, samples);
        block.resize(samples.size());
        std::transform(samples.begin(), samples.end(), block.begin(),
                       [](std::int16_t v) { return static_cast<float>(v / INT16_TO_FLOAT_DIVISOR); });
        writer.write(block);
    }
    return writer.finish();
}

namespace {

// The checks and error mapping every conversion shares; `convert` does the work.
template <class Convert>
auto guarded_conversion(const std::string& video_path, Convert convert) {
    ensure_media_framework();
    refuse_nul(video_path);
    if (!fs::exists(video_path)) throw FileNotFoundError("Video file not found: " + video_path);
    try {
        // A FIFO, device or folder would hold the pipeline's start in a blocking open or read.
        if (!fs::is_regular_file(video_path)) throw VideoConversionError(video_path, "Not a regular file");
        return convert();
    } catch (const VideoConversionError&) {
        throw;
    } catch (const ValueError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw VideoConversionError(video_path, e.what());
    }
}

}  // namespace

std::string convert_video_to_audio_bytes(const std::string& video_path, std::optional<int> target_sample_rate,
                                         bool normalize, const std::string& audio_format,
                                         const std::optional<std::string>& audio_subtype,
                                         const ConversionLimits& limits) {
    return guarded_conversion(video_path, [&] {
        if (target_sample_rate && *target_sample_rate < 1) throw ValueError("up and down must be >= 1");
        // The default file is filled in place; the names are checked after decoding, as before.
        const bool pcm16_wav = text::upper(audio_format) == "WAV" && audio_subtype.value_or("PCM_16") == "PCM_16";
        StreamConversion conversion(target_sample_rate, normalize, pcm16_wav);
        extract_audio(video_path, limits, conversion);
        if (conversion.size() == 0) throw ValueError("No audio data found in the video file");
        const auto [format, subtype] = checked_format(audio_format, audio_subtype);
        return conversion.encode(format, subtype);
    });
}

AudioParts convert_video_to_audio_parts(const std::string& video_path, const ConversionLimits& limits) {
    constexpr std::size_t WAV_HEADER = 44;
    if (limits.part_bytes < WAV_HEADER + 2) throw ValueError("the part size is too small");
    return guarded_conversion(video_path, [&] {
        auto state = std::make_unique<AudioParts::State>();
        extract_audio(video_path, limits, state->conversion);
        if (state->conversion.size() == 0) throw ValueError("No audio data found in the video file");
        if (WAV_HEADER + 2 * state->conversion.size() > limits.part_bytes)
            state->per_part = (limits.part_bytes - WAV_HEADER) / 2;
        return AudioParts(std::move(state));
    });
}

std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source, const Value& timestamps,
                                                          const std::string& output_format) {
    ensure_media_framework();
    ensure_gstapp_available();
    const std::string encoder = encoder_for(output_format);
    refuse_nul(video_source);
    if (!fs::is_regular_file(video_source)) throw ValueError("Video file not found: " + video_source);
    std::vector<Time> times = distinct_times(timestamps);

    media::FrameGrabber grabber(video_source, encoder);
    grabber.pause();
    // Without a picture stream no time has a frame; seeking would only race the demuxer's error
    // about the stream nothing takes.
    if (!times.empty() && grabber.video_streams() == 0)
        throw ValueError("No frame available at " + py::repr(times.front().key) + "s");
    std::vector<std::string> results(timestamps.size());
    for (const Time& t : times) {
        std::optional<std::string> frame = grabber.grab(t.position_ns);
        if (!frame) throw ValueError("No frame available at " + py::repr(t.key) + "s");
        for (std::size_t position : t.positions) results[position] = *frame;
    }
    return results;
}

}  // namespace zanth_tessel::loader::video_loader_utils
