#pragma once
#include <string>

namespace zanth_tessel::zanth_multimodal {

// True when libmagic types the file (links followed) as "audio/..."; errors (a missing file,
// a directory) propagate as their OSError.
bool get_audio_from_file_path(const std::string& path);

}  // namespace zanth_tessel::zanth_multimodal
