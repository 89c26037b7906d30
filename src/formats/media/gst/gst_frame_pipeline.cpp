/*
 * Turns single frames of a video file into encoded bytes, using a playbin whose video sink is a
 * small bin: converter, the caller's encoder, appsink. The constructor only builds and wires the
 * elements; pause() prerolls the pipeline, and grab() then seeks and copies out what the appsink
 * holds. Both go through wait_for_state(), which turns a failed state change into an exception
 * carrying the error text from the bus.
 */
#include "formats/media/gst/gst_frame_pipeline.hpp"

#include <gst/app/gstappsink.h>

#include <filesystem>

#include "formats/media/gst/gst_error_relay.hpp"
#include "formats/media/gst/gst_handles.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::media::gst {
namespace {

// A GLib error as its text form: "<domain>: <message> (<code>)".
std::string error_text(const GError* error) {
    if (!error) return "unknown error";
    return std::string(g_quark_to_string(error->domain)) + ": " + (error->message ? error->message : "") + " (" +
           std::to_string(error->code) + ")";
}

// Fractions of a nanosecond are cut off: 0.25 becomes 250000000. The result is unsigned, so
// seconds must not be negative.
GstClockTime to_clock(double seconds) { return static_cast<GstClockTime>(seconds * GST_SECOND); }

std::string file_uri(const std::string& path) {
    std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    GError* raw = nullptr;
    GCharPtr uri(gst_filename_to_uri(absolute.c_str(), &raw));
    ErrorPtr error(raw);
    if (!uri) throw RuntimeError("Cannot make a URI of the video path: " + error_text(error.get()));
    return uri.get();
}

// The demuxers decodebin plugs inside playbin: their errors fail the state change even when
// decodebin drops them (gst_error_relay.hpp says when it does).
void on_deep_element_added(GstBin*, GstBin* bin, GstElement* element, gpointer) {
    // The factory name is compared because instance names carry a counter, as in "decodebin0".
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(bin));
    if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "decodebin") == 0)
        relay_errors(bin, element);
}

}  // namespace

GstFramePipeline::GstFramePipeline(const std::string& path, const std::string& encoder_name, const GrabTimeouts& timeouts)
    : timeouts_(timeouts) {
    const std::string uri = file_uri(path);
    ElementPtr playbin(gst_element_factory_make("playbin", "playbin"));
    if (!playbin) throw RuntimeError("Failed to create playbin element");
    // A new element has a floating reference; sinking it makes the handle a real owner, also when
    // a throw below unwinds.
    gst_object_ref_sink(playbin.get());

    const std::string description =
        "videoconvert ! " + encoder_name + " ! appsink name=appsink emit-signals=true sync=false max-buffers=1 drop=true";
    GError* raw = nullptr;
    // TRUE exposes the unlinked sink pad of videoconvert as the bin's own pad, which playbin needs
    // to link to it.
    ElementPtr bin(gst_parse_bin_from_description(description.c_str(), TRUE, &raw));
    ErrorPtr error(raw);
    if (bin) gst_object_ref_sink(bin.get());
    // The parser can return a bin and still set an error, so either sign counts as failure.
    if (error || !bin) throw RuntimeError("Failed to create video sink bin: " + error_text(error.get()));
    ElementPtr appsink(gst_bin_get_by_name(GST_BIN(bin.get()), "appsink"));
    if (!appsink) throw RuntimeError("Failed to create appsink element");

    g_object_set(playbin.get(), "uri", uri.c_str(), nullptr);
    g_object_set(playbin.get(), "video-sink", bin.get(), nullptr);
    g_object_set(playbin.get(), "flags", 1, nullptr);
    // Connected before any state change, so that no demuxer is plugged unseen.
    g_signal_connect(playbin.get(), "deep-element-added", G_CALLBACK(on_deep_element_added), nullptr);
    bus_.reset(gst_element_get_bus(playbin.get()));
    appsink_ = std::move(appsink);
    pipeline_ = std::move(playbin);
}

GstFramePipeline::~GstFramePipeline() {
    // An element has to be in NULL before its last reference goes.
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

void GstFramePipeline::wait_for_state() {
    GstElement* pipeline = pipeline_.get();
    GstStateChangeReturn answer = gst_element_get_state(pipeline, nullptr, nullptr, to_clock(timeouts_.state));
    // ASYNC means the wait timed out; one more is allowed, so a limit of 5 s can take 10 s. If it
    // is still ASYNC after that, the method returns without an error.
    if (answer == GST_STATE_CHANGE_ASYNC)
        answer = gst_element_get_state(pipeline, nullptr, nullptr, to_clock(timeouts_.state));
    if (answer != GST_STATE_CHANGE_FAILURE) return;
    MessagePtr message(gst_bus_timed_pop_filtered(bus_.get(), to_clock(timeouts_.error), GST_MESSAGE_ERROR));
    if (!message) throw RuntimeError("Failed to change pipeline state");
    GError* raw = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message.get(), &raw, &debug);
    g_free(debug);
    ErrorPtr error(raw);
    throw RuntimeError("GStreamer state change failed: " + error_text(error.get()));
}

int GstFramePipeline::video_streams() const {
    // playbin knows its streams only once it has prerolled, so call pause() first.
    gint n = 0;
    g_object_get(pipeline_.get(), "n-video", &n, nullptr);
    return n;
}

void GstFramePipeline::pause() {
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    wait_for_state();
}

std::optional<std::string> GstFramePipeline::grab(std::int64_t position_ns) {
    // KEY_UNIT lands on a keyframe, so the picture can be from a different time than position_ns.
    // FLUSH drops the old frame and makes the sink preroll again, hence the wait.
    gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), position_ns);
    wait_for_state();
    auto* sink = GST_APP_SINK(appsink_.get());
    SamplePtr sample(gst_app_sink_try_pull_preroll(sink, to_clock(timeouts_.pull)));
    // Each pull has its own timeout, so an empty result can take twice timeouts_.pull.
    if (!sample) sample.reset(gst_app_sink_try_pull_sample(sink, to_clock(timeouts_.pull)));
    if (!sample) return std::nullopt;
    BufferMap map(gst_sample_get_buffer(sample.get()));
    if (!map.ok()) throw RuntimeError("Failed to map buffer");
    // Copied because the mapped bytes last only as long as the map and sample.
    return std::string(reinterpret_cast<const char*>(map.data()), map.size());
}

}  // namespace zanth_tessel::media::gst
