/*
 * Joins path and cause into one message and keeps owned copies of both, since the arguments are
 * only views.
 */
#include "zanth_tessel/loader/exception/video_conversion_error.hpp"

namespace zanth_tessel::loader {

VideoConversionError::VideoConversionError(std::string_view video_path, std::string_view cause)
    : Exception("Video to audio conversion failed for '" + std::string(video_path) + "': " +
                std::string(cause)),
      video_path_(video_path),
      cause_(cause) {}

}  // namespace zanth_tessel::loader
