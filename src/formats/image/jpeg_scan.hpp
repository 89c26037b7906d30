#pragma once
// The header of a JPEG stream and the MP index of an MPO file: the size, the blocks its data must
// hold, and where each of an MPO file's pictures lies.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/image/byte_reader.hpp"

namespace zanth_tessel::image {

struct JpegScan {
    std::uint32_t width = 0, height = 0;
    // The 8x8 blocks of all components, and whether they are Huffman coded (every block then takes
    // at least one bit: its DC code).
    std::uint64_t blocks = 0;
    bool huffman = false;
    std::vector<std::pair<std::size_t, std::size_t>> mpo;
};

// The first frame header's size and blocks, and the MP index, with markers found as the decoder
// finds them; nullopt when `b` is no JPEG stream (no SOI, or no frame header before the scan).
std::optional<JpegScan> scan_jpeg(const ByteReader& b);

// Metadata segments holding at least this many bytes are left out before a picture is decoded.
inline constexpr std::size_t kBulkMetadataBytes = 1u << 20;

// The stream without its comments and the application segments its pixels do not need (all but
// the first APP1, the APP2 parts of an ICC profile and APP14), when those hold kBulkMetadataBytes
// or more; nullopt otherwise (or when the segments do not read). A 16x16 picture carrying 100 MB
// of Exif segments is decoded as the picture it is.
std::optional<std::string> jpeg_without_bulk_metadata(std::string_view bytes);

// The JPEG stream of MPO picture `index` (the first runs to the end of the file), or nullopt when
// the index points at none.
std::optional<std::string_view> mpo_stream(std::string_view bytes, const JpegScan& scan, std::size_t index);

// Refuses MPO picture `index` before it is decoded when its own size is over the pixel bound, or
// when its bytes are too few to hold its blocks, or when its header does not read (OSError).
void check_mpo_picture(std::string_view stream, std::size_t index);

}  // namespace zanth_tessel::image
