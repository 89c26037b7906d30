#pragma once
#include <string>
#include <string_view>

namespace zanth_tessel::image {

// Frame `index` of a PNG as it is displayed: an animated PNG's frames are rebuilt as one-frame
// PNGs and composited on the canvas by their dispose and blend operations; a default image
// outside the animation is frame 0 on its own. The result is a PNG with alpha when the source
// has transparency, else RGB.
std::string apng_frame_png(std::string_view png, int index);

}  // namespace zanth_tessel::image
