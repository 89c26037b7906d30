// The limits of one page run: form draws, inline pictures and font programs, on every reading
// (characters and paths, the page dictionary, the page picture). Each fixture asks for far more
// work or memory than it holds; the time bounds only catch a hang.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>

#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "formats/pdf/document.hpp"
#include "formats/pdf/page_reader.hpp"
#include "formats/pdf/page_run.hpp"

namespace page_run_test {
namespace {

using namespace zanth_tessel::formats::pdf;

std::string chars_of(const PageContent& page, bool in_figure) {
    std::string text;
    for (const Char& c : page.chars)
        if (c.in_figure == in_figure) text += c.text;
    return text;
}

std::string spans_of(const TextDict& dict) {
    std::string text;
    for (const DictBlock& block : dict.blocks)
        for (const DictLine& line : block.lines)
            for (const DictSpan& span : line.spans) text += span.text;
    return text;
}

bool mentions(const std::vector<std::string>& warnings, const std::string& part) {
    for (const std::string& w : warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Forty levels of forms drawing the next twice ask for 2^40 draws; a page stops drawing forms at
// the budget and keeps its own text. Ten levels (1,023 draws) are read whole.
TEST(PageRunTest, FormDrawsOfAPageAreBounded) {
    zt_test::TempDir dir;
    const std::string deep = dir.write("deep.pdf", zt_test::nested_forms_pdf(40));
    const std::string shallow = dir.write("shallow.pdf", zt_test::nested_forms_pdf(10));
    const auto start = std::chrono::steady_clock::now();
    {
        Document doc(deep);
        const PageContent page = doc.read_page(0);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(chars_of(page, false), "Hello");
        EXPECT_LE(chars_of(page, true).size(), static_cast<size_t>(kMaxFormDrawsPerPage));
        ASSERT_EQ(page.warnings.size(), 1u);
        EXPECT_EQ(page.warnings[0], "draws forms more than 100000 times (the budget of one page); the forms past it "
                                    "are left out");
        EXPECT_TRUE(mentions(doc.read_paths(0).warnings, "draws forms more than"));
    }
    {
        PageReader reader(deep);
        const PageReader::Result read = reader.read_text_dict(0);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(spans_of(read.dict).substr(0, 5), "Hello");
        EXPECT_TRUE(mentions(read.warnings, "draws forms more than 100000 times"));
        EXPECT_FALSE(reader.render_png(0, 36).empty());
    }
    EXPECT_LT(seconds_since(start), 120);
    Document doc(shallow);
    const PageContent page = doc.read_page(0);
    EXPECT_EQ(page.warnings, std::vector<std::string>{});
    EXPECT_EQ(chars_of(page, true), std::string(512, 'x'));
}

std::string flate(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        data.size(), 9),
              Z_OK);
    out.resize(size);
    return out;
}

std::string inline_picture(int width, int height, const std::string& dictionary, const std::string& data) {
    return "q 100 0 0 100 300 300 cm BI /W " + std::to_string(width) + " /H " + std::to_string(height) + " " +
           dictionary + " ID " + data + "\nEI Q\n";
}

// A picture claiming 30000 x 30000 RGB pixels over 1 KB of Flate data: MuPDF would allocate 2.7
// GB before reading a byte. Characters need no picture; the page dictionary decodes inline
// pictures within the pixel bound and the budget's room only. The interpreter finds the text
// after each picture, raw or filtered, decoded or not.
TEST(PageRunTest, InlinePicturesAreMeasuredBeforeDecoding) {
    zt_test::TempDir dir;
    const std::string huge = inline_picture(30000, 30000, "/BPC 8 /CS /RGB /F /Fl", flate(std::string(1024, '\0')));
    const std::string raw = inline_picture(4, 4, "/BPC 8 /CS /G", std::string(16, '\x80'));
    const std::string filtered = inline_picture(8, 8, "/BPC 8 /CS /RGB /F /Fl", flate(std::string(192, '\x40')));
    const std::string mask = inline_picture(16, 2, "/IM true", std::string(4, '\xF0'));
    const std::string path = dir.write(
        "inline.pdf", zt_test::minimal_pdf({zt_test::text_at(72, 720, "Before") + huge + raw + filtered + mask +
                                            zt_test::text_at(72, 690, "After")}));
    const auto start = std::chrono::steady_clock::now();
    Document doc(path);
    const PageContent page = doc.read_page(0);
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(chars_of(page, false), "BeforeAfter");
    EXPECT_EQ(page.warnings, std::vector<std::string>{});

    PageReader reader(path);
    PixelBudget budget(1000, 1000);
    const PageReader::Result read = reader.read_text_dict(0, false, &budget);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(spans_of(read.dict), "BeforeAfter");
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_EQ(read.warnings[0], "holds 1 inline picture over the pixel bound or budget (the first of 30000 x 30000 "
                                "pixels); it is left out");
    int pictures = 0;
    for (const DictBlock& block : read.dict.blocks)
        if (block.type == kBlockImage) {
            ++pictures;
            EXPECT_FALSE(block.image.empty());
            EXPECT_LE(block.width * block.height, 64);
        }
    EXPECT_EQ(pictures, 3);
    // No budget: the pixel bound alone.
    EXPECT_TRUE(mentions(reader.read_text_dict(0).warnings, "30000 x 30000"));
    EXPECT_FALSE(reader.render_png(0, 36).empty());
    EXPECT_LT(seconds_since(start), 120);
}

// A TrueType font whose program inflates to 80 MiB of zeros (80 KB in the file).
std::string font_program_pdf(const zt_test::TempDir& dir) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string packed;
    char out[1 << 16];
    for (int i = 0; i <= 80; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = i < 80 ? static_cast<uInt>(zeros.size()) : 0;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, i < 80 ? Z_NO_FLUSH : Z_FINISH);
            packed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string widths;
    for (int c = 32; c <= 126; ++c) widths += "500 ";
    const std::string content = "BT /F2 24 Tf 72 650 Td (Hello) Tj ET\n";
    return dir.write(
        "font.pdf",
        zt_test::pdf_from_objects(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F2 6 0 R >> >> "
             "/Contents 4 0 R >>",
             zt_test::pdf_stream("", content),
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F2 6 0 R >> >> "
             "/Contents 4 0 R >>",
             "<< /Type /Font /Subtype /TrueType /BaseFont /Bomb /FirstChar 32 /LastChar 126 /Widths [" + widths +
                 "] /FontDescriptor 7 0 R >>",
             "<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
             "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>",
             zt_test::pdf_stream("/Filter /FlateDecode", packed)}));
}

// The program is measured once per document and never loaded; the text stays, in a stand-in
// font, with one warning naming the font.
TEST(PageRunTest, FontProgramsAreBounded) {
    zt_test::TempDir dir;
    const std::string path = font_program_pdf(dir);
    const std::string warning = "has an embedded font 'Bomb' whose program inflates to more than 67108864 bytes; "
                                "its text is drawn in a stand-in font";
    Document doc(path);
    const PageContent first = doc.read_page(0);
    EXPECT_EQ(chars_of(first, false), "Hello");
    EXPECT_EQ(first.warnings, std::vector<std::string>{warning});
    const PageContent second = doc.read_page(1);
    EXPECT_EQ(chars_of(second, false), "Hello");
    EXPECT_EQ(second.warnings, std::vector<std::string>{});

    PageReader reader(path);
    const PageReader::Result read = reader.read_text_dict(0);
    EXPECT_EQ(spans_of(read.dict), "Hello");
    EXPECT_EQ(read.warnings, std::vector<std::string>{warning});
    EXPECT_FALSE(reader.render_png(1, 36).empty());
}

}  // namespace
}  // namespace page_run_test
