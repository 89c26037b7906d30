// The module libzanth_tessel_gst.so: the media framework on GStreamer.
#include <gst/gst.h>

#include <mutex>

#include "formats/media/gst/gst_audio_decoder.hpp"
#include "formats/media/gst/gst_frame_pipeline.hpp"
#include "formats/media/media_framework.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::media::gst {
namespace {

class GstFramework final : public MediaFramework {
public:
    void init() const override {
        // The failure is stored here and thrown outside, because an exception leaving call_once
        // would leave the flag unset and the next call would start GStreamer again.
        std::call_once(once_, [this] {
            GError* error = nullptr;
            if (!gst_init_check(nullptr, nullptr, &error)) {
                failure_ = error && error->message ? error->message : "gst_init_check failed";
                if (error) g_error_free(error);
            }
        });
        if (!failure_.empty()) throw ImportError(failure_);
    }

    bool has_element_factory(const char* name) const override {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) return false;
        // The lookup returns a reference of its own, which has to be given back; only the
        // existence matters here.
        gst_object_unref(factory);
        return true;
    }

    DecodedAudio decode_audio(const std::string& path, const DecodeOptions& options) const override {
        // The gst:: prefix is needed: a bare decode_audio would find this member first and call
        // itself without end.
        return gst::decode_audio(path, options);
    }

    std::unique_ptr<FramePipeline> open_frames(const std::string& path, const std::string& encoder_name,
                                               const GrabTimeouts& timeouts) const override {
        return std::make_unique<GstFramePipeline>(path, encoder_name, timeouts);
    }

private:
    mutable std::once_flag once_;
    mutable std::string failure_;  // empty once initialised
};

}  // namespace
}  // namespace zanth_tessel::media::gst

// C linkage keeps the exported name unmangled, so it can be looked up by text. The signature must
// stay the same as Entry in media_framework.cpp, since the cast there is not checked.
extern "C" const zanth_tessel::media::MediaFramework& zt_gst_module() {
    static const zanth_tessel::media::gst::GstFramework framework;
    return framework;
}
