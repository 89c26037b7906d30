#pragma once
// Decodes the audio track of a media file into mono signed 16-bit samples at the stream's own
// rate: filesrc ! parsebin, its first audio stream through a decoder into audioconvert !
// audioresample ! S16LE mono caps ! appsink, run without a main loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zanth_tessel::media {

struct DecodeOptions {
    int max_buffers = 1000;          // the app sink's queue bound
    double idle_timeout = 30.0;      // seconds with neither a sample nor a bus message
    double max_duration = 4 * 3600;  // seconds of decoded audio
    // Where the run's debug lines and warnings go (unset: nowhere). The sample rate and buffer
    // lines come from GStreamer's streaming thread; the idle-timeout warning comes from the
    // caller's thread just before the pipeline is stopped.
    std::function<void(const std::string&)> debug, warning;
    // Where the samples go as they are decoded, on the streaming thread, with the stream's rate;
    // unset: they are joined into DecodedAudio::samples.
    std::function<void(std::span<const std::int16_t>, int rate)> consume;
    // Told once, before the first samples reach `consume`, how many samples the stream says it
    // holds (its duration at its rate; a header may lie), when it says so.
    std::function<void(std::uint64_t samples)> expect;
};

struct DecodedAudio {
    std::vector<std::int16_t> samples;  // the buffers' samples, joined in arrival order (no consumer)
    std::uint64_t sample_count = 0;     // samples delivered
    std::size_t chunks = 0;             // buffers received and mapped
    std::optional<int> sample_rate;     // from the first sample whose caps carry an integer rate
};

// The launch description (the decoder is linked in when parsebin exposes the stream);
// backslashes and double quotes in the path are escaped.
std::string audio_pipeline_description(const std::string& path, int max_buffers);

// Runs the pipeline to end of stream. Only audio is decoded: other streams are dropped
// undecoded. The samples are those the container and codec headers say the stream holds, as
// ffmpeg gives them: an MP4 edit list's priming samples are cut and its last frame (which the
// demuxer leaves out) decoded whole, the encoder delay and padding of an
// MP3's LAME header are cut, the decoder delay of WMA v1/v2 is cut, and samples stamped before a
// transport stream's program start are kept. Every part of a chained file is decoded, later
// parts at the first part's rate. A file without sound ends with no chunks.
// Throws MediaPipelineError with the cause: "Failed to create GStreamer pipeline: ...", "Failed
// to get appsink from pipeline", "Failed to start GStreamer
// pipeline", "GStreamer pipeline error: ...", or the time and duration bounds. The pipeline is
// set to NULL on every path once it exists. GStreamer must be initialised.
DecodedAudio decode_audio(const std::string& path, const DecodeOptions& options = {});

}  // namespace zanth_tessel::media
