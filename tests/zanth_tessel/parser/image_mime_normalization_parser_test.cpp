// The MIME normaliser on real pictures: libmagic detection, libvips re-encoding, Inkscape for EMF.
#include "zanth_tessel/parser/image/image_mime_normalization_parser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/temp_dir.hpp"
#include "formats/image/image_file.hpp"
#include "formats/image/raster.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/model/media.hpp"
#include "zanth_tessel/parser/image.hpp"

namespace zanth_tessel::parser {
namespace {

using zanth_core::LogLevel;

// Binary mode keeps the picture's bytes unchanged. A file that cannot be opened yields an empty
// string, so the failure appears later, in the assertion that uses the picture.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/image/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes a picture of one colour. pixel has to hold exactly `bands` bytes, because it is repeated
// once per pixel: the default 4 by 3 size with RGB gives 12 copies and 36 bytes.
image::Raster raster(const std::string& mode, int bands, std::vector<std::uint8_t> pixel, int w = 4, int h = 3) {
    image::Raster r{w, h, mode, bands, {}};
    for (int i = 0; i < w * h; ++i) r.pixels.insert(r.pixels.end(), pixel.begin(), pixel.end());
    return r;
}

Value image_item(const std::string& content, const std::string& id = "") {
    model::Media media(model::MediaType::IMAGE, content, model::MediaContentType::BASE64);
    Value item = media.to_dict();
    if (!id.empty()) item["media_id"] = id;
    return item;
}

// Passing null leaves the media key out altogether, which is not the same input as an empty list.
Value element(Value media) {
    Value metadata = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2025-01-01 00:00:00"}};
    if (!media.is_null()) metadata["media"] = std::move(media);
    return {{"text", "[image]"}, {"structure", "image"}, {"metadata", metadata}};
}

std::string content_of(const Value& out, std::size_t e = 0, std::size_t m = 0) {
    return out[e]["metadata"]["media"][m]["media_content"].get<std::string>();
}

// The format is read from the decoded bytes, so a picture passes only if it was really re-encoded,
// whatever type is declared next to it.
std::string format_of(const std::string& base64) {
    return image::identify(digest::base64_decode(base64), "x").format;
}

TEST(ImageMIMENormalizationParser, ConvertsOrKeepsEachPictureByItsType) {
    const std::string png = digest::base64_encode(image::encode_png(raster("RGB", 3, {10, 20, 30})));
    const std::string jpeg = digest::base64_encode(image::encode_jpeg(raster("RGB", 3, {10, 20, 30})));
    const std::string cmyk = digest::base64_encode(image::encode_jpeg(raster("CMYK", 4, {10, 20, 30, 40})));
    // The first 200 bytes keep the JPEG signature but not a complete picture, so the type can
    // still be recognised while decoding fails.
    const std::string truncated = digest::base64_encode(digest::base64_decode(jpeg).substr(0, 200));
    const std::string gif = digest::base64_encode(fixture("single.gif"));
    const std::string webp = digest::base64_encode(fixture("single.webp"));
    const std::string svg = digest::base64_encode(fixture("two-squares.svg"));
    const std::string dds = digest::base64_encode(fixture("single.dds"));
    // An unset `supported` leaves the parser on its default set of types to keep. The cases also
    // show two ways of being kept: a picture that needs no conversion retains its text exactly,
    // data URL prefix included, while one whose conversion failed comes back as the bare base64
    // without the prefix. Compare "png data url kept" with "cmyk cannot be png", where PNG has no
    // CMYK colour type to convert to.
    struct Case {
        const char* name;
        std::string target;
        std::optional<std::set<std::string>> supported;
        std::string content;
        std::string expected_format;  // "" : kept as stored
        std::string expected_text;    // when kept: the text written back
        bool warned;
    } cases[] = {
        {"png kept", "image/png", {}, png, "", png, false},
        {"png data url kept", "image/png", {}, "data:image/png;base64," + png, "", "data:image/png;base64," + png, false},
        {"jpeg to png", "image/png", {}, "data:image/jpeg;base64," + jpeg, "PNG", "", false},
        {"cmyk cannot be png", "image/png", {}, "data:image/jpeg;base64," + cmyk, "", cmyk, true},
        {"jpeg target keeps png", "image/jpeg", std::set<std::string>{"image/png"}, png, "", png, false},
        {"jpeg target keeps jpeg", "image/jpeg", std::set<std::string>{"image/png"}, jpeg, "", jpeg, false},
        {"webp to jpeg", "image/jpeg", std::set<std::string>{"image/png"}, webp, "JPEG", "", false},
        {"palette gif cannot be jpeg", "image/jpeg", {}, gif, "", gif, true},
        {"svg is not drawn", "image/png", {}, "data:image/svg+xml;base64," + svg, "", svg, true},
        {"ico to png", "image/png", {}, digest::base64_encode(fixture("single.ico")), "PNG", "", false},
        {"tga to jpeg", "image/jpeg", {}, digest::base64_encode(fixture("single.tga")), "JPEG", "", false},
        {"pcx to png", "image/png", {}, digest::base64_encode(fixture("single.pcx")), "PNG", "", false},
        {"xbm to jpeg", "image/jpeg", {}, digest::base64_encode(fixture("single.xbm")), "JPEG", "", false},
        {"dds is not decoded", "image/png", {}, dds, "", dds, true},
        {"truncated jpeg", "image/png", {}, truncated, "", truncated, true},
        {"empty", "image/png", {}, "", "", "", true},
    };
    for (const auto& c : cases) {
        // A capture per case, so that a warning from an earlier picture cannot satisfy or spoil
        // the checks on this one.
        zanth_core::LogCapture logs;
        ImageMIMENormalizationParser parser(c.target, c.supported);
        Value in = Value::array({element(Value::array({image_item(c.content, "image_1")}))});
        Value out = parser.parse(in);
        std::string text = content_of(out);
        if (c.expected_format.empty()) {
            EXPECT_EQ(text, c.expected_text) << c.name;
        } else {
            EXPECT_EQ(format_of(text), c.expected_format) << c.name;
        }
        EXPECT_EQ(out[0]["metadata"]["media"][0]["media_id"], "image_1") << c.name;
        // Kept pictures look alike in the output, so the warning is what separates a failed
        // conversion from one that was not needed. The check is an equality, so an unexpected
        // warning fails the test too.
        EXPECT_EQ(logs.contains(LogLevel::warning, "Failed to normalize image with id image_1"), c.warned) << c.name;
        // DDS reads as octet-stream, which may be a metafile: only such data is tried as one.
        if (c.content != dds) {
            EXPECT_FALSE(logs.contains(LogLevel::debug, "Trying to convert EMF")) << c.name;
        }
    }
}

TEST(ImageMIMENormalizationParser, TransparentPicturesAreFlattenedOnWhite) {
    // Each pixel is black with alpha 0. Dropping the alpha channel would leave 0 in the result,
    // whereas blending onto white gives 255, so the two outcomes cannot be confused.
    image::Raster clear = raster("RGBA", 4, {0, 0, 0, 0});
    std::string png = digest::base64_encode(image::encode_png(clear));
    // The empty set matters: with "image/png" listed as supported, a JPEG target would keep this
    // picture as it is and nothing would be flattened.
    ImageMIMENormalizationParser parser("image/jpeg", std::set<std::string>{});
    Value out = parser.parse(Value::array({element(Value::array({image_item(png)}))}));
    image::Raster result = image::decode(digest::base64_decode(content_of(out)), "x");
    ASSERT_EQ(result.mode, "RGB");
    // JPEG is lossy, so values slightly below 255 are accepted.
    for (auto v : result.pixels) EXPECT_GE(v, 250);
}

TEST(ImageMIMENormalizationParser, EmfGoesThroughInkscape) {
    const std::string emf = digest::base64_encode(fixture("two-squares.emf"));
    // Both targets are tried, since a metafile has to end up in the requested format and not just
    // in PNG. The missing warning shows that the result did not come from the fallback that keeps
    // the bytes.
    for (const char* target : {"image/png", "image/jpeg"}) {
        zanth_core::LogCapture logs;
        ImageMIMENormalizationParser parser(target);
        Value out = parser.parse(Value::array({element(Value::array({image_item(emf, "image_emf")}))}));
        EXPECT_EQ(format_of(content_of(out)), std::string(target) == "image/png" ? "PNG" : "JPEG");
        EXPECT_FALSE(logs.contains(LogLevel::warning, "Failed to normalize"));
    }
}

TEST(ImageMIMENormalizationParser, InkscapeRunsOnlyForMetafiles) {
    zt_test::TempDir tmp;
    std::filesystem::create_directory(tmp.path() / "bin");
    // A stand-in that leaves a mark when it is run.
    std::string mark = tmp.file("ran");
    // The script calls touch by its full path, because the PATH set below holds nothing but this
    // bin directory. It then exits with 1, so even a metafile that reaches it is not converted.
    std::string fake = tmp.write("bin/inkscape", "#!/bin/sh\n/usr/bin/touch '" + mark + "'\nexit 1\n");
    ::chmod(fake.c_str(), 0755);
    zanth_tessel::EnvironmentScope path({{"PATH", (tmp.path() / "bin").string()}});

    // The length is given explicitly because the data begins with a zero byte, at which a plain C
    // string would end. 24 covers the 3 escaped bytes and the 21 characters after them.
    const std::string noise = digest::base64_encode(std::string("\x00\x13\x37 not a picture at all", 24));
    zanth_core::LogCapture logs;
    ImageMIMENormalizationParser parser;
    Value out = parser.parse(Value::array({element(Value::array({image_item(noise, "image_x")}))}));
    EXPECT_EQ(content_of(out), noise);
    // The info line below reports a failed metafile conversion, but the absent mark proves that
    // the data was turned down before the program was started.
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_TRUE(logs.contains(LogLevel::info, "Failed to convert EMF to PNG using Inkscape: "));
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to normalize image with id image_x"));

    // A real metafile reaches the program; here it fails, so the bytes stay.
    const std::string emf = digest::base64_encode(fixture("two-squares.emf"));
    out = parser.parse(Value::array({element(Value::array({image_item(emf, "image_emf")}))}));
    EXPECT_EQ(content_of(out), emf);
    EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(ImageMIMENormalizationParser, InkscapeAbsent) {
    zt_test::TempDir tmp;
    // The search path is an empty directory, so the program cannot be found. That is logged as the
    // reason and the picture is kept; no exception leaves parse.
    zanth_tessel::EnvironmentScope path({{"PATH", tmp.str()}});
    const std::string emf = digest::base64_encode(fixture("two-squares.emf"));
    zanth_core::LogCapture logs;
    Value out = ImageMIMENormalizationParser().parse(Value::array({element(Value::array({image_item(emf, "e")}))}));
    EXPECT_EQ(content_of(out), emf);
    EXPECT_TRUE(logs.contains(LogLevel::info, "Failed to convert EMF to PNG using Inkscape: program not found"));
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to normalize image with id e"));
}

TEST(ImageMIMENormalizationParser, EachDistinctContentIsConvertedOnce) {
    const std::string jpeg = digest::base64_encode(image::encode_jpeg(raster("RGB", 3, {10, 20, 30})));
    Value audio = {{"media_type", "audio"}, {"media_content", "abc"}, {"media_content_type", "base64"}};
    Value url = {{"media_type", "image"}, {"media_content", "http://x/a.png"}, {"media_content_type", "url"}};
    // The same JPEG appears three times, twice as identical text and once behind a data URL
    // prefix. The audio item and the image given by URL must come through untouched, and the last
    // element has no media at all.
    Value in = Value::array({
        element(Value::array({image_item(jpeg, "first"), audio, url})),
        element(Value::array({image_item(jpeg, "second"), image_item("data:image/jpeg;base64," + jpeg, "third")})),
        element(nullptr),
    });
    zanth_core::LogCapture logs;
    Value out = ImageMIMENormalizationParser().parse(in);
    // The second picture receives the result already worked out for the first, even though it sits
    // in another element.
    EXPECT_EQ(content_of(out, 0, 0), content_of(out, 1, 0));
    EXPECT_EQ(format_of(content_of(out, 1, 1)), "PNG");
    EXPECT_EQ(out[0]["metadata"]["media"][1], audio);
    EXPECT_EQ(out[0]["metadata"]["media"][2], url);
    // The output gains an empty media list where the input had no key.
    EXPECT_EQ(out[2]["metadata"]["media"], Value::array());
    int detections = 0;
    // rfind with position 0 can match only at the start of the message, so it serves as a prefix
    // test. Other lines that mention an image id further on, such as the warnings, are not
    // counted.
    for (const auto& r : logs.records())
        if (r.message.rfind("Image with id ", 0) == 0) ++detections;
    EXPECT_EQ(detections, 2);  // "first" and "third": the data URL is another content text
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Image with id first has mime type image/jpeg"));
    EXPECT_FALSE(logs.contains(LogLevel::debug, "Image with id second"));
    EXPECT_EQ(in[2]["metadata"].count("media"), 0u);  // the input is not changed
}

TEST(ImageMIMENormalizationParser, BadInputFailsTheCall) {
    // The inner handler checks the message and then rethrows, so that the outer macro can still
    // verify the type. The target is checked on construction, before any picture is seen.
    EXPECT_THROW(
        {
            try {
                ImageMIMENormalizationParser("image/gif");
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "target_mime_type 'image/gif' is not supported. Supported target MIME types "
                                       "are: {'image/jpeg', 'image/png'}");
                throw;
            }
        },
        ValueError);
    // Each of these items lacks one key. Such gaps in the structure raise an error, unlike a
    // picture that cannot be converted, which is logged and kept.
    Value no_type = {{"media_content", "abc"}, {"media_content_type", "base64"}};
    Value no_content_type = {{"media_type", "image"}, {"media_content", "abc"}};
    Value no_id = {{"media_type", "image"}, {"media_content", "iVBORw0KGgo="}, {"media_content_type", "base64"}};
    ImageMIMENormalizationParser parser;
    EXPECT_THROW(parser.parse(Value::array({element(Value::array({no_type}))})), KeyError);
    EXPECT_THROW(parser.parse(Value::array({element(Value::array({no_content_type}))})), KeyError);
    EXPECT_THROW(parser.parse(Value::array({element(Value::array({no_id}))})), KeyError);
    // Without its padding the text is 11 characters long, not a multiple of four. Base64 that
    // cannot be decoded fails the call, whereas decodable bytes that are not a picture lead to
    // just a warning.
    EXPECT_THROW(parser.parse(Value::array({element(Value::array({image_item("iVBORw0KGgo")}))})), ValueError);
    EXPECT_EQ(parser.parse(Value::array()), Value::array());
}

}  // namespace
}  // namespace zanth_tessel::parser
