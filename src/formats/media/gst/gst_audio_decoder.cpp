#include "formats/media/gst/gst_audio_decoder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "formats/media/audio_decoder.hpp"
#include "formats/media/gapless.hpp"
#include "formats/media/gst/gst_handles.hpp"
#include "formats/media/media_errors.hpp"

namespace zanth_tessel::media::gst {
namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What decodebin's "autoplug-select" may answer (the playback plugins' GstAutoplugSelectResult,
// whose header is not installed).
constexpr int AUTOPLUG_TRY = 0;
constexpr int AUTOPLUG_EXPOSE = 1;

// What one run's streaming threads hand to the caller. The caller reads `audio` only after the
// pipeline is in the NULL state. The trims come from the audio decoders' input (their caps and
// first buffer), which precedes their first output; with several audio streams, the one
// decodebin links is taken to be of the same kind as the others.
struct RunContext {
    DecodedAudio audio;
    std::uint64_t max_samples = 0;  // 0: the rate is not known yet
    double max_duration = 0;
    const DecodeOptions* options = nullptr;
    std::atomic<std::int64_t> last_activity{0};
    std::atomic<bool> over_limit{false};
    GstBus* bus = nullptr;

    std::atomic<int> wma_version{0};
    std::atomic<int> mp3_delay{-1};  // -1: no LAME header
    std::atomic<int> mp3_padding{0};
    bool trims_known = false;
    std::uint64_t skip = 0;          // samples still to cut at the front
    std::size_t hold = 0;            // samples kept back from the end (cut at end of stream)
    std::vector<std::int16_t> tail;  // the samples kept back
    std::vector<std::int16_t> scratch;
    std::exception_ptr failure;  // the consumer's, rethrown once the pipeline is stopped
};

// One audio decoder's input, watched by a pad probe.
struct DecoderInput {
    RunContext* ctx;
    bool mp3 = false;
    bool first_buffer = true;
};

// Room for the whole stream when its length is known, so that the samples are not moved again
// and again as they grow; capped by the duration bound and by 256 Mi samples (a header may lie).
void reserve_for_stream(GstElement* sink, RunContext& ctx, int rate) {
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    if (!pad) return;
    gint64 duration = 0;
    const bool known = gst_pad_peer_query_duration(pad, GST_FORMAT_TIME, &duration) && duration > 0;
    gst_object_unref(pad);
    if (!known) return;
    const double expected = static_cast<double>(duration) / 1e9 * rate * 1.01 + rate;
    const double cap = std::min(static_cast<double>(ctx.max_samples) + 1, static_cast<double>(1u << 28));
    ctx.audio.samples.reserve(static_cast<std::size_t>(std::min(expected, cap)));
}

void read_rate(GstElement* sink, GstSample* sample, RunContext& ctx) {
    if (ctx.audio.sample_rate) return;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps || gst_caps_get_size(caps) == 0) return;
    int rate = 0;
    if (gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate)) {
        ctx.audio.sample_rate = rate;
        double limit = std::floor(ctx.max_duration * rate);
        ctx.max_samples = limit > 0 ? static_cast<std::uint64_t>(limit) : 1;
        if (!ctx.options->consume) reserve_for_stream(sink, ctx, rate);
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

GstFlowReturn on_new_sample(GstElement* sink, gpointer data) {
    auto& ctx = *static_cast<RunContext*>(data);
    ctx.last_activity.store(now_ns());
    if (ctx.over_limit.load()) return GST_FLOW_EOS;
    GstSample* raw = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &raw);
    SamplePtr sample(raw);
    if (!sample) return GST_FLOW_OK;
    read_rate(sink, sample.get(), ctx);
    try {
        copy_samples(sample.get(), ctx);
    } catch (...) {  // nothing may unwind through GStreamer's frames
        ctx.failure = std::current_exception();
    }
    if (ctx.failure || (ctx.max_samples && ctx.audio.sample_count > ctx.max_samples)) {
        ctx.over_limit.store(true);
        gst_bus_post(ctx.bus, gst_message_new_application(
                                  GST_OBJECT(sink), gst_structure_new_empty("zanth-tessel-over-limit")));
        return GST_FLOW_EOS;
    }
    return GST_FLOW_OK;
}

struct Disconnect {
    GstElement* element;
    gulong id;
    ~Disconnect() { g_signal_handler_disconnect(element, id); }
};

// Video, pictures and subtitles stay encoded: decodebin exposes them undecoded, and they stay
// unlinked (decoding the picture track cost many times the sound's time).
int on_autoplug_select(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
    const bool decoder = gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER);
    const bool audio = gst_element_factory_list_is_type(
        factory, GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO);
    return decoder && !audio ? AUTOPLUG_EXPOSE : AUTOPLUG_TRY;
}

// A transport stream's segment starts at its program's start, which may lie after the audio's
// first sample (an MP2 encoder's delay is stamped before the pictures' start); the decoder would
// cut what lies before. A segment that maps its start to the same stream time (no edit list)
// is widened to begin at 0 so that nothing the stream holds is cut.
void widen_segment(GstPadProbeInfo* info) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    if (segment->format != GST_FORMAT_TIME || segment->rate != 1.0 || segment->start == 0 ||
        segment->start != segment->time)
        return;
    GstSegment widened;
    gst_segment_copy_into(segment, &widened);
    widened.start = 0;
    widened.time = 0;
    widened.position = 0;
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
}

GstPadProbeReturn on_decoder_input(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& input = *static_cast<DecoderInput*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) read_input_caps(event, input);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) widen_segment(info);
        return GST_PAD_PROBE_OK;
    }
    if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) || !input.first_buffer) return GST_PAD_PROBE_OK;
    input.first_buffer = false;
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

void on_element_added(GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || !gst_element_factory_list_is_type(
                        factory, GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO))
        return;
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    if (!pad) return;
    auto input = std::make_unique<DecoderInput>(DecoderInput{static_cast<RunContext*>(data)});
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      on_decoder_input, input.release(), free_decoder_input);
    gst_object_unref(pad);
}

// Once decodebin has exposed every stream: when none of them reached the audio path, no data
// would ever flow (the undecoded streams are unlinked), so the run ends here as one with no audio.
void on_no_more_pads(GstElement* decodebin, gpointer data) {
    auto& ctx = *static_cast<RunContext*>(data);
    GstIterator* it = gst_element_iterate_src_pads(decodebin);
    bool linked = false;
    GValue item = G_VALUE_INIT;
    while (!linked && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        linked = gst_pad_is_linked(GST_PAD(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    if (!linked)
        gst_bus_post(ctx.bus, gst_message_new_application(GST_OBJECT(decodebin),
                                                          gst_structure_new_empty("zanth-tessel-no-audio")));
}

// The pipeline's decodebin (the description names none).
ElementPtr find_decodebin(GstElement* pipeline) {
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
    ElementPtr found;
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && std::strcmp(GST_OBJECT_NAME(factory), "decodebin") == 0)
            found.reset(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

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
    ctx.last_activity.store(now_ns());
    gulong handler = g_signal_connect(sink.get(), "new-sample", G_CALLBACK(on_new_sample), &ctx);
    Disconnect disconnect{sink.get(), handler};
    ElementPtr decodebin = find_decodebin(pipeline.get());
    if (!decodebin) throw MediaPipelineError("Failed to find decodebin in pipeline");
    g_signal_connect(decodebin.get(), "autoplug-select", G_CALLBACK(on_autoplug_select), nullptr);
    Disconnect added{decodebin.get(), g_signal_connect(decodebin.get(), "element-added", G_CALLBACK(on_element_added), &ctx)};
    Disconnect exposed{decodebin.get(), g_signal_connect(decodebin.get(), "no-more-pads", G_CALLBACK(on_no_more_pads), &ctx)};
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
