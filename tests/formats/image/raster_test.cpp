// Decoding, modes and the pixel operations against python3-pil and numpy on pictures they write.
#include "formats/image/raster.hpp"

#include <gtest/gtest.h>

#include "formats/image/jpeg_scan.hpp"
#include "jpeg_fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/image/image_errors.hpp"
#include "formats/image/image_file.hpp"
#include "support/errors.hpp"
#include "support/value.hpp"
#include "common/reference_output.hpp"

namespace zanth_tessel::image {
namespace {

bool pil_available() {
    return std::system("/usr/bin/python3 -c 'import PIL, numpy' >/dev/null 2>&1") == 0;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class RasterGoldens : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pil_available()) GTEST_SKIP() << "python3-pil or python3-numpy is not installed";
        dir_ = std::filesystem::temp_directory_path() / ("zt_raster_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        auto result = zt_test::reference_output(
            {"/usr/bin/python3", std::string(ZT_SOURCE_DIR) + "/tests/formats/image/pil_reference.py", dir_.string()});
        ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
        goldens_ = zanth_tessel::Value::parse(result.stdout_text);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    zanth_tessel::Value goldens_;
};

std::vector<int> as_ints(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

TEST_F(RasterGoldens, ModesSavesGreyValuesAndConversions) {
    for (const auto& [name, want] : goldens_.items()) {
        SCOPED_TRACE(name);
        const std::string bytes = read_file(dir_ / name);
        const std::string mode = image_mode(bytes, name);
        EXPECT_EQ(mode, want["mode"].get<std::string>());
        EXPECT_EQ(can_save(mode, "PNG"), want["png"].get<bool>());
        EXPECT_EQ(can_save(mode, "JPEG"), want["jpeg"].get<bool>());
        const Raster raster = decode(bytes, name);
        const bool lossy = name.find(".jpg") != std::string::npos;
        if (!lossy) {
            const Raster grey = to_grey(raster);
            EXPECT_EQ(as_ints(grey.pixels), want["grey"].get<std::vector<int>>());
            EXPECT_NEAR(standard_deviation(grey), want["std"].get<double>(), 1e-9);
        }
        if (want.contains("rgb")) {
            EXPECT_EQ(as_ints(cmyk_to_rgb(raster).pixels), want["rgb"].get<std::vector<int>>());
        }
        if (want.contains("flat")) {
            EXPECT_EQ(as_ints(flatten_on_white(raster).pixels), want["flat"].get<std::vector<int>>());
        }
    }
}

TEST(Raster, AffineIdentityKeepsPixelsAndEncodes) {
    Raster r{3, 2, "RGB", 3, {1, 2, 3, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180}};
    const double identity[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(affine_bicubic(r, identity, 3, 2).pixels, r.pixels);
    // Mirrored top to bottom: rows swap.
    const double flip[6] = {1, 0, 0, 0, -1, 2};
    const Raster flipped = affine_bicubic(r, flip, 3, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(flipped.pixels.begin(), flipped.pixels.begin() + 9),
              std::vector<std::uint8_t>(r.pixels.begin() + 9, r.pixels.end()));
    // Outside the source: zero.
    const double shifted[6] = {1, 0, 10, 0, 1, 0};
    for (std::uint8_t v : affine_bicubic(r, shifted, 3, 2).pixels) EXPECT_EQ(v, 0);
    const std::string png = encode_png(r);
    const Raster back = decode(png, "x.png");
    EXPECT_EQ(back.pixels, r.pixels);
    EXPECT_EQ(decode(encode_jpeg(r), "x.jpg").width, 3);
    EXPECT_THROW(encode_jpeg(Raster{1, 1, "RGBA", 4, {1, 2, 3, 4}}), OSError);
}

TEST(Raster, BadInput) {
    Raster r{4, 4, "RGB", 3, std::vector<std::uint8_t>(48, 7)};
    const std::string png = encode_png(r);
    EXPECT_THROW(decode(png.substr(0, png.size() / 2), "cut.png"), OSError);
    EXPECT_THROW(decode("not a picture at all", "x"), UnidentifiedImageError);
    EXPECT_THROW(decode("<svg xmlns='http://www.w3.org/2000/svg'/>", "x.svg"), UnidentifiedImageError);
    // A PNG header claiming 100000 x 100000 pixels is refused before decoding.
    std::string bomb = png;
    const unsigned char size[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    bomb.replace(16, 8, reinterpret_cast<const char*>(size), 8);
    EXPECT_THROW(decode(bomb, "bomb.png"), DecompressionBombError);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// ICO (PNG and BMP entries), TGA (plain, run-length, grey, colour-mapped, with alpha), PCX (1, 8
// and 24 bits) and XBM decode to the reference library's pixels; cut files fail.
TEST(Raster, LegacyFormatsMatchTheReference) {
    if (!pil_available()) GTEST_SKIP() << "python3-pil or python3-numpy is not installed";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zt_legacy_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto result = zt_test::reference_output(
        {"/usr/bin/python3", std::string(ZT_SOURCE_DIR) + "/tests/formats/image/legacy_reference.py", dir.string()});
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    const Value goldens = Value::parse(result.stdout_text);
    ASSERT_GE(goldens.size(), 13u);
    for (const auto& [name, want] : goldens.items()) {
        SCOPED_TRACE(name);
        const std::string bytes = read_file(dir / name);
        const Raster r = decode(bytes, name);
        EXPECT_EQ(r.mode, want["mode"].get<std::string>());
        EXPECT_EQ(image_mode(bytes, name), want["header_mode"].get<std::string>());
        EXPECT_EQ(r.width, want["size"][0].get<int>());
        EXPECT_EQ(r.height, want["size"][1].get<int>());
        EXPECT_EQ(hex(r.pixels), want["pixels"].get<std::string>());
        // Half an 8-bit PCX still holds every pixel and reads grey without its palette, as the
        // reference reads it; one byte of its data does not.
        const std::string header_mode = want["header_mode"].get<std::string>();
        const bool one_plane_8bit = name.ends_with(".pcx") && (header_mode == "L" || header_mode == "P");
        EXPECT_THROW(decode(bytes.substr(0, one_plane_8bit ? 129 : bytes.size() / 2), name), OSError);
    }
    std::filesystem::remove_all(dir);
}

// Edge cases against the reference library: run-length bitmaps whose codes do not reach every
// pixel fail, pictures with bytes it skips read (a byte after PNM pixels, a stray byte between
// JPEG segments, an 8-bit PCX without its palette marker, an icon whose PNG entry is larger than
// its directory), and damaged MPO pictures fail alone.
TEST(Raster, EdgeCasesReadAsTheReferenceReads) {
    if (!pil_available()) GTEST_SKIP() << "python3-pil or python3-numpy is not installed";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zt_edges_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto result = zt_test::reference_output(
        {"/usr/bin/python3", std::string(ZT_SOURCE_DIR) + "/tests/formats/image/edge_reference.py", dir.string()});
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    const Value goldens = Value::parse(result.stdout_text);
    ASSERT_GE(goldens.size(), 13u);
    for (const auto& [name, want] : goldens.items()) {
        SCOPED_TRACE(name);
        const std::string bytes = read_file(dir / name);
        if (want.contains("frames")) {
            const ImageHeader header = identify(bytes, name);
            ASSERT_EQ(header.n_frames, static_cast<int>(want["frames"].size()));
            for (int i = 0; i < header.n_frames; ++i) {
                SCOPED_TRACE(i);
                if (want["frames"][i].get<bool>()) {
                    EXPECT_FALSE(encode_frame(bytes, header, i).empty());
                } else {
                    EXPECT_THROW(encode_frame(bytes, header, i), OSError);
                }
            }
            EXPECT_THROW(encode_frames(bytes, header), OSError);
            continue;
        }
        if (!want["opens"].get<bool>()) {
            EXPECT_THROW(decode(bytes, name), OSError);
            continue;
        }
        try {
            const Raster r = decode(bytes, name);
            EXPECT_EQ(r.width, want["size"][0].get<int>());
            EXPECT_EQ(r.height, want["size"][1].get<int>());
            if (want.contains("pixels")) {
                EXPECT_EQ(hex(r.pixels), want["pixels"].get<std::string>());
            }
            if (want.contains("mode")) {
                EXPECT_EQ(image_mode(bytes, name), want["mode"].get<std::string>());
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    std::filesystem::remove_all(dir);
}

// BMP, PNM and JPEG 2000 go through MuPDF's decoders: whole files decode at their header's
// size, cut ones fail.
TEST(Raster, MuPDFDecodedFormats) {
    for (const char* name : {"single.bmp", "single.ppm", "single.pgm", "single.pbm", "single.jp2", "single.j2k"}) {
        SCOPED_TRACE(name);
        const std::string bytes = read_file(std::filesystem::path(ZT_FIXTURES_DIR) / "image" / name);
        const ImageHeader header = identify(bytes, name);
        const Raster r = decode(bytes, name);
        EXPECT_EQ(static_cast<std::uint64_t>(r.width), header.width);
        EXPECT_EQ(static_cast<std::uint64_t>(r.height), header.height);
        EXPECT_EQ(r.pixels.size(), static_cast<size_t>(r.width) * r.height * r.bands);
        EXPECT_THROW(decode(bytes.substr(0, bytes.size() * 2 / 3), name), OSError);
    }
    // A BMP header claiming 100000 x 100000 pixels is refused before decoding.
    std::string bomb = read_file(std::filesystem::path(ZT_FIXTURES_DIR) / "image" / "single.bmp");
    const unsigned char size[8] = {0xA0, 0x86, 1, 0, 0xA0, 0x86, 1, 0};
    bomb.replace(18, 8, reinterpret_cast<const char*>(size), 8);
    EXPECT_THROW(decode(bomb, "bomb.bmp"), DecompressionBombError);
}

}  // namespace
}  // namespace zanth_tessel::image

namespace zanth_tessel::image {
namespace {

std::string le_bytes(std::uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// Megabytes of metadata segments are left out before the decoder sees the picture: the same
// pixels come back, and the decoder is not handed the segments (a 16x16 picture carrying 100 MB
// of Exif took minutes and a gigabyte).
TEST(Raster, BulkJpegMetadataIsLeftOutOfTheDecode) {
    Raster small{16, 16, "RGB", 3, std::vector<std::uint8_t>(16 * 16 * 3)};
    for (std::size_t i = 0; i < small.pixels.size(); ++i) small.pixels[i] = static_cast<std::uint8_t>(i * 7);
    const std::string jpeg = encode_jpeg(small);
    std::string segment = "\xff\xe1" + std::string("\xff\xff", 2) + "Exif" + std::string(65529, '\0');
    std::string bulky = jpeg.substr(0, 2);
    for (int i = 0; i < 20; ++i) bulky += segment;
    bulky += "\xff\xfe" + std::string("\x00\x08", 2) + "note!!" + jpeg.substr(2);
    ASSERT_GT(bulky.size(), 1u << 20);
    std::optional<std::string> lean = jpeg_without_bulk_metadata(bulky);
    ASSERT_TRUE(lean.has_value());
    EXPECT_EQ(lean->substr(2, segment.size()), segment);  // the first APP1 stays
    EXPECT_LE(lean->size(), jpeg.size() + segment.size());
    EXPECT_EQ(lean->find("note!!"), std::string::npos);
    EXPECT_FALSE(jpeg_without_bulk_metadata(jpeg).has_value());
    EXPECT_EQ(decode(bulky, "bulky.jpg").pixels, decode(jpeg, "plain.jpg").pixels);
}

// A BMP header of an icon entry (`height` counts the mask).
std::string bitmap(std::uint32_t width, std::uint32_t height, std::uint16_t bpp, std::uint32_t compression) {
    return le_bytes(40, 4) + le_bytes(width, 4) + le_bytes(height, 4) + le_bytes(1, 2) + le_bytes(bpp, 2) +
           le_bytes(compression, 4) + std::string(20, '\0');
}

// An icon of one entry whose directory gives `side` x `side` (0 is 256).
std::string icon(unsigned char side, const std::string& entry) {
    return std::string("\0\0\1\0\1\0", 6) + static_cast<char>(side) + static_cast<char>(side) + std::string("\0\0\1\0\x20\0", 6) +
           le_bytes(std::uint32_t(entry.size()), 4) + le_bytes(22, 4) + entry;
}

// A bitmap entry is at most its directory's size, checked before it is decoded: a run-length
// bitmap of a kilobyte claiming 18000 x 9000 used to decode in seconds and a gigabyte, then fail.
TEST(Raster, IconEntryLargerThanItsDirectoryIsRefused) {
    const std::string rle = bitmap(18000, 18000, 8, 1) + std::string(1024, '\0') + std::string(300, '\0') + "\0\1";
    const std::string png = encode_png(Raster{32, 32, "RGB", 3, std::vector<std::uint8_t>(32 * 32 * 3, 40)});
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"run-length bitmap", icon(16, rle), "its entry of 18000x9000 pixels is larger than its directory's 16x16"},
        {"bitmap without its mask", icon(0, bitmap(256, 512, 8, 1) + std::string(1024 + 64, '\0')), "its mask is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode(c.bytes, "icon.ico");
            ADD_FAILURE() << "decoded";
        } catch (const OSError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A PNG entry reads at its own size, as the reference reads it.
    EXPECT_EQ(decode(icon(32, png), "icon.ico").width, 32);
    EXPECT_EQ(decode(icon(16, png), "icon.ico").width, 32);
}

// Headers claiming far more pixels than their data can hold are refused before room is taken for
// the picture (each of these used to allocate from hundreds of megabytes to gigabytes first).
TEST(Raster, DataThatCannotHoldItsPictureIsRefusedFirst) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* size;
    };
    std::string tga_rle = std::string("\0\0\x0a", 3) + std::string(9, '\0') + le_bytes(13000, 2) + le_bytes(13000, 2) +
                          "\x18\x20" + "\xff\x01\x02\x03\xff\x01\x02\x03\xff\x01\x02\x03" + std::string(1, '\0');
    std::string tga_raw = std::string("\0\0\x02", 3) + std::string(9, '\0') + le_bytes(4000, 2) + le_bytes(4000, 2) +
                          "\x18\x20" + std::string(300, '\x11');
    // 1 x 65535 pixels in three planes, each line claiming 65535 bytes a plane.
    std::string pcx(128, '\0');
    pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[65] = 3;
    pcx.replace(10, 2, le_bytes(65534, 2));
    pcx.replace(66, 2, le_bytes(65535, 2));
    pcx += std::string(20, '\xc1');
    // A 200 x 200 bitmap (its height counting the mask) of 1,300 bytes.
    std::string ico = icon(0, bitmap(200, 400, 32, 0) + std::string(1300, '\0'));
    std::string bmp = "BM" + le_bytes(154, 4) + le_bytes(0, 4) + le_bytes(54, 4) + le_bytes(40, 4) + le_bytes(10000, 4) +
                      le_bytes(10000, 4) + le_bytes(1, 2) + le_bytes(24, 2) + std::string(24, '\0') + std::string(100, '\0');
    // Run-length bitmaps of a kilobyte of codes: runs of 255 pixels cover 158,100 of 169 million.
    auto rle_bmp = [&](std::uint32_t bpp, std::uint32_t compression, const std::string& codes) {
        const std::string palette(4u << bpp, '\x40');
        return "BM" + le_bytes(54 + palette.size() + codes.size(), 4) + le_bytes(0, 4) + le_bytes(54 + palette.size(), 4) +
               le_bytes(40, 4) + le_bytes(13000, 4) + le_bytes(13000, 4) + le_bytes(1, 2) + le_bytes(bpp, 2) +
               le_bytes(compression, 4) + std::string(20, '\0') + palette + codes;
    };
    std::string runs;
    for (int i = 0; i < 620; ++i) runs += "\xff\x07";
    // An arithmetic-coded JPEG of 8 x 8 flat grey whose header says 4200 x 4200: over the blocks
    // that always pass.
    const std::string arithmetic = test::arithmetic_jpeg(4200, 4200);
    // A PNG and a JPEG of 8 x 8 whose headers say 13000 x 13000 and 12000 x 12000 (under the bound).
    std::string png = encode_png(Raster{8, 8, "RGB", 3, std::vector<std::uint8_t>(8 * 8 * 3, 40)});
    png.replace(16, 8, std::string("\0\0\x32\xc8\0\0\x32\xc8", 8));
    std::string jpeg = encode_jpeg(Raster{8, 8, "RGB", 3, std::vector<std::uint8_t>(8 * 8 * 3, 40)});
    jpeg.replace(jpeg.find("\xff\xc0") + 5, 4, std::string("\x2e\xe0\x2e\xe0", 4));
    for (const Case& c : {Case{"rle.tga", tga_rle, "13000x13000"}, Case{"raw.tga", tga_raw, "4000x4000"},
                          Case{"claims.png", png, "13000x13000"}, Case{"claims.jpg", jpeg, "12000x12000"},
                          Case{"short.ppm", "P6\n# cut\n9000 9000\n255\n" + std::string(90, '\x7f'), "9000x9000"},
                          Case{"short.pgm", "P2 300 300 255\n1 2 3 4\n", "300x300"},
                          Case{"stride.pcx", pcx, "1x65535"}, Case{"entry.ico", ico, "200x200"},
                          Case{"short.bmp", bmp, "10000x10000"},
                          Case{"rle8.bmp", rle_bmp(8, 1, runs + std::string("\0\1", 2)), "13000x13000"},
                          Case{"rle4.bmp", rle_bmp(4, 2, runs), "13000x13000"},
                          Case{"arithmetic.jpg", arithmetic, "4200x4200"}}) {
        SCOPED_TRACE(c.name);
        try {
            decode(c.bytes, c.name);
            ADD_FAILURE() << "decoded";
        } catch (const OSError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("bytes of data cannot hold its ") + c.size + " pixels"),
                      std::string::npos)
                << e.what();
        }
    }
    // The same arithmetic-coded data decodes at sizes whose blocks always pass.
    EXPECT_EQ(decode(test::arithmetic_jpeg(8, 8), "flat.jpg").pixels, std::vector<std::uint8_t>(64, 128));
    EXPECT_EQ(decode(test::arithmetic_jpeg(2040, 2040), "grey.jpg").width, 2040);
}

}  // namespace
}  // namespace zanth_tessel::image
