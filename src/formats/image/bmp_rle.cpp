#include "formats/image/bmp_rle.hpp"

#include <algorithm>

namespace zanth_tessel::image {

std::uint64_t bmp_rle_pixels(std::string_view data, std::uint64_t width, std::uint64_t height, bool rle4) {
    const std::uint64_t total = width * height;
    if (width == 0) return 0;
    std::uint64_t done = 0, x = 0;
    auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(data[at])); };
    for (std::size_t at = 0; at + 2 <= data.size() && done < total;) {
        const std::uint64_t count = byte(at), code = byte(at + 1);
        at += 2;
        if (count != 0) {  // a run of one value (two alternating ones in RLE4), within its row
            const std::uint64_t n = std::min(count, width - x);
            done += n, x += n;
            continue;
        }
        if (code == 0) {  // end of line
            if (x != 0) done += width - x;
            x = 0;
        } else if (code == 1) {  // end of bitmap
            break;
        } else if (code == 2) {  // delta: right, then up rows
            if (at + 2 > data.size()) break;
            const std::uint64_t right = byte(at), up = byte(at + 1);
            at += 2;
            done += right + up * width;
            x = done % width;
        } else {  // absolute: `code` pixels as written, padded to a 16-bit boundary
            const std::size_t bytes = rle4 ? (code + 1) / 2 : code;
            if (at + bytes > data.size()) {
                done += rle4 ? 2 * (data.size() - at) : data.size() - at;
                break;
            }
            at += bytes + (bytes & 1);
            done += code;
            x = done % width;
        }
    }
    return std::min(done, total);
}

}  // namespace zanth_tessel::image
