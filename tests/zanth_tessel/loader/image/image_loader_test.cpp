#include "zanth_tessel/loader/image/image_loader.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <fstream>

#include "common/temp_dir.hpp"
#include "formats/image/image_errors.hpp"
#include "formats/image/image_file.hpp"
#include "formats/mime/mime.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "zanth_tessel/loader/image.hpp"

namespace zanth_tessel::loader {
namespace {

const std::string kDir = std::string(ZT_FIXTURES_DIR) + "/image/";

Value goldens() { return Value::parse(fs::read_file(kDir + "goldens.json")); }

// The RGBA pixels of encoded picture bytes, as the reference's convert("RGBA").tobytes() digest.
std::string rgba_digest(const std::string& bytes) {
    VipsImage* in = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!in) return "undecodable";
    VipsImage *srgb = nullptr, *rgba = nullptr, *cast = nullptr;
    vips_colourspace(in, &srgb, VIPS_INTERPRETATION_sRGB, nullptr);
    if (vips_image_hasalpha(srgb)) {
        rgba = srgb;
        g_object_ref(rgba);
    } else {
        vips_bandjoin_const1(srgb, &rgba, 255.0, nullptr);
    }
    vips_cast_uchar(rgba, &cast, nullptr);
    size_t len = 0;
    void* mem = vips_image_write_to_memory(cast, &len);
    std::string digest = digest::sha256_hex(std::string_view(static_cast<const char*>(mem), len));
    g_free(mem);
    for (VipsImage* im : {in, srgb, rgba, cast}) g_object_unref(im);
    return digest;
}

// Every committed picture: what opens, the frame count, the re-encoded frames' format, size and
// (for lossless formats) pixels, as the reference gives them.
TEST(ImageLoader, MatchesTheReferenceGoldens) {
    ImageLoader loader;
    const Value all = goldens();
    for (const auto& [name, golden] : all.items()) {
        SCOPED_TRACE(name);
        std::string path = kDir + name;
        std::string bytes = fs::read_file(path);
        image::ImageHeader header = image::identify(bytes, path);
        EXPECT_EQ(header.format, golden["format"]);
        EXPECT_EQ(header.n_frames, golden["n_frames"].get<int>());
        if (mime::from_file(path).rfind("image/", 0) != 0) {
            // Readable, but libmagic does not call it an image (DDS, XBM): the loader refuses it.
            EXPECT_THROW(loader.load(path), ValueError);
            continue;
        }
        Value elements = loader.load(path);
        ASSERT_EQ(elements.size(), golden["frames"].size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const Value& meta = elements[i]["metadata"];
            const Value& media = meta["media"][0];
            EXPECT_EQ(elements[i]["structure"], "image");
            EXPECT_EQ(elements[i]["text"], "[" + media["media_id"].get<std::string>() + "]");
            EXPECT_EQ(meta["source"], name);
            EXPECT_EQ(meta["source_type"], "image");
            EXPECT_EQ(meta["loaded_datetime"], elements[0]["metadata"]["loaded_datetime"]);
            EXPECT_EQ(media["media_type"], "image");
            EXPECT_EQ(media["media_content_type"], "base64");
            std::string picture = digest::base64_decode(media["media_content"].get<std::string>());
            if (elements.size() == 1) {
                EXPECT_EQ(picture, bytes) << "a single frame is carried as stored";
                continue;
            }
            image::ImageHeader frame = image::identify(picture, "frame");
            std::string expected_format = header.format == "MPO" ? "JPEG" : header.format;
            EXPECT_EQ(frame.format, expected_format);
            EXPECT_EQ(frame.n_frames, 1);
            EXPECT_EQ(frame.width, golden["frames"][i]["size"][0].get<std::uint64_t>());
            EXPECT_EQ(frame.height, golden["frames"][i]["size"][1].get<std::uint64_t>());
            if (header.format == "TIFF" || header.format == "PNG") {
                EXPECT_EQ(rgba_digest(picture), golden["frames"][i]["rgba_sha256"]) << "frame " << i;
            }
        }
    }
}

TEST(ImageLoader, RefusesWhatIsNoImage) {
    zt_test::TempDir dir;
    ImageLoader loader;
    try {
        loader.load(dir.file("missing.png"));
        ADD_FAILURE();
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(e.message(), "File " + dir.file("missing.png") + " does not exist.");
    }
    for (const std::string& path : {kDir + "notes.png", dir.str()}) {
        try {
            loader.load(path);
            ADD_FAILURE() << path;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "File is not a valid image file.");
        }
    }
    zanth_core::LogCapture logs;
    EXPECT_FALSE(loader.is_image_file(dir.file("missing.png")));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::error, "Error checking if file is a valid image file: "));
    // A picture under a wrong name loads; the name plays no part.
    std::string renamed = dir.write("picture.txt", fs::read_file(kDir + "single.png"));
    EXPECT_TRUE(loader.is_image_file(renamed));
    EXPECT_EQ(loader.load(renamed, Value::parse(R"([{"text":"x"}])"), {{"original_source", "orig.png"}})[0]["metadata"]["source"],
              "orig.png");
}

// Broken and hostile bytes raise a clear error, never a crash.
TEST(ImageLoader, BadBytes) {
    zt_test::TempDir dir;
    ImageLoader loader;
    for (const char* name : {"three.gif", "three.png", "three.webp", "three.tiff", "two.mpo"}) {
        std::string bytes = fs::read_file(kDir + name);
        for (std::size_t cut : {bytes.size() / 3, bytes.size() * 2 / 3, bytes.size() - 3}) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            std::string path = dir.write(std::string("cut-") + name, bytes.substr(0, cut));
            try {
                Value elements = loader.load(path);
                EXPECT_GE(elements.size(), 1u);
            } catch (const Exception& e) {
                EXPECT_NE(std::string(e.what()), "");
            }
        }
    }
    // An SVG is an image to libmagic but opens with no reader.
    std::string svg = dir.write("a.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>\n");
    try {
        loader.load(svg);
        ADD_FAILURE();
    } catch (const image::UnidentifiedImageError& e) {
        EXPECT_EQ(e.message(), "cannot identify image file '" + svg + "'");
    }
    // A header announcing too many pixels is refused before anything is decoded.
    std::string png = fs::read_file(kDir + "single.png");
    png.replace(16, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
    EXPECT_THROW(loader.load(dir.write("bomb.png", png)), image::DecompressionBombError);
}

}  // namespace
}  // namespace zanth_tessel::loader
