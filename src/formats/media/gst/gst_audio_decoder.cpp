#include "formats/media/gst/gst_audio_decoder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "formats/media/audio_decoder.hpp"
#include "formats/media/gst/gst_handles.hpp"
#include "formats/media/media_errors.hpp"

namespace zanth_tessel::media::gst {
namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What one run's streaming thread hands to the caller. The caller reads `audio` only after the
// pipeline is in the NULL state.
struct RunContext {
    DecodedAudio audio;
    std::uint64_t max_samples = 0;  // 0: the rate is not known yet
    double max_duration = 0;
    const DecodeOptions* options = nullptr;
    std::atomic<std::int64_t> last_activity{0};
    std::atomic<bool> over_limit{false};
    GstBus* bus = nullptr;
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
        reserve_for_stream(sink, ctx, rate);
        if (ctx.options->debug) ctx.options->debug("Detected sample rate: " + std::to_string(rate) + " Hz");
    }
}

void copy_samples(GstSample* sample, RunContext& ctx) {
    BufferMap map(gst_sample_get_buffer(sample));
    if (!map.ok()) {
        if (ctx.options->warning) ctx.options->warning("Failed to map GStreamer buffer - audio sample may be incomplete");
        return;
    }
    const std::size_t n = map.size() / 2;
    auto& out = ctx.audio.samples;
    const std::size_t at = out.size();
    out.resize(at + n);
    const guint8* p = map.data();
    for (std::size_t i = 0; i < n; ++i)
        out[at + i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    ++ctx.audio.chunks;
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
    copy_samples(sample.get(), ctx);
    if (ctx.max_samples && ctx.audio.samples.size() > ctx.max_samples) {
        ctx.over_limit.store(true);
        gst_bus_post(ctx.bus, gst_message_new_application(
                                  GST_OBJECT(sink), gst_structure_new_empty("zanth-tessel-over-limit")));
        return GST_FLOW_EOS;
    }
    return GST_FLOW_OK;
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
    struct Disconnect {
        GstElement* sink;
        gulong id;
        ~Disconnect() { g_signal_handler_disconnect(sink, id); }
    } disconnect{sink.get(), handler};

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
