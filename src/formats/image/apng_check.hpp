#pragma once
// The checks an animated PNG's frames pass before they are decoded.
#include <string_view>

namespace zanth_tessel::image {

// Every frame's image data inflates without error, its checksum included, and the animation
// chunks' sequence numbers run 0, 1, 2, ... in file order; else OSError (naming the frame whose data is damaged). The
// PNG decoder skips the stream's checksum, so a frame with a damaged byte passed as a picture.
void check_apng_frames(std::string_view png);

}  // namespace zanth_tessel::image
