/*
 * Declares the frame pipeline that media_framework.hpp hands out as a FramePipeline, owning its
 * GStreamer pipeline, appsink and bus through handles that drop their references on destruction.
 */
#pragma once
// FrameGrabber's pipeline on GStreamer (frame_grabber.hpp describes it).
#include "formats/media/gst/gst_handles.hpp"
#include "formats/media/media_framework.hpp"

namespace zanth_tessel::media::gst {

class GstFramePipeline final : public FramePipeline {
public:
    GstFramePipeline(const std::string& path, const std::string& encoder_name, const GrabTimeouts& timeouts);
    ~GstFramePipeline() override;
    GstFramePipeline(const GstFramePipeline&) = delete;
    GstFramePipeline& operator=(const GstFramePipeline&) = delete;

    void pause() override;
    std::optional<std::string> grab(std::int64_t position_ns) override;
    void wait_for_state() override;
    int video_streams() const override;

private:
    GrabTimeouts timeouts_;
    // Members are destroyed in reverse order, so the bus and appsink references go before the
    // pipeline's.
    ElementPtr pipeline_;
    ElementPtr appsink_;
    BusPtr bus_;
};

}  // namespace zanth_tessel::media::gst
