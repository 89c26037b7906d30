#pragma once
// Encoded still frames of one video file: playbin (video only, flags 1) whose video sink is
// "videoconvert ! <encoder> ! appsink", paused, then one flushing key-unit seek per position and
// a bounded preroll pull. Every wait is bounded; the pipeline goes to NULL when the grabber goes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zanth_tessel::media {

class FramePipeline;

struct GrabTimeouts {
    double state = 10.0;  // seconds per state wait (twice when the first answer is ASYNC)
    double pull = 2.0;    // seconds per pull
    double error = 0.1;   // seconds to wait for the bus error after a failed state change
};

class FrameGrabber {
public:
    // Builds the pipeline for `path` (made absolute against the working directory, normalised,
    // turned into a file URI with percent-encoding). RuntimeError "Failed to create playbin
    // element", "Failed to create video sink bin: <error>", "Failed to create appsink element".
    // GStreamer must be initialised.
    FrameGrabber(const std::string& path, const std::string& encoder_name, GrabTimeouts timeouts = {});
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // Requests PAUSED and waits for it.
    void pause();
    // Seeks to `position_ns` (FLUSH | KEY_UNIT) and returns the encoded frame there; nullopt when
    // neither the preroll pull nor the sample pull yields one. RuntimeError "Failed to map buffer".
    std::optional<std::string> grab(std::int64_t position_ns);

    // The state wait: SUCCESS and NO_PREROLL pass, ASYNC is asked once more. FAILURE (at once, or
    // after ASYNC) raises RuntimeError "GStreamer state change failed: <error>" with the bus's
    // error, or "Failed to change pipeline state" when none comes in time.
    void wait_for_state();

    // The number of picture streams in the file, known once paused.
    int video_streams() const;

private:
    std::unique_ptr<FramePipeline> pipeline_;
};

}  // namespace zanth_tessel::media
