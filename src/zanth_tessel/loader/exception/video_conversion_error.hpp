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
};

}  // namespace zanth_tessel::loader
