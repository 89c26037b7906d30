#include "formats/image/image_file.hpp"

#include <gtest/gtest.h>

#include "formats/image/image_errors.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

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
