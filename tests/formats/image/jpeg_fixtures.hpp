#pragma once
// JPEG streams built byte by byte for the image tests.
#include <cstdint>
#include <string>

namespace zanth_tessel::image::test {

// A grey picture in arithmetic coding of any size: quantisation of ones, one component and no
// coded data at all (the decoder reads zeros past the end marker). At 8 x 8 it is flat 128, as the
// encoder writes that picture.
inline std::string arithmetic_jpeg(std::uint16_t width, std::uint16_t height) {
    auto be16 = [](std::uint32_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
    return std::string("\xff\xd8\xff\xdb\x00\x43\x00", 7) + std::string(64, '\x01') +
           std::string("\xff\xc9\x00\x0b\x08", 5) + be16(height) + be16(width) + std::string("\x01\x01\x11\x00", 4) +
           std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\xff\xd9", 12);
}

}  // namespace zanth_tessel::image::test
