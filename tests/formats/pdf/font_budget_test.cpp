// The document's budget of inflated font programs: once it is spent, a further program is not
// inflated whole only to be refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "formats/pdf/document.hpp"

namespace font_budget_test {
namespace {

using namespace zanth_tessel::formats::pdf;

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// Eight TrueType fonts, each with its own program of 64 MiB of zeros under two Flate layers
// (under a kilobyte each), each showing one letter.
TEST(FontBudgetTest, ProgramsPastTheDocumentsBudgetAreNotInflatedWhole) {
    zt_test::TempDir dir;
    const std::string program = deflated(deflated(std::string(std::size_t{64} << 20, '\0')));
    std::string widths;
    for (int c = 32; c <= 126; ++c) widths += "500 ";
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "", ""};
    std::string content, fonts;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "Bomb" + std::to_string(i);
        const std::size_t first = objects.size() + 1;
        content += "BT /F" + std::to_string(i) + " 24 Tf " + std::to_string(72 + 30 * i) + " 700 Td (" +
                   std::string(1, static_cast<char>('A' + i)) + ") Tj ET\n";
        fonts += "/F" + std::to_string(i) + " " + std::to_string(first) + " 0 R ";
        objects.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /" + name +
                          " /FirstChar 32 /LastChar 126 /Widths [" + widths + "] /FontDescriptor " +
                          std::to_string(first + 1) + " 0 R >>");
        objects.push_back("<< /Type /FontDescriptor /FontName /" + name +
                          " /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                          "/CapHeight 700 /StemV 80 /FontFile2 " + std::to_string(first + 2) + " 0 R >>");
        objects.push_back(zt_test::pdf_stream("/Filter [/FlateDecode /FlateDecode]", program));
    }
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + fonts +
                 ">> >> /Contents 4 0 R >>";
    objects[3] = zt_test::pdf_stream("", content);
    Document doc(dir.write("fonts.pdf", zt_test::pdf_from_objects(objects)));
    const PageContent page = doc.read_page(0);
    std::string text;
    for (const Char& c : page.chars) text += c.text;
    EXPECT_EQ(text, "ABCDEFGH");
    EXPECT_EQ(page.warnings, std::vector<std::string>{"has an embedded font 'Bomb4' whose program would take the "
                                                      "inflated font programs of the document past 268435456 bytes; "
                                                      "its text is drawn in a stand-in font"});
    // Four programs fill the budget; the four after it are inflated by a byte each.
    std::int64_t inflated = 0;
    for (const auto& [number, bytes] : doc.context().font_programs()) inflated += bytes;
    EXPECT_EQ(doc.context().font_programs().size(), 8u);
    EXPECT_LE(inflated, (std::int64_t{256} << 20) + 4);
}

}  // namespace
}  // namespace font_budget_test
