#include "formats/image/image_file.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "formats/image/image_errors.hpp"
#include "formats/image/raster.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/log_capture.hpp"
#include "jpeg_fixtures.hpp"

namespace zanth_tessel::image {
namespace {

std::string be(std::uint32_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// A PSD header with `layers` layers in its layer section (the layer records are not needed).
std::string psd(int layers) {
    std::string s = "8BPS" + be(1, 2) + std::string(6, '\0') + be(3, 2) + be(6, 4) + be(8, 4) + be(8, 2) + be(3, 2);
    s += be(0, 4) + be(0, 4);  // colour mode data, image resources
    s += be(10, 4) + be(6, 4) + be(layers, 2) + std::string(4, '\0');
    return s;
}

TEST(ImageFile, HeadersWithoutAFixture) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* format;
        int frames;
    } cases[] = {
        {"layered PSD", psd(2), "PSD", 2},
        {"flat PSD", psd(0), "PSD", 1},
        {"TGA by its fields", std::string("\0\0\2", 3) + std::string(9, '\0') + be(0x0800, 2) + be(0x0600, 2) + "\x18\x20", "TGA", 1},
        {"cursor", std::string("\0\0\2\0\1\0\x20\x20", 8) + std::string(14, '\0'), "CUR", 1},
        {"XPM", "/* XPM */\nstatic char *x[] = {\n\"4 2 1 1\",\n", "XPM", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHeader h = identify(c.bytes, "p");
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.n_frames, c.frames);
    }
    // A layered PSD opens but has no writer, as in the reference.
    try {
        encode_frame(psd(2), identify(psd(2), "p"), 1);
        ADD_FAILURE();
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "'PSD'");
    }
}

TEST(ImageFile, WhatDoesNotOpen) {
    for (std::string bytes : {std::string("random bytes that are no picture at all"), std::string(),
                              std::string("\x89PNG\r\n\x1a\n", 8), std::string("GIF89a\x08\0\x06\0\0\0\0;", 14),
                              std::string("<svg xmlns='http://www.w3.org/2000/svg'/>")}) {
        try {
            identify(bytes, "pic.bin");
            ADD_FAILURE() << bytes;
        } catch (const UnidentifiedImageError& e) {
            EXPECT_STREQ(e.what(), "cannot identify image file 'pic.bin'");
        }
    }
    // 20000 x 10000 pixels is over the limit.
    std::string gif = std::string("GIF89a") + "\x20\x4e\x10\x27" + std::string("\0\0\0", 3) + "\x2c" + std::string(9, '\0') + ";";
    try {
        identify(gif, "big.gif");
        ADD_FAILURE();
    } catch (const DecompressionBombError& e) {
        EXPECT_STREQ(e.what(),
                     "Image size (200000000 pixels) exceeds limit of 178956970 pixels, could be decompression bomb DOS attack.");
    }
}


// PNG chunks, for pictures built here.
std::string png_chunk(const std::string& type, const std::string& data) {
    return be(static_cast<std::uint32_t>(data.size()), 4) + type + data + be(0, 4);  // the CRC is not checked
}

std::string tiff_directory(std::uint32_t width, std::uint32_t height, std::uint32_t next) {
    auto le = [](std::uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return out;
    };
    return le(2, 2) + le(256, 2) + le(4, 2) + le(1, 4) + le(width, 4) + le(257, 2) + le(4, 2) + le(1, 4) + le(height, 4) +
           le(next, 4);
}

// The count is what the file claims, the work what it holds.
TEST(ImageFile, FramesAreSizedByWhatTheFileHolds) {
    // An APNG claiming 2^30 frames, holding one: 90 bytes.
    std::string apng = std::string("\x89PNG\r\n\x1a\n", 8) +
                       png_chunk("IHDR", be(1, 4) + be(1, 4) + std::string("\x08\x06\0\0\0", 5)) +
                       png_chunk("acTL", be(1u << 30, 4) + be(0, 4)) +
                       png_chunk("fcTL", be(0, 4) + be(1, 4) + be(1, 4) + be(0, 4) + be(0, 4) + be(1, 2) + be(1, 2) +
                                             std::string(2, '\0')) +
                       png_chunk("IDAT", "x") + png_chunk("IEND", "");
    ImageHeader header = identify(apng, "claims.png");
    EXPECT_EQ(header.n_frames, 1 << 30);
    EXPECT_EQ(header.frame_pixels, 1u);
    try {
        encode_frames(apng, header);
        ADD_FAILURE();
    } catch (const OSError& e) {
        EXPECT_STREQ(e.what(), "Truncated File Read");
    }

    // TIFF pages of their own sizes; a directory linking back to an earlier one ends the chain.
    std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
    tiff += tiff_directory(3, 2, 8 + 30) + tiff_directory(5, 4, 8 + 60) + tiff_directory(7, 1, 8 + 30);
    header = identify(tiff, "loop.tiff");
    EXPECT_EQ(header.n_frames, 3);
    EXPECT_EQ(header.width, 3u);
    EXPECT_EQ(header.frame_pixels, 3u * 2 + 5 * 4 + 7 * 1);
}

// A GIF of solid-colour frames (x, y, width, height, palette index) on a `width` x `height` screen,
// palette black, red, green, blue. The LZW codes stay nine bits wide: a clear code every 254.
struct GifRect {
    std::uint16_t x, y, width, height;
    std::uint8_t colour;
};
std::string solid_gif(std::uint16_t width, std::uint16_t height, const std::vector<GifRect>& frames) {
    auto le16 = [](std::uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    std::string palette("\0\0\0\xff\0\0\0\xff\0\0\0\xff", 12);
    palette.resize(768, '\0');
    std::string out = "GIF89a" + le16(width) + le16(height) + std::string("\xf7\0\0", 3) + palette;
    for (const GifRect& f : frames) {
        std::string codes;
        std::uint32_t acc = 0;
        int bits = 0;
        auto emit = [&](std::uint32_t code) {
            acc |= code << bits;
            for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) codes.push_back(static_cast<char>(acc & 0xFF));
        };
        for (std::size_t i = 0; i < std::size_t(f.width) * f.height; ++i) {
            if (i % 254 == 0) emit(256);
            emit(f.colour);
        }
        emit(257);
        if (bits > 0) codes.push_back(static_cast<char>(acc & 0xFF));
        out += std::string("\x21\xf9\x04\x04\x04\0\0\0", 8);  // leave in place, 40 ms
        out += "," + le16(f.x) + le16(f.y) + le16(f.width) + le16(f.height) + std::string(1, '\0') + "\x08";
        for (std::size_t at = 0; at < codes.size(); at += 255) {
            std::string block = codes.substr(at, 255);
            out += static_cast<char>(block.size()) + block;
        }
        out += std::string(1, '\0');
    }
    return out + ";";
}

// Each frame is shown on the whole logical screen, whatever its size and the first frame's.
TEST(ImageFile, GifFramesKeepTheWholeScreen) {
    for (auto [width, height] : {std::pair<std::uint16_t, std::uint16_t>{640, 480}, {1024, 768}, {3000, 200}, {90, 70}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::string gif = solid_gif(width, height, {{0, 0, 10, 10, 1}, {20, 10, std::uint16_t(width - 20), 50, 2}});
        ImageHeader header = identify(gif, "screen.gif");
        std::vector<std::string> frames = encode_frames(gif, header);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_TRUE(frames[1] == encode_frame(gif, header, 1));
        Raster second = decode(frames[1], "frame");
        ASSERT_EQ(second.width, width);
        ASSERT_EQ(second.height, height);
        auto pixel = [&](int x, int y) {
            const std::uint8_t* p = &second.pixels[(std::size_t(y) * second.width + x) * second.bands];
            return std::vector<int>(p, p + 3);
        };
        EXPECT_EQ(pixel(5, 5), (std::vector<int>{255, 0, 0}));           // the first frame, left in place
        EXPECT_EQ(pixel(width - 1, 59), (std::vector<int>{0, 255, 0}));  // the second, out to the right edge
    }
    // A screen of no width is the first frame's extent, as python3-pil 9.4 reads it (20 x 256,
    // three frames), and every frame is made.
    std::string zero = solid_gif(0, 256, {{0, 0, 20, 256, 1}, {0, 0, 12, 256, 2}, {0, 0, 16, 256, 3}});
    ImageHeader header = identify(zero, "zero.gif");
    EXPECT_EQ(header.width, 20u);
    EXPECT_EQ(header.height, 256u);
    EXPECT_EQ(header.n_frames, 3);
    std::vector<std::string> frames = encode_frames(zero, header);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(decode(frames[2], "frame").width, 20);
}

// Grey one-row TIFF pages, each a directory with a strip of `strip_bytes` at `strip`.
std::string grey_tiff(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& strips, std::uint32_t width) {
    auto le = [](std::uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return out;
    };
    auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
        return le(tag, 2) + le(type, 2) + le(1, 4) + le(value, 4);
    };
    const std::uint32_t directory = 2 + 9 * 12 + 4;
    std::string out = std::string("II*\0", 4) + le(8, 4);
    for (std::size_t i = 0; i < strips.size(); ++i) {
        std::uint32_t next = i + 1 < strips.size() ? 8 + directory * std::uint32_t(i + 1) : 0;
        out += le(9, 2) + entry(256, 4, width) + entry(257, 4, 1) + entry(258, 3, 8) + entry(259, 3, 1) +
               entry(262, 3, 1) + entry(273, 4, strips[i].first) + entry(277, 3, 1) + entry(278, 4, 1) +
               entry(279, 4, strips[i].second) + le(next, 4);
    }
    return out;
}

// TIFF pages are copied out as stored, each strip once; what points past the end or copies more
// than the file holds fails.
TEST(ImageFile, TiffPagesStandAlone) {
    const std::uint32_t data = 8 + 2 * (2 + 9 * 12 + 4);
    std::string tiff = grey_tiff({{data, 4}, {data + 4, 4}}, 4) + std::string("\x10\x20\x30\x40\x50\x60\x70\x80", 8);
    ImageHeader header = identify(tiff, "two.tiff");
    ASSERT_EQ(header.n_frames, 2);
    std::vector<std::string> pages = encode_frames(tiff, header);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[1] == encode_frame(tiff, header, 1));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(identify(pages[i], "page").n_frames, 1);
        Raster page = decode(pages[i], "page");
        EXPECT_EQ(page.pixels, (std::vector<std::uint8_t>{std::uint8_t(0x10 + 0x40 * i), std::uint8_t(0x20 + 0x40 * i),
                                                          std::uint8_t(0x30 + 0x40 * i), std::uint8_t(0x40 + 0x40 * i)}));
    }
    std::string past_end = grey_tiff({{data, 4}, {data + 6, 4}}, 4) + std::string(8, '\x7f');
    EXPECT_THROW(encode_frames(past_end, identify(past_end, "cut.tiff")), OSError);
    // Pages naming one large strip would copy it once each: no more than the file's size in all.
    const std::uint32_t after_three = 8 + 3 * (2 + 9 * 12 + 4);
    std::string shared = grey_tiff({{after_three, 400}, {after_three, 400}, {after_three, 400}}, 400) + std::string(400, '\x7f');
    EXPECT_THROW(encode_frames(shared, identify(shared, "shared.tiff")), OSError);
}
}  // namespace
}  // namespace zanth_tessel::image

namespace zanth_tessel::image {
namespace {

// All frames at once (GIF and WebP decode each page once) give what frame-by-frame gives, also
// for a file cut short.
TEST(ImageFile, AllFramesAtOnceEqualFrameByFrame) {
    for (const char* name : {"three.gif", "three.webp", "three.tiff", "three.png"}) {
        const std::string whole = fs::read_file(std::string(ZT_FIXTURES_DIR) + "/image/" + name);
        for (const std::string& bytes : {whole, whole.substr(0, whole.size() * 2 / 3)}) {
            SCOPED_TRACE(std::string(name) + (bytes.size() == whole.size() ? "" : " cut"));
            ImageHeader header;
            try {
                header = identify(bytes, name);
            } catch (const OSError&) {
                continue;  // the cut file no longer identifies
            }
            std::vector<std::string> one_by_one;
            std::string one_by_one_error;
            try {
                for (int i = 0; i < header.n_frames; ++i) one_by_one.push_back(encode_frame(bytes, header, i));
            } catch (const OSError& e) {
                one_by_one_error = e.what();
            }
            if (!one_by_one_error.empty()) {
                EXPECT_THROW(encode_frames(bytes, header), OSError) << one_by_one_error;
                continue;
            }
            std::vector<std::string> all = encode_frames(bytes, header);
            ASSERT_EQ(all.size(), one_by_one.size());
            for (std::size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(all[i] == one_by_one[i]) << "frame " << i;
        }
    }
}

}  // namespace
}  // namespace zanth_tessel::image

namespace zanth_tessel::image {
namespace {

// The image descriptor of GIF frame `index` (0-based) of a solid_gif picture, rewritten to
// declare `width` x `height`; its data stays what it was.
std::string with_frame_size(std::string gif, int index, std::uint16_t width, std::uint16_t height) {
    const std::string control("\x21\xf9\x04\x04\x04\0\0\0,", 9);
    std::size_t at = 0;
    for (int i = 0; i <= index; ++i) at = gif.find(control, i == 0 ? 0 : at + 1);
    at += control.size() + 4;
    gif[at] = static_cast<char>(width & 0xFF), gif[at + 1] = static_cast<char>(width >> 8);
    gif[at + 2] = static_cast<char>(height & 0xFF), gif[at + 3] = static_cast<char>(height >> 8);
    return gif;
}

// A frame is checked at its own size before it is decoded, and decoded only as far down as the
// screen shows it.
TEST(ImageFile, GifFramesLargerThanTheScreen) {
    // 60000 x 60000 declared by a frame of a few bytes: refused before anything is decoded, at
    // open when it is the first frame (as the reference reader).
    const std::string two = solid_gif(100, 100, {{0, 0, 10, 10, 1}, {0, 0, 1, 1, 2}});
    const std::string late = with_frame_size(two, 1, 60000, 60000);
    const ImageHeader header = identify(late, "late.gif");
    EXPECT_THROW(encode_frames(late, header), DecompressionBombError);
    EXPECT_THROW(encode_frame(late, header, 1), DecompressionBombError);
    EXPECT_THROW(identify(with_frame_size(two, 0, 60000, 60000), "first.gif"), DecompressionBombError);

    // A valid 300 x 300 frame on a 100 x 100 screen costs its rows on the screen, not the screen.
    const std::string wide = solid_gif(100, 100, {{0, 0, 10, 10, 1}, {0, 0, 300, 300, 2}});
    const ImageHeader wide_header = identify(wide, "wide.gif");
    EXPECT_EQ(wide_header.frame_pixels, 100u * 100 + 300u * 100);
    std::vector<std::string> frames = encode_frames(wide, wide_header);
    ASSERT_EQ(frames.size(), 2u);
    Raster second = decode(frames[1], "frame");
    ASSERT_EQ(second.width, 100);
    ASSERT_EQ(second.height, 100);
    for (int corner : {0, 99 * 100 + 99}) {
        const std::uint8_t* p = &second.pixels[std::size_t(corner) * second.bands];
        EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{0, 255, 0})) << corner;
    }
    // A frame that starts below the screen shows nothing and costs only the screen.
    const std::string below = solid_gif(100, 100, {{0, 0, 10, 10, 1}, {0, 150, 20, 20, 2}});
    EXPECT_EQ(identify(below, "below.gif").frame_pixels, 2u * 100 * 100);
    EXPECT_EQ(encode_frames(below, identify(below, "below.gif")).size(), 2u);
}

// An MPO file of the given JPEG streams: the MP index in an APP2 segment of the first.
std::string mpo_of(const std::vector<std::string>& jpegs) {
    const std::uint32_t n = static_cast<std::uint32_t>(jpegs.size());
    const std::uint32_t entries_at = 8 + 2 + 3 * 12 + 4;
    std::string index = std::string("MM\0*", 4) + be(8, 4) + be(3, 2);
    index += be(0xB000, 2) + be(7, 2) + be(4, 4) + "0100";
    index += be(0xB001, 2) + be(4, 2) + be(1, 4) + be(n, 4);
    index += be(0xB002, 2) + be(7, 2) + be(16 * n, 4) + be(entries_at, 4) + be(0, 4);
    const std::size_t index_bytes = index.size() + 16 * n;
    const std::size_t first_size = jpegs[0].size() + 2 + 2 + 4 + index_bytes;
    const std::size_t base = 2 + 2 + 2 + 4;  // SOI, APP2 marker and length, "MPF\0"
    std::size_t at = first_size;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t size = i == 0 ? first_size : jpegs[i].size();
        index += be(i == 0 ? 0x20030000u : 0x00020002u, 4) + be(std::uint32_t(size), 4) +
                 be(i == 0 ? 0 : std::uint32_t(at - base), 4) + be(0, 4);
        if (i > 0) at += size;
    }
    std::string out = jpegs[0].substr(0, 2) + "\xff\xe2" + be(std::uint32_t(2 + 4 + index.size()), 2) +
                      std::string("MPF\0", 4) + index + jpegs[0].substr(2);
    for (std::uint32_t i = 1; i < n; ++i) out += jpegs[i];
    return out;
}

std::string jpeg_claiming(std::string jpeg, std::uint16_t width, std::uint16_t height) {
    const std::size_t sof = jpeg.find("\xff\xc0");
    jpeg.replace(sof + 5, 4, be(height, 2) + be(width, 2));
    return jpeg;
}

// Each picture of an MPO file is sized before any is decoded, and counted at its own size.
TEST(ImageFile, MpoPicturesAreSizedBeforeDecoding) {
    const std::string jpeg = encode_jpeg(Raster{8, 8, "RGB", 3, std::vector<std::uint8_t>(8 * 8 * 3, 90)});
    const std::string plain = mpo_of({jpeg, jpeg});
    ImageHeader header = identify(plain, "plain.mpo");
    ASSERT_EQ(header.format, "MPO");
    EXPECT_EQ(header.frame_pixels, 128u);
    EXPECT_EQ(encode_frames(plain, header).size(), 2u);

    const std::string bomb = mpo_of({jpeg, jpeg_claiming(jpeg, 30000, 30000)});
    header = identify(bomb, "bomb.mpo");
    EXPECT_EQ(header.frame_pixels, 64u + 30000u * 30000);
    EXPECT_THROW(encode_frames(bomb, header), DecompressionBombError);
    EXPECT_THROW(encode_frame(bomb, header, 1), DecompressionBombError);
    // The decoder skips stray bytes before a marker; the size is read past them the same way.
    std::string stray = jpeg_claiming(jpeg, 30000, 30000);
    stray.insert(2, std::string("\0\xff\0", 3));
    const std::string hidden = mpo_of({jpeg, stray});
    header = identify(hidden, "hidden.mpo");
    EXPECT_EQ(header.frame_pixels, 64u + 30000u * 30000);
    EXPECT_THROW(encode_frames(hidden, header), DecompressionBombError);
    EXPECT_THROW(encode_frame(hidden, header, 1), DecompressionBombError);
    // A picture whose frame header cannot be found is not decoded at all.
    const std::string headless = mpo_of({jpeg, std::string("\xff\xd8\xff\xd9", 4)});
    EXPECT_THROW(encode_frames(headless, identify(headless, "headless.mpo")), OSError);
    // Within the bound, but a few hundred bytes cannot hold 4200 x 4200 pixels, Huffman or
    // arithmetic coded.
    for (const std::string& claim : {jpeg_claiming(jpeg, 4200, 4200), test::arithmetic_jpeg(4200, 4200)}) {
        const std::string cut = mpo_of({jpeg, claim});
        try {
            encode_frames(cut, identify(cut, "cut.mpo"));
            ADD_FAILURE() << "decoded";
        } catch (const OSError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("image file is truncated: MPO picture 2 of 4200x4200 pixels", 0), 0u)
                << e.what();
        }
    }
}

// A zlib stream of `data` in stored blocks (no compression needed for a test picture).
std::string zlib_stored(const std::string& data) {
    std::string out("\x78\x01", 2);
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : data) a = (a + c) % 65521, b = (b + a) % 65521;
    for (std::size_t at = 0; at < data.size() || at == 0; at += 65535) {
        const std::string block = data.substr(at, 65535);
        const bool last = at + 65535 >= data.size();
        const std::uint16_t len = static_cast<std::uint16_t>(block.size());
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(len & 0xFF), out += static_cast<char>(len >> 8);
        out += static_cast<char>(~len & 0xFF), out += static_cast<char>((~len >> 8) & 0xFF);
        out += block;
        if (last) break;
    }
    return out + be((b << 16) | a, 4);
}

// An animated PNG of `frames` one-pixel frames, frame i red i % 256, each replacing the last.
std::string one_pixel_apng(int frames) {
    std::string out = std::string("\x89PNG\r\n\x1a\n", 8) +
                      png_chunk("IHDR", be(1, 4) + be(1, 4) + std::string("\x08\x06\0\0\0", 5)) +
                      png_chunk("acTL", be(frames, 4) + be(0, 4));
    std::uint32_t sequence = 0;
    for (int i = 0; i < frames; ++i) {
        out += png_chunk("fcTL", be(sequence++, 4) + be(1, 4) + be(1, 4) + be(0, 4) + be(0, 4) + be(1, 2) + be(10, 2) +
                                     std::string(2, '\0'));
        const std::string data = zlib_stored(std::string("\0", 1) + static_cast<char>(i % 256) + std::string("\0\0\xff", 3));
        out += i == 0 ? png_chunk("IDAT", data) : png_chunk("fdAT", be(sequence++, 4) + data);
    }
    return out + png_chunk("IEND", "");
}

// The frames of an APNG are decoded once each, in order: the file is read once, not once a frame.
TEST(ImageFile, ApngFramesPlayInOneRun) {
    const int count = 600;
    const std::string apng = one_pixel_apng(count);
    const ImageHeader header = identify(apng, "long.png");
    ASSERT_EQ(header.n_frames, count);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> frames = encode_frames(apng, header);
    // A bound for a hang only: the frames take a second or two, re-reading the file for each took minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
    ASSERT_EQ(frames.size(), std::size_t(count));
    for (int i : {0, 1, 300, count - 1}) {
        EXPECT_TRUE(frames[i] == encode_frame(apng, header, i)) << i;
        EXPECT_EQ(decode(frames[i], "frame").pixels[0], i % 256) << i;
    }
}

// A TIFF page copied as stored must still decode: a broken one fails, naming the page.
TEST(ImageFile, DamagedTiffPagesFail) {
    auto le = [](std::uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return out;
    };
    struct Page {
        std::uint32_t compression;
        bool tiled;  // tiles of 0 x 0
        std::string data;
    };
    // Two 8 x 8 grey pages, one strip (or tile) each; the first is whole.
    auto two_pages = [&](const Page& second) {
        const Page first{1, false, std::string(64, '\x40')};
        const std::uint32_t directory = 2 + 10 * 12 + 4;
        std::string out = std::string("II*\0", 4) + le(8, 4);
        std::uint32_t data_at = 8 + 2 * directory;
        int i = 0;
        for (const Page* page : {&first, &second}) {
            auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
                return le(tag, 2) + le(type, 2) + le(1, 4) + le(value, 4);
            };
            out += le(10, 2) + entry(256, 4, 8) + entry(257, 4, 8) + entry(258, 3, 8) + entry(259, 3, page->compression) +
                   entry(262, 3, 1) + entry(277, 3, 1);
            if (page->tiled)
                out += entry(322, 4, 0) + entry(323, 4, 0) + entry(324, 4, data_at) + entry(325, 4, std::uint32_t(page->data.size()));
            else
                out += entry(273, 4, data_at) + entry(278, 4, 8) + entry(279, 4, std::uint32_t(page->data.size())) + entry(284, 3, 1);
            out += le(i++ == 0 ? 8 + directory : 0, 4);
            data_at += std::uint32_t(page->data.size());
        }
        return out + first.data + second.data;
    };
    const std::string whole = two_pages({1, false, std::string(64, '\x80')});
    EXPECT_EQ(encode_frames(whole, identify(whole, "whole.tiff")).size(), 2u);
    {
        // libvips's complaints (here of libtiff's error) go to the logger, not raw to standard error.
        logging::Capture logs;
        testing::internal::CaptureStderr();
        const std::string broken = two_pages({5, false, std::string(64, '\xff')});
        EXPECT_THROW(encode_frames(broken, identify(broken, "lzw.tiff")), OSError);
        const std::string raw = testing::internal::GetCapturedStderr();
        EXPECT_EQ(raw.find("VIPS-WARNING"), std::string::npos) << raw;
        EXPECT_TRUE(logs.contains(logging::Level::warning, "libvips: error in tile 0 x 0"));
    }
    for (const Page& broken : {Page{5, false, std::string(64, '\xff')}, Page{1, false, std::string(20, '\0')},
                               Page{1, true, std::string(64, '\0')}}) {
        SCOPED_TRACE(broken.compression == 5 ? "LZW of 0xFF" : broken.tiled ? "tiles of 0 x 0" : "short strip");
        const std::string tiff = two_pages(broken);
        const ImageHeader header = identify(tiff, "broken.tiff");
        ASSERT_EQ(header.n_frames, 2);
        for (bool all : {true, false}) {
            try {
                if (all) encode_frames(tiff, header);
                else encode_frame(tiff, header, 1);
                ADD_FAILURE() << "no error";
            } catch (const OSError& e) {
                EXPECT_EQ(std::string(e.what()).rfind("TIFF page 2 does not decode: ", 0), 0u) << e.what();
                if (broken.data.size() == 20) {
                    EXPECT_STREQ(e.what(), "TIFF page 2 does not decode: strip 1 holds 20 bytes of its 64");
                }
            }
        }
    }
}

// A page chain that runs off the end of the file is no shorter file: the file fails.
TEST(ImageFile, ACutPageChainFailsTheFile) {
    const std::string tiff = fs::read_file(std::string(ZT_FIXTURES_DIR) + "/image/three.tiff");
    // The first page's link onward pointed past the end: two of three pages are no file.
    std::string cut_tiff = tiff;
    const bool little = tiff[0] == 'I';
    auto rd = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= std::uint32_t(static_cast<unsigned char>(tiff[at + (little ? i : n - 1 - i)])) << (8 * i);
        return v;
    };
    const std::uint32_t ifd = rd(4, 4), entries = rd(ifd, 2);
    const std::uint32_t past = static_cast<std::uint32_t>(tiff.size() + 100);
    for (int i = 0; i < 4; ++i)
        cut_tiff[ifd + 2 + 12 * entries + (little ? i : 3 - i)] = static_cast<char>((past >> (8 * i)) & 0xFF);
    const ImageHeader header = identify(cut_tiff, "cut.tiff");
    EXPECT_THROW(encode_frames(cut_tiff, header), OSError);
    try {
        encode_frame(cut_tiff, header, 0);
        ADD_FAILURE() << "decoded";
    } catch (const OSError& e) {
        EXPECT_STREQ(e.what(), "TIFF page 2 lies outside the file");
    }
}

}  // namespace
}  // namespace zanth_tessel::image
