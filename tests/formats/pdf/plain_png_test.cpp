/*
 * Checks the plain PNG and JPEG codecs of the PDF code against the general image library, using
 * generated rasters. PNG is tested in both directions, with one side writing and the other
 * reading, so an error shared by a single encoder and decoder cannot hide. Input outside the plain
 * grey and RGB cases must come back as an empty optional.
 */
#include <gtest/gtest.h>

#include "formats/image/raster.hpp"
#include "formats/pdf/plain_png.hpp"

namespace {

using namespace zanth_tessel;

// The caller must pass the band count that belongs to the mode, as nothing here checks the pair.
image::Raster pattern(const std::string& mode, int bands, int w, int h) {
    image::Raster r{w, h, mode, bands, {}};
    // The cast keeps the low eight bits, so i = 7 gives 259 + 1 = 260, stored as 4. Without the i
    // / 7 term the bytes would repeat every 256 samples.
    for (int i = 0; i < w * h * bands; ++i) r.pixels.push_back(static_cast<std::uint8_t>(i * 37 + i / 7));
    return r;
}

TEST(PlainPngTest, GreyAndRgbRoundTripThroughBothCodecs) {
    formats::pdf::Context context;
    for (const auto& [mode, bands] : {std::pair<std::string, int>{"L", 1}, {"RGB", 3}}) {
        SCOPED_TRACE(mode);
        const image::Raster source = pattern(mode, bands, 7, 5);
        const std::optional<std::string> ours = formats::pdf::encode_plain_png(source);
        // Stops the test here on an empty result, since the next line dereferences it.
        ASSERT_TRUE(ours.has_value());
        const image::Raster by_library = image::decode(*ours, "ours.png");
        EXPECT_EQ(by_library.mode, mode);
        EXPECT_EQ(by_library.pixels, source.pixels);
        // The opposite direction: the library writes the file and the plain decoder reads it.
        const std::optional<image::Raster> back = formats::pdf::decode_plain_png(context, image::encode_png(source));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->mode, mode);
        EXPECT_EQ(back->width, 7);
        EXPECT_EQ(back->pixels, source.pixels);
    }
}

TEST(PlainPngTest, ReadsWhatMuPDFWritesForAPicture) {
    formats::pdf::Context context;
    // A 1 x 1 grey PNG with a pHYs chunk, as MuPDF writes a page's image mask.
    const std::string hex = "89504e470d0a1a0a0000000d49484452000000010000000108000000003a7e9b55000000097048597300000e"
                            "c400000ec401952b0e1b0000000a49444154789c63f80f0001010100b138f6140000000049454e44ae426082";
    std::string png;
    // Each pair of hex digits becomes one byte, so "89" is parsed as 137 and stored as a single
    // char.
    for (size_t i = 0; i < hex.size(); i += 2) png += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    const std::optional<image::Raster> pixel = formats::pdf::decode_plain_png(context, png);
    ASSERT_TRUE(pixel.has_value());
    EXPECT_EQ(pixel->mode, "L");
    EXPECT_EQ(pixel->pixels, std::vector<std::uint8_t>{255});
}

TEST(PlainPngTest, OtherPicturesAreLeftToThePictureLibrary) {
    formats::pdf::Context context;
    const image::Raster rgba = pattern("RGBA", 4, 3, 3);
    EXPECT_FALSE(formats::pdf::encode_plain_png(rgba).has_value());
    EXPECT_FALSE(formats::pdf::encode_plain_png(pattern("LA", 2, 3, 3)).has_value());
    EXPECT_FALSE(formats::pdf::decode_plain_png(context, image::encode_png(rgba)).has_value());
    const std::string png = image::encode_png(pattern("RGB", 3, 40, 40));
    // Half a file lacks its closing chunk, and must yield no raster rather than a partly filled
    // one.
    EXPECT_FALSE(formats::pdf::decode_plain_png(context, png.substr(0, png.size() / 2)).has_value());  // cut short
    EXPECT_FALSE(formats::pdf::decode_plain_png(context, image::encode_jpeg(pattern("RGB", 3, 8, 8))).has_value());
    EXPECT_FALSE(formats::pdf::decode_plain_png(context, "").has_value());
}

// Grey and colour JPEGs come out of MuPDF's reader as the picture library reads them (both on
// the system's libjpeg); CMYK ones, and anything that is not a JPEG, are left to the library.
TEST(PlainPngTest, GreyAndColourJpegsDecodeAsThePictureLibraryDecodesThem) {
    formats::pdf::Context context;
    for (const auto& [mode, bands] : {std::pair<std::string, int>{"L", 1}, {"RGB", 3}}) {
        SCOPED_TRACE(mode);
        // Neither 37 nor 23 is a multiple of JPEG's 8-pixel block, so the edge blocks are only
        // partly used.
        const std::string jpeg = image::encode_jpeg(pattern(mode, bands, 37, 23));
        const std::optional<image::Raster> ours = formats::pdf::decode_plain_jpeg(context, jpeg);
        ASSERT_TRUE(ours.has_value());
        // JPEG is lossy, so the reference is the library's decoding of the same bytes, not the
        // generated pattern.
        const image::Raster library = image::decode(jpeg, "picture.jpg");
        EXPECT_EQ(ours->mode, library.mode);
        EXPECT_EQ(ours->width, 37);
        EXPECT_EQ(ours->height, 23);
        EXPECT_EQ(ours->pixels, library.pixels);
    }
    EXPECT_FALSE(formats::pdf::decode_plain_jpeg(context, image::encode_jpeg(pattern("CMYK", 4, 8, 8))).has_value());
    EXPECT_FALSE(formats::pdf::decode_plain_jpeg(context, image::encode_png(pattern("RGB", 3, 8, 8))).has_value());
    // These bytes open a JPEG, but no image follows them.
    EXPECT_FALSE(formats::pdf::decode_plain_jpeg(context, "\xFF\xD8\xFF").has_value());
}

}  // namespace
