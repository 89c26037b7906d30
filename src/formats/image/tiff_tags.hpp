#pragma once
// The TIFF tags, field types and values the picture readers use (TIFF 6.0, its supplements, and
// the MP index of an MPO file, which is a TIFF directory too).
#include <cstdint>

namespace zanth_tessel::image {

namespace tiff_tag {
inline constexpr std::uint32_t kImageWidth = 256;
inline constexpr std::uint32_t kImageLength = 257;
inline constexpr std::uint32_t kBitsPerSample = 258;
inline constexpr std::uint32_t kCompression = 259;
inline constexpr std::uint32_t kStripOffsets = 273;
inline constexpr std::uint32_t kSamplesPerPixel = 277;
inline constexpr std::uint32_t kRowsPerStrip = 278;
inline constexpr std::uint32_t kStripByteCounts = 279;
inline constexpr std::uint32_t kPlanarConfiguration = 284;
inline constexpr std::uint32_t kFreeOffsets = 288;
inline constexpr std::uint32_t kFreeByteCounts = 289;
inline constexpr std::uint32_t kTileWidth = 322;
inline constexpr std::uint32_t kTileOffsets = 324;
inline constexpr std::uint32_t kTileByteCounts = 325;
inline constexpr std::uint32_t kSubIfds = 330;
inline constexpr std::uint32_t kJpegInterchangeFormat = 513;
inline constexpr std::uint32_t kJpegInterchangeFormatLength = 514;
inline constexpr std::uint32_t kExifIfd = 34665;
inline constexpr std::uint32_t kGpsIfd = 34853;
inline constexpr std::uint32_t kInteroperabilityIfd = 40965;
inline constexpr std::uint32_t kMpNumberOfImages = 0xB001;
inline constexpr std::uint32_t kMpEntry = 0xB002;
}  // namespace tiff_tag

namespace tiff_type {
inline constexpr std::uint32_t kByte = 1;
inline constexpr std::uint32_t kShort = 3;
inline constexpr std::uint32_t kLong = 4;
inline constexpr std::uint32_t kLast = 13;  // IFD, the highest type of TIFF 6.0 and its supplements
}  // namespace tiff_type

namespace tiff_value {
inline constexpr std::uint64_t kUncompressed = 1;
inline constexpr std::uint32_t kOldStyleJpeg = 6;
inline constexpr std::uint64_t kChunky = 1;  // planar configuration: samples of a pixel together
inline constexpr std::uint64_t kPlanar = 2;  // one plane per sample
}  // namespace tiff_value

}  // namespace zanth_tessel::image
