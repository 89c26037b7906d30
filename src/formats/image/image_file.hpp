#pragma once
// Identification and frame access for picture files, following what the reference imaging
// library (Pillow 9.4) opens and counts. Our own container readers decide the format, the size
// and the number of frames from the bytes; libvips decodes and encodes the frames that need it.
//
// Formats that open: PNG (APNG), JPEG (MPO), GIF, TIFF, WEBP, BMP, DIB, ICO, CUR, ICNS, PPM,
// PCX, TGA, PSD, XBM, XPM, JPEG2000, DDS. Anything else raises UnidentifiedImageError.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::image {

// Pillow's MAX_IMAGE_PIXELS; a picture of more than twice this many pixels is refused at open.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 89478485;

// Throws DecompressionBombError when one picture (a file's, a frame's or an entry's own) of
// `pixels` pixels is over twice MAX_IMAGE_PIXELS.
void check_picture_pixels(std::uint64_t pixels);

struct ImageHeader {
    std::string format;  // the reference library's format name ("PNG", "MPO", "WEBP", ...)
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int n_frames = 1;
    // The pixels that decoding every frame the file holds costs: each frame of an APNG or WebP at
    // the full canvas, each GIF frame at the canvas or at what decoding it alone takes when that
    // is more, each TIFF page and each MPO picture at its own size.
    std::uint64_t frame_pixels = 0;
};

// Reads the header of `bytes`. `name` is the file name used in messages. Throws
// UnidentifiedImageError "cannot identify image file '<name>'" and DecompressionBombError.
ImageHeader identify(std::string_view bytes, const std::string& name);

// Refuses a PNG or JPEG picture whose data cannot hold the pixels its header claims, before it is
// decoded: OSError "cannot decode '<name>': N bytes of data cannot hold its WxH pixels". A
// deflate stream gives at most 1032 bytes a byte; JPEG data is held to jpeg_data_may_hold
// (jpeg_scan.hpp). Other formats pass.
void check_data_covers(std::string_view bytes, const ImageHeader& header, const std::string& name);

// Frame `index` of a multi-frame picture, written alone in the picture's own format: GIF, TIFF,
// WEBP (lossy, quality 80), PNG (an APNG frame, composited as displayed) or JPEG (an MPO frame,
// quality 75). A format without a writer raises KeyError ("'PSD'"); a frame that does not
// decode raises OSError with the decoder's text.
std::string encode_frame(std::string_view bytes, const ImageHeader& header, int index);
// Every frame, as encode_frame gives each, decoding each frame once where frames build on the
// ones before them (GIF, WebP). An APNG that holds fewer frames than it claims fails with OSError
// "Truncated File Read" before any is decoded.
std::vector<std::string> encode_frames(std::string_view bytes, const ImageHeader& header);

}  // namespace zanth_tessel::image
