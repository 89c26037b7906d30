// Multi-frame files whose frame data is damaged fail as a whole, as the reference reader fails
// them, instead of passing with the damage drawn black or left transparent.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "formats/image/byte_reader.hpp"
#include "formats/image/gif_scan.hpp"
#include "formats/image/image_file.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

namespace zanth_tessel::image::damaged_frames_test {
namespace {

std::string fixture(const std::string& name) { return fs::read_file(std::string(ZT_FIXTURES_DIR) + "/image/" + name); }

// The error of loading every frame, or "" when they all load.
std::string all_frames_error(const std::string& bytes) {
    try {
        encode_frames(bytes, identify(bytes, "damaged"));
        return "";
    } catch (const OSError& e) {
        return e.what();
    }
}

// LZW codes of one width packed least significant bit first into one sub-block and terminator.
std::string lzw_block(const std::vector<std::uint32_t>& codes, int width) {
    std::string bytes;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::uint32_t code : codes) {
        bits |= code << held;
        for (held += width; held >= 8; held -= 8, bits >>= 8) bytes.push_back(static_cast<char>(bits & 0xFF));
    }
    if (held > 0) bytes.push_back(static_cast<char>(bits & 0xFF));
    return std::string(1, static_cast<char>(bytes.size())) + bytes + std::string(1, '\0');
}

TEST(DamagedFrames, GifFrameDataMustCodeTheWholeFrame) {
    const std::string gif = fixture("three.gif");
    const GifScan scan = *scan_gif(ByteReader(gif));
    // Frame 2's stream replaced (its code size, 8, kept: clear is 256, end 257, codes 9 bits wide).
    const std::string_view data = scan.frames.at(1).data;
    const std::size_t at = static_cast<std::size_t>(data.data() - gif.data());
    ASSERT_EQ(data[0], '\x08');
    struct Case {
        const char* name;
        std::vector<std::uint32_t> codes;
        const char* error;
    } cases[] = {
        {"ends after one pixel", {256, 0, 257}, "GIF frame 2 does not decode: its data codes 1 of its 8x6 pixels"},
        {"an undefined code", {256, 300}, "GIF frame 2 does not decode: its data names LZW code 300 before defining it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = gif.substr(0, at + 1) + lzw_block(c.codes, 9) + gif.substr(at + data.size());
        EXPECT_EQ(all_frames_error(damaged), c.error);
        const ImageHeader header = identify(damaged, "damaged.gif");
        EXPECT_THROW(encode_frame(damaged, header, 2), OSError);  // played through frame 2
        EXPECT_FALSE(encode_frame(damaged, header, 0).empty());
    }
}

std::uint32_t png_crc(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : bytes) {
        c ^= ch;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

TEST(DamagedFrames, ApngFrameStreamsAndSequenceAreChecked) {
    const std::string png = fixture("three.png");
    const ByteReader b(png);
    // The second frame's data chunk: its sequence number, then its zlib stream.
    std::size_t fdat = 0;
    for (std::size_t at = 8; b.be32(at) && !fdat; at += *b.be32(at) + 12)
        if (b.starts(at + 4, "fdAT")) fdat = at;
    ASSERT_NE(fdat, 0u);
    const std::uint32_t len = *b.be32(fdat);
    // A byte changed, the chunk's own CRC made good again: only the stream itself is damaged.
    auto changed = [&](std::size_t offset, char to) {
        std::string out = png;
        out[fdat + 8 + offset] = to;
        const std::uint32_t crc = png_crc(std::string_view(out).substr(fdat + 4, len + 4));
        for (int i = 0; i < 4; ++i) out[fdat + 8 + len + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
        return out;
    };
    // The stream's last byte is its checksum's: the PNG decoder does not read it.
    const std::string checksum = changed(len - 1, static_cast<char>(png[fdat + 8 + len - 1] ^ 0x01));
    EXPECT_EQ(all_frames_error(checksum), "PNG frame 2 does not decode: incorrect data check");
    EXPECT_THROW(encode_frame(checksum, identify(checksum, "p"), 0), OSError);
    const std::string sequence = changed(3, static_cast<char>(png[fdat + 11] + 5));
    EXPECT_EQ(all_frames_error(sequence), "APNG contains frame sequence errors");
    EXPECT_EQ(all_frames_error(png), "");
}

TEST(DamagedFrames, WebpFrameThatDoesNotDecodeFailsTheFile) {
    const std::string webp = fixture("three.webp");
    // Bytes of the third frame's lossless data inverted. vips's workers used to fill the strips
    // that failed on another worker and pass such files, depending on the threads' timing.
    for (std::size_t at : {361, 364, 368, 371, 389, 408, 414}) {
        SCOPED_TRACE(at);
        std::string damaged = webp;
        damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
        EXPECT_NE(all_frames_error(damaged), "");
    }
}

}  // namespace
}  // namespace zanth_tessel::image::damaged_frames_test
