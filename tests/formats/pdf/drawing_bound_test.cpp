// What drawing a page picture costs beyond its operators: groups composed and pattern cells
// repeated, counted by the area the picture really composes or fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "formats/pdf/context.hpp"
#include "formats/pdf/page_reader.hpp"
#include "formats/pdf/plain_png.hpp"

namespace drawing_bound_test {
namespace {

using namespace zanth_tessel::formats::pdf;

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string page(const std::string& resources) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents 4 0 R >>";
}

struct Picture {
    zanth_tessel::image::Raster raster;
    std::vector<std::string> warnings;

    // Whether the pixel at (x, y) points from the top-left corner (at 72 dpi) is white.
    bool white_at(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * raster.width + x) * raster.bands;
        return raster.pixels[at] == 255 && raster.pixels[at + 1] == 255 && raster.pixels[at + 2] == 255;
    }
};

Picture draw(const std::string& path) {
    PageReader reader(path);
    Picture picture;
    const std::string png = reader.render_png(0, 72, &picture.warnings);
    Context context;
    auto raster = decode_plain_png(context, png);
    EXPECT_TRUE(raster.has_value());
    if (raster) picture.raster = std::move(*raster);
    EXPECT_EQ(picture.raster.mode, "RGB");
    return picture;
}

// Forty radial shadings, each clipped to a 20 x 20 pt square under a blend mode: each is a group
// around a page-sized shading, but composes only its square. Every square is drawn.
TEST(DrawingBoundTest, ClippedBlendedShadingsAreChargedTheirClip) {
    zt_test::TempDir dir;
    std::string content = "BT /F1 12 Tf 72 760 Td (Blended) Tj ET\n";
    for (int i = 0; i < 40; ++i)
        content += "q /G gs 1 0 0 1 " + std::to_string(40 + (i % 8) * 60) + " " + std::to_string(600 - (i / 8) * 60) +
                   " cm 0 0 20 20 re W n /S sh Q\n";
    const std::string shading =
        "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [10 10 0 10 10 14] /Extend [true true] /Function "
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
    const std::string path = dir.write(
        "blended.pdf",
        zt_test::pdf_from_objects({kCatalog, kPages,
                                   page("<< /Font << /F1 5 0 R >> /ExtGState << /G << /BM /Multiply >> >> "
                                        "/Shading << /S 6 0 R >> >>"),
                                   zt_test::pdf_stream("", content), kHelvetica, shading}));
    const Picture picture = draw(path);
    EXPECT_EQ(picture.warnings, std::vector<std::string>{});
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const int x = 40 + (i % 8) * 60, y = 792 - (600 - (i / 8) * 60);  // the square's lower-left corner
        EXPECT_FALSE(picture.white_at(x + 10, y - 10));                   // its middle
        EXPECT_TRUE(picture.white_at(x + 30, y - 10));                    // beside it
    }
}

// Seventy page-sized blended fills compose seventy pictures of the page, whatever its
// resolution: past sixty-three (each a little over the page) the rest are left out.
TEST(DrawingBoundTest, CompositionsAreCountedInDevicePixels) {
    zt_test::TempDir dir;
    std::string content;
    for (int i = 0; i < 70; ++i) content += "q /G gs 0.9 0.9 1 rg 0 0 612 792 re f Q\n";
    const std::string path = dir.write(
        "pages.pdf", zt_test::pdf_from_objects({kCatalog, kPages,
                                                page("<< /ExtGState << /G << /BM /Multiply >> >> >>"),
                                                zt_test::pdf_stream("", content)}));
    for (const double dpi : {36.0, 72.0}) {
        SCOPED_TRACE(dpi);
        PageReader reader(path);
        std::vector<std::string> warnings;
        EXPECT_FALSE(reader.render_png(0, dpi, &warnings).empty());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("; 7 past them are left out"), std::string::npos) << warnings[0];
    }
}

// A pattern whose cell is a tenth of a point repeats 48 million times over the page: it is left
// out with a warning. A pattern of 10 pt cells on the same page is drawn, and so is what follows.
TEST(DrawingBoundTest, PatternCellsRepeatedPastTheBoundAreLeftOut) {
    zt_test::TempDir dir;
    auto pattern = [](const std::string& cell) {
        return zt_test::pdf_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " + cell + " " + cell +
                                       "] /XStep " + cell + " /YStep " + cell + " /Resources << >>",
                                   "0 0 1 rg 0 0 " + cell + " " + cell + " re f");
    };
    const std::string content = "BT /F1 12 Tf 72 760 Td (Pattern) Tj ET\n"
                                "/Pattern cs /Big scn 100 100 200 200 re f\n"
                                "/Pattern cs /Tiny scn 0 0 612 792 re f\n"
                                "1 0 0 rg 400 50 50 50 re f\n";
    const std::string path = dir.write(
        "tiles.pdf",
        zt_test::pdf_from_objects({kCatalog, kPages,
                                   page("<< /Font << /F1 5 0 R >> /Pattern << /Big 6 0 R /Tiny 7 0 R >> >>"),
                                   zt_test::pdf_stream("", content), kHelvetica, pattern("10"), pattern("0.1")}));
    const Picture picture = draw(path);
    EXPECT_EQ(picture.warnings,
              std::vector<std::string>{"repeats tiling pattern cells over more than 7755264 pixels in its picture; "
                                       "1 pattern past them is left out"});
    EXPECT_FALSE(picture.white_at(200, 792 - 200));  // inside the big cells' square
    EXPECT_TRUE(picture.white_at(500, 100));         // where only the tiny cells would be
    EXPECT_FALSE(picture.white_at(425, 792 - 75));   // drawn after them
}

}  // namespace
}  // namespace drawing_bound_test
