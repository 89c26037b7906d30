#pragma once
#include <cstddef>
#include <string>

#include "formats/image/gif_scan.hpp"
#include "formats/image/raster.hpp"

namespace zanth_tessel::image {

// The frames of a GIF as they are shown, each on the whole logical screen: a frame is drawn over
// what the ones before it left (its transparent pixels keep what is below), then disposed of as
// it asks (2: its rectangle cleared, 3: the canvas restored to what it was before it). Each
// frame is decoded once, on its own and only as far down as the screen shows it, so the screen is
// the one the header gives. The caller checks the frames' sizes first (check_gif_frames).
class GifPlayer {
public:
    explicit GifPlayer(GifScan scan);
    std::size_t size() const { return scan_.frames.size(); }

    // Frame `next_` encoded as a one-frame GIF; frames are given in order.
    std::string next();

private:
    void draw(const Raster& picture, const GifFrame& frame);
    void clear(const GifFrame& frame);

    GifScan scan_;
    Raster canvas_;
    std::size_t next_ = 0;
};

}  // namespace zanth_tessel::image
