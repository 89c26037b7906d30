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
    // An SVG is an image to libmagic but opens with no reader, and the error says why.
    for (const char* markup : {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>\n",
                               "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<!DOCTYPE svg>\n"
                               "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"}) {
        std::string svg = dir.write("a.svg", markup);
        try {
            loader.load(svg);
            ADD_FAILURE();
        } catch (const image::UnidentifiedImageError& e) {
            EXPECT_EQ(e.message(), "cannot identify image file '" + svg +
                                       "': SVG is not a raster picture format the image loader reads");
        }
    }
    // Other XML keeps the reader's own words.
    std::string xml = dir.write("b.svg", "<?xml version=\"1.0\"?><html/>");
    if (loader.is_image_file(xml)) {
        try {
            loader.load(xml);
            ADD_FAILURE();
        } catch (const image::UnidentifiedImageError& e) {
            EXPECT_EQ(e.message(), "cannot identify image file '" + xml + "'");
        }
    }
    // A header announcing too many pixels is refused before anything is decoded.
    std::string png = fs::read_file(kDir + "single.png");
    png.replace(16, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
    EXPECT_THROW(loader.load(dir.write("bomb.png", png)), image::DecompressionBombError);
}

// An animated WebP of `frames` frames of one pixel each on a `side` x `side` canvas: a kilobyte or two
// that decodes to frames x side x side pixels.
std::string sparse_animated_webp(int side, int frames) {
    VipsImage* black = nullptr;
    vips_black(&black, 1, 1, "bands", 3, nullptr);
    void* buf = nullptr;
    size_t len = 0;
    vips_webpsave_buffer(black, &buf, &len, "lossless", TRUE, "strip", TRUE, nullptr);
    g_object_unref(black);
    std::string one(static_cast<const char*>(buf), len);
    g_free(buf);
    std::string vp8l = one.substr(12);  // the image chunk after RIFF, size, WEBP
    auto le = [](std::uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return out;
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return type + le(static_cast<std::uint32_t>(data.size()), 4) + data + (data.size() % 2 ? std::string(1, '\0') : "");
    };
    std::string body = "WEBP" + chunk("VP8X", le(0x02, 4) + le(side - 1, 3) + le(side - 1, 3)) + chunk("ANIM", le(0, 4) + le(0, 2));
    for (int i = 0; i < frames; ++i) body += chunk("ANMF", le(0, 3) + le(0, 3) + le(0, 3) + le(0, 3) + le(100, 3) + le(0, 1) + vp8l);
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

TEST(ImageLoader, FramesOfOneFileHaveAPixelBudget) {
    zt_test::TempDir dir;
    std::string webp = sparse_animated_webp(8000, 6);
    ASSERT_EQ(webp.substr(30, 4), "ANIM");
    ASSERT_LT(webp.size(), 2000u);
    std::string path = dir.write("sparse.webp", webp);
    EXPECT_EQ(image::identify(webp, path).frame_pixels, 6u * 8000 * 8000);
    try {
        ImageLoader().load(path);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "the frames of " + path +
                                             " hold 384000000 pixels, over the budget of 178956970 pixels for one file");
    }
    // The budget is a setting; a single frame is carried as stored and costs nothing.
    ImageLoader tight(100);
    EXPECT_EQ(tight.settings(), Value({{"max_file_pixels", 100}}));
    EXPECT_THROW(tight.load(kDir + "three.gif"), ValueError);
    EXPECT_EQ(tight.load(kDir + "single.png").size(), 1u);
    EXPECT_EQ(ImageLoader(1'000'000).load(kDir + "three.gif").size(), 3u);
    EXPECT_THROW(ImageLoader(0), ValueError);
}

// GLib's messages of every domain reach the logger once the imaging library is set up, never
// standard error raw (GLib-GObject warned there of a GIF screen 0 wide).
TEST(ImageLoader, GLibMessagesGoToTheLogger) {
    const std::string gif = fs::read_file(kDir + "three.gif");  // the imaging library set up by a frame's encoding
    ASSERT_FALSE(image::encode_frames(gif, image::identify(gif, "three.gif")).empty());
    zanth_core::LogCapture logs;
    g_log("GLib-GObject", G_LOG_LEVEL_WARNING, "value \"0\" is invalid for property 'width'");
    g_log("VIPS", G_LOG_LEVEL_WARNING, "a vips warning");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "GLib-GObject: value \"0\" is invalid for property 'width'"));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "libvips: a vips warning"));
}

}  // namespace
}  // namespace zanth_tessel::loader
