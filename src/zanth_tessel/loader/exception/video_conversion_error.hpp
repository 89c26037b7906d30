#pragma once
#include <string>
#include <string_view>

#include "support/errors.hpp"

namespace zanth_tessel::loader {

// Extracting the audio track of a video failed:
// Video to audio conversion failed for '<video_path>': <cause>
class VideoConversionError : public Exception {
public:
    VideoConversionError(std::string_view video_path, std::string_view cause);
    const char* kind() const noexcept override { return "VideoConversionError"; }
    const std::string& video_path() const noexcept { return video_path_; }
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string video_path_;
    std::string cause_;
};

}  // namespace zanth_tessel::loader
