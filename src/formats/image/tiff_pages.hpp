#pragma once
// The pages of a TIFF file: the chain of image directories, and a page copied out as a TIFF of its
// own without decoding it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/image/byte_reader.hpp"

namespace zanth_tessel::image {

struct TiffChain {
    bool little = true;
    std::vector<std::uint32_t> directories;  // each page's directory offset, in order
    std::uint64_t width = 0, height = 0;     // of the first page
    std::uint64_t pixels = 0;                // of all pages
    bool cut = false;                        // a link points at a directory the file does not hold
};

// The chain of image directories from the header, ending at a zero offset, a directory seen
// before (a loop) or one cut short.
std::optional<TiffChain> walk_tiff(const ByteReader& b);

// Page `ifd` of a TIFF file as a TIFF of its own, its data copied as stored (no decoding): the
// directory's entries in their order, out-of-line values and strips or tiles laid out anew, and
// the links to other directories (sub-images, Exif, GPS) left out. Nullopt for what this does not
// copy (old-style JPEG, an entry of unknown type); the caller then decodes the page instead.
// `room` is the strip and tile bytes still allowed: pages of one file share no data, so they
// copy at most the file once; a page that points past the end fails with OSError.
struct TiffPageCopy {
    std::string bytes;
    // Uncompressed strips each hold their rows, so the page decodes without trying; or why one
    // does not.
    bool proven = false;
    std::string short_strip;
};
std::optional<TiffPageCopy> tiff_page_alone(const ByteReader& b, bool little, std::uint32_t ifd, std::uint64_t& room);

// A page copied as stored is still decoded once, without keeping its pixels, so that a damaged
// page (a cut strip, a broken LZW stream, tiles of no size) fails as the reference reader's does
// instead of passing on as a picture no one can read.
// Uncompressed strips are checked against their rows instead (the reference reads them so).
std::string decoded_tiff_page(TiffPageCopy page, std::size_t index);

}  // namespace zanth_tessel::image
