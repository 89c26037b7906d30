/*
 * Judges a file by its detected MIME type alone.
 */
#include "platform/zanth_multimodal/audio_probe.hpp"

#include "formats/mime/mime.hpp"

namespace zanth_tessel::zanth_multimodal {

// Searching back from position 0 makes rfind a prefix test.
bool get_audio_from_file_path(const std::string& path) { return mime::from_file(path).rfind("audio/", 0) == 0; }

}  // namespace zanth_tessel::zanth_multimodal
