#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::image {

// Frame `index` of a PNG as it is displayed: an animated PNG's frames are rebuilt as one-frame
// PNGs and composited on the canvas by their dispose and blend operations; a default image
// outside the animation is frame 0 on its own. The result is a PNG with alpha when the source
// has transparency, else RGB.
std::string apng_frame_png(std::string_view png, int index);
// Frames 0..count-1, as apng_frame_png gives each: the file read once and each frame decoded and
// composited once, in order.
std::vector<std::string> apng_frames_png(std::string_view png, int count);

}  // namespace zanth_tessel::image
