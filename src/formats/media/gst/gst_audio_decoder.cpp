#include "formats/media/gst/gst_audio_decoder.hpp"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/media/audio_decoder.hpp"
#include "formats/media/gapless.hpp"
#include "formats/media/gst/gst_error_relay.hpp"
#include "formats/media/gst/gst_handles.hpp"
#include "formats/media/media_errors.hpp"
#include "formats/media/mp4_sample_table.hpp"

namespace zanth_tessel::media::gst {
namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What one run's streaming threads hand to the caller. The caller reads `audio` only after the
// pipeline is in the NULL state. The trims come from the audio decoder's input (its caps and
// first buffer), which precedes its first output.
struct RunContext {
    DecodedAudio audio;
    std::uint64_t max_samples = 0;  // 0: the rate is not known yet
    double max_duration = 0;
    const DecodeOptions* options = nullptr;
    std::atomic<std::int64_t> last_activity{0};
    std::atomic<bool> over_limit{false};
    double header_seconds = 0;  // the headers' duration, when it passed the bound
    GstBus* bus = nullptr;
    std::string path;

    std::atomic<int> wma_version{0};
    std::atomic<int> mp3_delay{-1};  // -1: no LAME header
    std::atomic<int> mp3_padding{0};
    bool trims_known = false;
    std::uint64_t skip = 0;          // samples still to cut at the front
    std::size_t hold = 0;            // samples kept back from the end (cut at end of stream)
    std::vector<std::int16_t> tail;  // the samples kept back
    std::vector<std::int16_t> scratch;
    std::exception_ptr failure;  // the consumer's, rethrown once the pipeline is stopped

    GstElement* pipeline = nullptr;
    GstElement* convert = nullptr;       // audioconvert, where the sound track goes
    GstElement* format = nullptr;        // the caps filter that fixes the rate once it is known
    std::atomic<bool> audio_taken{false};  // the first audio stream is the one decoded
    std::atomic<bool> audio_linked{false};
    // A stream that follows the decoded one (the next part of a chained file), decoded and
    // linked to audioconvert when the current one ends. Guarded by `parts`.
    std::mutex parts;
    bool audio_flowing = false;       // the current part has passed data to its decoder
    GstElement* next_part = nullptr;  // its decoder, in the pipeline, not yet linked downstream
};

// One audio decoder's input, watched by a pad probe.
struct DecoderInput {
    RunContext* ctx;
    bool mp3 = false;
    bool first_buffer = true;
    // AAC from an MP4 file: its last frames are read from the file when the demuxer stops short.
    bool mp4_aac = false;
    std::uint32_t track_id = 0;
    GstClockTime media_stop = GST_CLOCK_TIME_NONE;  // where the edit list ends the track
    GstClockTime last_dts = GST_CLOCK_TIME_NONE;
};

// The stream's duration in seconds as its headers give it, or 0 when they do not say.
double header_seconds(GstElement* sink) {
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    if (!pad) return 0;
    gint64 duration = 0;
    const bool known = gst_pad_peer_query_duration(pad, GST_FORMAT_TIME, &duration) && duration > 0;
    gst_object_unref(pad);
    return known ? static_cast<double>(duration) / 1e9 : 0;
}

// Room for the whole stream when its length is known, so that the samples are not moved again
// and again as they grow (with a margin for a short header), or the consumer told. The count is
// capped by the duration bound and by 256 Mi samples (a header may lie).
void prepare_for_stream(double seconds, RunContext& ctx, int rate) {
    if (seconds <= 0) return;
    const double cap = std::min(static_cast<double>(ctx.max_samples) + 1, static_cast<double>(1u << 28));
    const auto expected = static_cast<std::uint64_t>(std::min(std::ceil(seconds * rate), cap));
    if (ctx.options->consume) {
        if (ctx.options->expect) ctx.options->expect(expected);
        return;
    }
    ctx.audio.samples.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(expected + expected / 100 + static_cast<std::uint64_t>(rate), 1u << 28)));
}

void read_rate(GstElement* sink, GstSample* sample, RunContext& ctx) {
    if (ctx.audio.sample_rate) return;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps || gst_caps_get_size(caps) == 0) return;
    int rate = 0;
    if (gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate)) {
        ctx.audio.sample_rate = rate;
        // Later parts of a chained stream are brought to this rate (audioresample is a
        // pass-through until then).
        GstCaps* fixed = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "channels", G_TYPE_INT, 1,
                                             "rate", G_TYPE_INT, rate, nullptr);
        g_object_set(ctx.format, "caps", fixed, nullptr);
        gst_caps_unref(fixed);
        double limit = std::floor(ctx.max_duration * rate);
        ctx.max_samples = limit > 0 ? static_cast<std::uint64_t>(limit) : 1;
        const double seconds = header_seconds(sink);
        // A stream whose headers say it is longer than the bound is refused before its hours are
        // decoded (beyond 1 %: a duration estimated from a bit rate may be a little long).
        if (seconds > ctx.max_duration * 1.01) {
            ctx.header_seconds = seconds;
            ctx.over_limit.store(true);
            return;
        }
        prepare_for_stream(seconds, ctx, rate);
        if (ctx.options->debug) ctx.options->debug("Detected sample rate: " + std::to_string(rate) + " Hz");
    }
}

void set_trims(RunContext& ctx) {
    ctx.trims_known = true;
    const int rate = ctx.audio.sample_rate.value_or(0);
    if (const int version = ctx.wma_version.load(); version && rate > 0)
        ctx.skip = static_cast<std::uint64_t>(wma_decoder_delay(version, rate));
    if (const int delay = ctx.mp3_delay.load(); delay >= 0) {
        ctx.skip = static_cast<std::uint64_t>(delay + MP3_DECODER_DELAY);
        const int padding = ctx.mp3_padding.load();
        ctx.hold = padding > MP3_DECODER_DELAY ? static_cast<std::size_t>(padding - MP3_DECODER_DELAY) : 0;
    }
}

void emit(RunContext& ctx, std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    ctx.audio.sample_count += samples.size();
    if (ctx.options->consume)
        ctx.options->consume(samples, ctx.audio.sample_rate.value_or(0));
    else
        ctx.audio.samples.insert(ctx.audio.samples.end(), samples.begin(), samples.end());
}

// The front cut, then the samples kept back for the end cut.
void deliver(RunContext& ctx, std::span<const std::int16_t> samples) {
    if (!ctx.trims_known) set_trims(ctx);
    if (ctx.skip) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(ctx.skip, samples.size()));
        samples = samples.subspan(n);
        ctx.skip -= n;
    }
    if (ctx.hold == 0) return emit(ctx, samples);
    auto& tail = ctx.tail;
    tail.insert(tail.end(), samples.begin(), samples.end());
    if (tail.size() <= ctx.hold) return;
    const std::size_t ready = tail.size() - ctx.hold;
    emit(ctx, std::span<const std::int16_t>(tail.data(), ready));
    tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(ready));
}

// A buffer the decoder clipped at the segment's start keeps all its samples when they are not
// interleaved, and audioconvert keeps what the clipped duration rounds to: an MP4 edit list of
// 1024 priming samples becomes 23219954 ns and leaves one sample. Its duration says how many of
// its samples (the last ones) lie inside the segment.
std::size_t samples_before_segment(GstSample* sample, GstBuffer* buffer, std::size_t n, int rate) {
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!segment || rate <= 0 || !GST_BUFFER_PTS_IS_VALID(buffer) || !GST_BUFFER_DURATION_IS_VALID(buffer))
        return 0;
    if (segment->format != GST_FORMAT_TIME || GST_BUFFER_PTS(buffer) != segment->start) return 0;
    const auto inside = static_cast<std::size_t>(
        std::llround(static_cast<double>(GST_BUFFER_DURATION(buffer)) * rate / static_cast<double>(GST_SECOND)));
    return inside < n ? n - inside : 0;
}

void copy_samples(GstSample* sample, RunContext& ctx) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    BufferMap map(buffer);
    if (!map.ok()) {
        if (ctx.options->warning) ctx.options->warning("Failed to map GStreamer buffer - audio sample may be incomplete");
        return;
    }
    const std::size_t n = map.size() / 2;
    auto& s = ctx.scratch;
    s.resize(n);
    const guint8* p = map.data();
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    ++ctx.audio.chunks;
    const std::size_t cut = samples_before_segment(sample, buffer, n, ctx.audio.sample_rate.value_or(0));
    deliver(ctx, std::span<const std::int16_t>(s).subspan(cut));
}

// The app sink's callback (not its signal: two signal emissions a buffer cost more than the
// samples' copy).
GstFlowReturn on_new_sample(GstAppSink* app_sink, gpointer data) {
    GstElement* sink = GST_ELEMENT(app_sink);
    auto& ctx = *static_cast<RunContext*>(data);
    ctx.last_activity.store(now_ns());
    if (ctx.over_limit.load()) return GST_FLOW_EOS;
    SamplePtr sample(gst_app_sink_pull_sample(app_sink));
    if (!sample) return GST_FLOW_OK;
    try {
        read_rate(sink, sample.get(), ctx);
        if (!ctx.over_limit.load()) copy_samples(sample.get(), ctx);
    } catch (...) {  // nothing may unwind through GStreamer's frames
        ctx.failure = std::current_exception();
    }
    if (ctx.failure || ctx.over_limit.load() || (ctx.max_samples && ctx.audio.sample_count > ctx.max_samples)) {
        ctx.over_limit.store(true);
        gst_bus_post(ctx.bus, gst_message_new_application(
                                  GST_OBJECT(sink), gst_structure_new_empty("zanth-tessel-over-limit")));
        return GST_FLOW_EOS;
    }
    return GST_FLOW_OK;
}

struct ClearCallbacks {
    GstAppSink* sink;
    ~ClearCallbacks() {
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(sink, &none, nullptr, nullptr);
    }
};

struct Disconnect {
    GstElement* element;
    gulong id;
    ~Disconnect() { g_signal_handler_disconnect(element, id); }
};

// A transport stream's segment starts at its program's start, which may lie after the audio's
// first sample (an MP2 encoder's delay is stamped before the pictures' start); the decoder would
// cut what lies before. A segment that maps its start to the same stream time (no edit list)
// is widened to begin at 0 so that nothing the stream holds is cut. An MP4 edit list's end is
// kept for the missing frames, and left open for the decoder: the last frame is decoded whole,
// as ffmpeg does.
void widen_segment(GstPadProbeInfo* info, DecoderInput& input) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    if (segment->format != GST_FORMAT_TIME || segment->rate != 1.0) return;
    const bool from_zero = segment->start != 0 && segment->start == segment->time;
    const bool open_end = input.mp4_aac && GST_CLOCK_TIME_IS_VALID(segment->stop);
    if (open_end) input.media_stop = segment->stop;
    if (!from_zero && !open_end) return;
    GstSegment widened;
    gst_segment_copy_into(segment, &widened);
    if (from_zero) {
        widened.start = 0;
        widened.time = 0;
        widened.position = 0;
    }
    if (open_end) widened.stop = GST_CLOCK_TIME_NONE;
    GstEvent* replacement = gst_event_new_segment(&widened);
    gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = replacement;
}

void read_input_caps(GstEvent* event, DecoderInput& input) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (!caps || gst_caps_get_size(caps) == 0) return;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int version = 0, layer = 0;
    if (gst_structure_has_name(s, "audio/x-wma") && gst_structure_get_int(s, "wmaversion", &version) &&
        (version == 1 || version == 2))
        input.ctx->wma_version.store(version);
    input.mp3 = gst_structure_has_name(s, "audio/mpeg") && gst_structure_get_int(s, "mpegversion", &version) &&
                version == 1 && gst_structure_get_int(s, "layer", &layer) && layer == 3;
    input.mp4_aac = gst_structure_has_name(s, "audio/mpeg") && gst_structure_get_int(s, "mpegversion", &version) &&
                    version == 4 && g_strcmp0(gst_structure_get_string(s, "stream-format"), "raw") == 0;
}

// The MP4 demuxer's stream id ends in the track's number ("<hash>/001").
std::uint32_t track_id_of(GstPad* pad) {
    GCharPtr id(gst_pad_get_stream_id(pad));
    if (!id) return 0;
    const char* slash = std::strrchr(id.get(), '/');
    if (!slash) return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(slash + 1, &end, 10);
    return end != slash + 1 && *end == '\0' ? static_cast<std::uint32_t>(n) : 0;
}

// The MP4 demuxer ends a track with an edit list one frame early: it stops at the first frame
// whose decoding time (in the track's own timeline) reaches the edit's length, which the priming
// the edit skips has moved before the track's end. The frames it left out, up to the edit's end,
// are read from the file and handed to the decoder before the end of stream.
void push_missing_frames(GstPad* pad, DecoderInput& input) {
    if (!input.mp4_aac || input.track_id == 0 || !GST_CLOCK_TIME_IS_VALID(input.media_stop) ||
        !GST_CLOCK_TIME_IS_VALID(input.last_dts))
        return;
    const auto track = read_mp4_track(input.ctx->path, input.track_id);
    if (!track) return;
    std::ifstream file(input.ctx->path, std::ios::binary);
    for (const Mp4Sample& sample : track->samples) {
        const GstClockTime dts = gst_util_uint64_scale(sample.dts, GST_SECOND, track->timescale);
        if (dts <= input.last_dts) continue;
        if (dts >= input.media_stop) break;
        std::string bytes(sample.size, '\0');
        if (!file.seekg(static_cast<std::streamoff>(sample.offset)) ||
            !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            return;
        GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer) = dts;
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(sample.duration, GST_SECOND, track->timescale);
        if (gst_pad_chain(pad, buffer) != GST_FLOW_OK) return;
    }
}

GstPadProbeReturn on_decoder_input(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& input = *static_cast<DecoderInput*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            read_input_caps(event, input);
            if (input.mp4_aac) input.track_id = track_id_of(pad);
        }
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) widen_segment(info, input);
        if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) push_missing_frames(pad, input);
        return GST_PAD_PROBE_OK;
    }
    if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_OK;
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info); GST_BUFFER_DTS_IS_VALID(buffer))
        input.last_dts = GST_BUFFER_DTS(buffer);
    if (!input.first_buffer) return GST_PAD_PROBE_OK;
    input.first_buffer = false;
    {
        std::lock_guard lock(input.ctx->parts);
        input.ctx->audio_flowing = true;
    }
    if (!input.mp3) return GST_PAD_PROBE_OK;
    BufferMap map(GST_PAD_PROBE_INFO_BUFFER(info));
    if (!map.ok()) return GST_PAD_PROBE_OK;
    const auto gapless = read_xing_frame(std::span<const std::uint8_t>(map.data(), map.size()));
    if (!gapless) return GST_PAD_PROBE_OK;
    input.ctx->mp3_padding.store(gapless->padding);
    input.ctx->mp3_delay.store(gapless->encoder_delay);
    return GST_PAD_PROBE_DROP;  // the tag's frame holds no sound
}

void free_decoder_input(gpointer data) { std::unique_ptr<DecoderInput> owned(static_cast<DecoderInput*>(data)); }

void watch_decoder_input(GstElement* decoder, RunContext& ctx) {
    GstPad* pad = gst_element_get_static_pad(decoder, "sink");
    if (!pad) return;
    auto input = std::make_unique<DecoderInput>(DecoderInput{&ctx});
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      on_decoder_input, input.release(), free_decoder_input);
    gst_object_unref(pad);
}

// Adds `element` to the running pipeline and links `pad` to it (and it to `next`, when given).
bool attach(RunContext& ctx, GstPad* pad, GstElement* element, GstElement* next) {
    gst_bin_add(GST_BIN(ctx.pipeline), element);  // takes the floating reference
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    const bool linked = sink && gst_pad_link(pad, sink) == GST_PAD_LINK_OK && (!next || gst_element_link(element, next));
    if (sink) gst_object_unref(sink);
    if (!linked) {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(ctx.pipeline), element);
        return false;
    }
    gst_element_sync_state_with_parent(element);
    return true;
}

// Best first: by rank, as decodebin orders them; among equals a floating-point decoder (libav's
// "...float" MPEG audio decoders are the ones ffmpeg itself uses, and decode MP3 in 60% of the
// fixed-point decoder's time); then by name.
gint compare_decoders(gconstpointer a, gconstpointer b) {
    if (gint by_rank = gst_plugin_feature_rank_compare_func(a, b); by_rank != 0 &&
        gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(a)) != gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(b)))
        return by_rank;
    const std::string_view name_a = GST_OBJECT_NAME(a), name_b = GST_OBJECT_NAME(b);
    const bool float_a = name_a.ends_with("float"), float_b = name_b.ends_with("float");
    if (float_a != float_b) return float_a ? -1 : 1;
    return name_a.compare(name_b);
}

// The decoders that take `caps`, best first.
GList* audio_decoders_for(GstCaps* caps) {
    GList* all = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    GList* fitting = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
    gst_plugin_feature_list_free(all);
    return g_list_sort(fitting, compare_decoders);
}

// The best decoder that takes `caps`, linked from `pad` (and to `next`, when given); null when
// none does.
GstElement* attach_decoder(RunContext& ctx, GstPad* pad, GstCaps* caps, GstElement* next) {
    GList* factories = audio_decoders_for(caps);
    GstElement* linked = nullptr;
    for (GList* f = factories; f && !linked; f = f->next) {
        GstElement* decoder = gst_element_factory_create(GST_ELEMENT_FACTORY(f->data), nullptr);
        if (!decoder) continue;
        GstPad* sink = gst_element_get_static_pad(decoder, "sink");
        const bool accepts = sink && (!gst_caps_is_fixed(caps) || gst_pad_query_accept_caps(sink, caps));
        if (sink) gst_object_unref(sink);
        if (!accepts) {
            gst_object_unref(gst_object_ref_sink(decoder));
            continue;
        }
        watch_decoder_input(decoder, ctx);
        if (attach(ctx, pad, decoder, next)) linked = decoder;
    }
    gst_plugin_feature_list_free(factories);
    return linked;
}

bool link_audio(RunContext& ctx, GstPad* pad, GstCaps* caps) {
    if (gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-raw")) {
        GstPad* sink = gst_element_get_static_pad(ctx.convert, "sink");
        const bool linked = gst_pad_link(pad, sink) == GST_PAD_LINK_OK;
        gst_object_unref(sink);
        return linked;
    }
    return attach_decoder(ctx, pad, caps, ctx.convert) != nullptr;
}

// A stream taken as the next part. One whose data comes while it still waits plays beside the
// decoded stream, not after it, and is dropped from then on.
struct NextPart {
    RunContext* ctx;
    GstElement* decoder;
    bool beside = false;
};

GstPadProbeReturn on_next_part_data(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto& part = *static_cast<NextPart*>(data);
    std::lock_guard lock(part.ctx->parts);
    if (part.ctx->next_part == part.decoder) {
        part.ctx->next_part = nullptr;
        part.beside = true;
    }
    return part.beside ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_REMOVE;
}

void free_next_part(gpointer data) { std::unique_ptr<NextPart> owned(static_cast<NextPart*>(data)); }

// Called with `parts` held: the stream's decoder waits, linked from `pad` only.
void take_next_part(RunContext& ctx, GstPad* pad, GstCaps* caps) {
    if (gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-raw")) return;
    GstElement* decoder = attach_decoder(ctx, pad, caps, nullptr);
    if (!decoder) return;
    ctx.next_part = decoder;
    auto part = std::make_unique<NextPart>(NextPart{&ctx, decoder});
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      on_next_part_data, part.release(), free_next_part);
}

// The current part's end at audioconvert: when a next part waits, the end is dropped and the
// next part's decoder takes the current one's place (the old decoder stays idle in the bin).
GstPadProbeReturn on_part_end(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& ctx = *static_cast<RunContext*>(data);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
    std::lock_guard lock(ctx.parts);
    if (!ctx.next_part) return GST_PAD_PROBE_OK;
    GstElement* next = std::exchange(ctx.next_part, nullptr);
    ctx.audio_flowing = false;
    if (GstPad* previous = gst_pad_get_peer(pad)) {
        gst_pad_unlink(previous, pad);
        gst_object_unref(previous);
    }
    GstPad* source = gst_element_get_static_pad(next, "src");
    const bool linked = source && gst_pad_link(source, pad) == GST_PAD_LINK_OK;
    if (source) gst_object_unref(source);
    return linked ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// A stream that goes undecoded: its buffers are dropped where parsebin hands them out (a sink
// would wait for a preroll that never comes), and when no sound track is being decoded its end
// ends the run as one with no audio (nothing will ever reach the app sink).
GstPadProbeReturn on_dropped_stream(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& ctx = *static_cast<RunContext*>(data);
    if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)) return GST_PAD_PROBE_DROP;
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS && !ctx.audio_linked.load())
        gst_bus_post(ctx.bus, gst_message_new_application(GST_OBJECT(pad),
                                                          gst_structure_new_empty("zanth-tessel-no-audio")));
    return GST_PAD_PROBE_OK;
}

void drop_stream(RunContext& ctx, GstPad* pad) {
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      on_dropped_stream, &ctx, nullptr);
}

// One stream of parsebin, once its caps are fixed: the first audio stream is decoded; every
// other stream, and an audio stream no decoder takes, is dropped undecoded (left to push into
// nothing, it would stop some demuxers). parsebin exposes the streams of one part of a file
// together, before any of them passes data; an audio stream exposed after the decoded one has
// passed data belongs to the next part of a chained file (Ogg), and is decoded after it. Only the sound is ever decoded: decoding pictures
// cost many times the sound's time. There is no queue between the demuxer and the decoder: one
// streaming thread does it all, where decodebin's multiqueue handed every buffer to another.
void take_stream(RunContext& ctx, GstPad* pad, GstCaps* caps) {
    if (g_object_get_data(G_OBJECT(pad), "zanth-tessel-taken")) return;  // by pad-added or the caps probe
    g_object_set_data(G_OBJECT(pad), "zanth-tessel-taken", pad);
    const bool audio = gst_caps_get_size(caps) > 0 &&
                       g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/");
    if (audio && !ctx.audio_taken.exchange(true)) {
        if (link_audio(ctx, pad, caps)) ctx.audio_linked.store(true);
    } else if (audio && ctx.audio_linked.load()) {
        std::lock_guard lock(ctx.parts);
        if (ctx.audio_flowing && !ctx.next_part) take_next_part(ctx, pad, caps);
    }
    if (!gst_pad_is_linked(pad)) drop_stream(ctx, pad);
}

GstPadProbeReturn on_stream_event(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (caps) take_stream(*static_cast<RunContext*>(data), pad, caps);
    return GST_PAD_PROBE_REMOVE;
}

// parsebin may expose a stream before its caps event has passed: the stream is then taken when
// the caps event comes (the peer is looked up after the probe, so the event reaches it).
void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
    auto& ctx = *static_cast<RunContext*>(data);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_stream_event, &ctx, nullptr);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) return;
    take_stream(ctx, pad, caps);
    gst_caps_unref(caps);
}

// The demuxers and parsers parsebin plugs: their errors reach the bus even when parsebin drops
// them (gst_error_relay.hpp says when it does).
void on_element_added(GstBin* bin, GstElement* element, gpointer) { relay_errors(bin, element); }

std::string number_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

DecodedAudio decode_audio(const std::string& path, const DecodeOptions& options) {
    const std::string description = audio_pipeline_description(path, options.max_buffers);
    if (options.debug) options.debug("Creating GStreamer pipeline: " + description);
    GError* raw_error = nullptr;
    ElementPtr pipeline(gst_parse_launch(description.c_str(), &raw_error));
    ErrorPtr error(raw_error);
    if (pipeline && g_object_is_floating(pipeline.get())) gst_object_ref_sink(pipeline.get());
    if (error || !pipeline)
        throw MediaPipelineError("Failed to create GStreamer pipeline: " +
                                 std::string(error && error->message ? error->message : "no pipeline"));
    NullOnExit stop(pipeline.get());

    ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    if (!sink) throw MediaPipelineError("Failed to get appsink from pipeline");
    BusPtr bus(gst_element_get_bus(pipeline.get()));

    RunContext ctx;
    ctx.max_duration = options.max_duration;
    ctx.options = &options;
    ctx.bus = bus.get();
    ctx.path = path;
    ctx.last_activity.store(now_ns());
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_new_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, &ctx, nullptr);
    ClearCallbacks clear{GST_APP_SINK(sink.get())};
    ElementPtr parse(gst_bin_get_by_name(GST_BIN(pipeline.get()), "parse"));
    ElementPtr convert(gst_bin_get_by_name(GST_BIN(pipeline.get()), "convert"));
    ElementPtr format(gst_bin_get_by_name(GST_BIN(pipeline.get()), "format"));
    if (!parse || !convert || !format)
        throw MediaPipelineError("Failed to get parsebin, audioconvert and the caps filter from pipeline");
    g_object_set(convert.get(), "dithering", 0, nullptr);  // no noise added on the way to 16 bits
    ctx.pipeline = pipeline.get();
    ctx.convert = convert.get();
    ctx.format = format.get();
    if (GstPad* input = gst_element_get_static_pad(convert.get(), "sink")) {
        gst_pad_add_probe(input, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_part_end, &ctx, nullptr);
        gst_object_unref(input);
    }
    Disconnect exposing{parse.get(), g_signal_connect(parse.get(), "pad-added", G_CALLBACK(on_pad_added), &ctx)};
    Disconnect relaying{parse.get(),
                        g_signal_connect(parse.get(), "element-added", G_CALLBACK(on_element_added), nullptr)};
    NullOnExit stop_before_context_goes(pipeline.get());  // the probes and handlers hold `ctx`

    if (options.debug) options.debug("Starting GStreamer pipeline");
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The failure is on the bus as an error message; take it so that the cause says why.
        MessagePtr message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
        (void)message;
        throw MediaPipelineError("Failed to start GStreamer pipeline");
    }

    const auto idle_ns = static_cast<std::int64_t>(options.idle_timeout * 1e9);
    const auto filter = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION);
    MessagePtr message;
    for (;;) {
        std::int64_t left = ctx.last_activity.load() + idle_ns - now_ns();
        if (left <= 0) break;
        message.reset(gst_bus_timed_pop_filtered(bus.get(), static_cast<GstClockTime>(left), filter));
        if (message) break;
    }
    // Said before stopping: a source stuck in a blocking read (a pipe, a stalled network mount)
    // holds up the NULL transition until that read returns.
    if (!message && !ctx.over_limit.load() && options.warning)
        options.warning("No audio sample and no pipeline message for " + number_text(options.idle_timeout) +
                        " s; stopping the pipeline");
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);

    if (ctx.failure) std::rethrow_exception(ctx.failure);
    if (ctx.over_limit.load() && ctx.header_seconds > 0)
        throw MediaPipelineError("The audio is longer than the limit of " + number_text(options.max_duration) +
                                 " s: its headers say " + number_text(ctx.header_seconds) + " s");
    if (ctx.over_limit.load())
        throw MediaPipelineError("Decoded audio is longer than the limit of " + number_text(options.max_duration) + " s");
    if (!message)
        throw MediaPipelineError("No audio sample and no pipeline message for " + number_text(options.idle_timeout) +
                                 " s; the pipeline was stopped");
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
        throw MediaPipelineError("GStreamer pipeline error: " + error_message_text(message.get()));
    return std::move(ctx.audio);
}

}  // namespace zanth_tessel::media::gst
