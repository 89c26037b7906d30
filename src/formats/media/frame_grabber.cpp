/*
 * Forwards each call to the FramePipeline that the media framework opens in the constructor, which
 * keeps GStreamer out of this class.
 */
#include "formats/media/frame_grabber.hpp"

#include "formats/media/media_framework.hpp"

namespace zanth_tessel::media {

FrameGrabber::FrameGrabber(const std::string& path, const std::string& encoder_name, GrabTimeouts timeouts)
    : pipeline_(media_framework().open_frames(path, encoder_name, timeouts)) {}

// Defined here because FramePipeline is incomplete in the header, where unique_ptr could not
// delete it.
FrameGrabber::~FrameGrabber() = default;

void FrameGrabber::pause() { pipeline_->pause(); }

std::optional<std::string> FrameGrabber::grab(std::int64_t position_ns) { return pipeline_->grab(position_ns); }

void FrameGrabber::wait_for_state() { pipeline_->wait_for_state(); }

int FrameGrabber::video_streams() const { return pipeline_->video_streams(); }

}  // namespace zanth_tessel::media
