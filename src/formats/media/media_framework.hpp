#pragma once
// What the media readers ask of the media framework (GStreamer). It lives in the module
// libzanth_tessel_gst.so, loaded by media_framework() at first use (docs/conventions.md); the
// functions of audio_decoder.hpp, frame_grabber.hpp and gst_setup.hpp go through it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "formats/media/audio_decoder.hpp"
#include "formats/media/frame_grabber.hpp"

namespace zanth_tessel::media {

// One video file's frame pipeline (FrameGrabber's work).
class FramePipeline {
public:
    virtual ~FramePipeline() = default;
    virtual void pause() = 0;
    virtual std::optional<std::string> grab(std::int64_t position_ns) = 0;
    virtual void wait_for_state() = 0;
    virtual int video_streams() const = 0;
};

class MediaFramework {
public:
    virtual ~MediaFramework() = default;
    // init_gstreamer and has_element_factory (gst_setup.hpp).
    virtual void init() const = 0;
    virtual bool has_element_factory(const char* name) const = 0;
    // decode_audio (audio_decoder.hpp).
    virtual DecodedAudio decode_audio(const std::string& path, const DecodeOptions& options) const = 0;
    // FrameGrabber's pipeline, built as its constructor describes.
    virtual std::unique_ptr<FramePipeline> open_frames(const std::string& path, const std::string& encoder_name,
                                                       const GrabTimeouts& timeouts) const = 0;
};

// The framework, its module loaded on the first call (thread-safe). ImportError when the module or
// GStreamer cannot be loaded; GStreamer itself starts in init().
const MediaFramework& media_framework();

}  // namespace zanth_tessel::media
