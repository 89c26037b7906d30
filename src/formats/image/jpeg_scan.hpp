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
    std::uint32_t components = 0;
    // The 8x8 blocks of all components, and how they are entropy coded.
    std::uint64_t blocks = 0;
    bool huffman = false;     // sequential or progressive Huffman coding
    bool arithmetic = false;  // sequential or progressive arithmetic coding
    std::vector<std::pair<std::size_t, std::size_t>> mpo;
};

// The first frame header's size and blocks, and the MP index, with markers found as the decoder
// finds them; nullopt when `b` is no JPEG stream (no SOI, or no frame header before the scan).
std::optional<JpegScan> scan_jpeg(const ByteReader& b);

// Whether `bytes` bytes of data can hold the frame's blocks. Every block of a Huffman-coded frame
// takes at least one bit (its DC code). Arithmetic coding can code a flat picture in a few bytes
// whatever its size, so there the bound is a policy on the work a byte may ask for: up to
// kArithmeticFreeBlocks blocks (16 million grey pixels) always pass, beyond that each block needs
// one bit, as with Huffman coding.
inline constexpr std::uint64_t kArithmeticFreeBlocks = 1u << 18;
bool jpeg_data_may_hold(const JpegScan& scan, std::uint64_t bytes);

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

// The marker that ends a scan's coded data in `stream` when the decoder cannot go on from it
// (an unknown marker, a second SOI or frame header: a damaged or cut picture running into the next
// one), or nullopt. The decoder draws the rest of such a picture grey before it fails.
std::optional<std::uint32_t> jpeg_bad_scan_end(std::string_view stream);

// Refuses MPO picture `index` before it is decoded when its own size is over the pixel bound, or
// when its bytes are too few to hold its blocks, or when its header does not read, or when its
// coded data ends where the decoder fails (OSError).
void check_mpo_picture(std::string_view stream, std::size_t index);

}  // namespace zanth_tessel::image
