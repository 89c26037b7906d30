#pragma once
// Owning handles for the GStreamer objects the media readers hold. Only formats/media includes
// this header (it pulls in GStreamer's headers).
#include <gst/gst.h>

#include <memory>
#include <string>

namespace zanth_tessel::media {

struct GstObjectUnref {
    void operator()(gpointer p) const { if (p) gst_object_unref(p); }
};
struct GstSampleUnref {
    void operator()(GstSample* p) const { if (p) gst_sample_unref(p); }
};
struct GstMessageUnref {
    void operator()(GstMessage* p) const { if (p) gst_message_unref(p); }
};
struct GErrorFree {
    void operator()(GError* p) const { if (p) g_error_free(p); }
};
struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};

using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, GstObjectUnref>;
using SamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;
using MessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A buffer mapped for reading; unmapped when it goes.
class BufferMap {
public:
    explicit BufferMap(GstBuffer* buffer) : buffer_(buffer), ok_(buffer && gst_buffer_map(buffer, &info_, GST_MAP_READ)) {}
    ~BufferMap() { if (ok_) gst_buffer_unmap(buffer_, &info_); }
    BufferMap(const BufferMap&) = delete;
    BufferMap& operator=(const BufferMap&) = delete;
    bool ok() const { return ok_; }
    const guint8* data() const { return info_.data; }
    gsize size() const { return info_.size; }

private:
    GstBuffer* buffer_;
    GstMapInfo info_{};
    bool ok_;
};

// Sets the pipeline to NULL when it goes, whatever path is taken.
class NullOnExit {
public:
    explicit NullOnExit(GstElement* pipeline) : pipeline_(pipeline) {}
    ~NullOnExit() { if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL); }
    NullOnExit(const NullOnExit&) = delete;
    NullOnExit& operator=(const NullOnExit&) = delete;

private:
    GstElement* pipeline_;
};

// The error carried by an error message (its message text), or "" when none.
inline std::string error_message_text(GstMessage* message) {
    GError* raw = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &raw, &debug);
    g_free(debug);
    ErrorPtr error(raw);
    return error && error->message ? error->message : "";
}

}  // namespace zanth_tessel::media
