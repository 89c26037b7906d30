// The limits of one page run: form draws, inline pictures and font programs, on every reading
// (characters and paths, the page dictionary, the page picture). Each fixture asks for far more
// work or memory than it holds; the time bounds only catch a hang.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <tuple>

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

const std::string kPageBudgetWarning =
    "asks for more than 2097152 drawing operations (the budget of one page); past them only its text is read";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Forty levels of forms drawing the next twice ask for 2^40 draws; a page stops drawing at its
// budget of operations and keeps its own text. Ten levels (1,023 draws) are read whole.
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
        EXPECT_LE(chars_of(page, true).size() * kRunOperations, static_cast<size_t>(kPageOperations));
        ASSERT_EQ(page.warnings.size(), 1u);
        EXPECT_EQ(page.warnings[0], kPageBudgetWarning);
        EXPECT_TRUE(mentions(doc.read_paths(0).warnings, "drawing operations"));
    }
    {
        PageReader reader(deep);
        const PageReader::Result read = reader.read_text_dict(0);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(spans_of(read.dict).substr(0, 5), "Hello");
        EXPECT_TRUE(mentions(read.warnings, kPageBudgetWarning));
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

int picture_blocks(const TextDict& dict) {
    int pictures = 0;
    for (const DictBlock& block : dict.blocks) pictures += block.type == kBlockImage;
    return pictures;
}

// The placeholder of a picture left undecoded is freed once drawn; a later picture that MuPDF
// allocates at the same address (at once, without a sanitizer's quarantine) is still drawn.
TEST(PageRunTest, PicturesAfterAnUndecodedOneAreKept) {
    zt_test::TempDir dir;
    const std::string path = dir.write(
        "after.pdf", zt_test::minimal_pdf({inline_picture(20000, 20000, "/BPC 8 /CS /RGB /F /Fl",
                                                          flate(std::string(1024, '\0'))) +
                                           inline_picture(2, 2, "/BPC 8 /CS /G", std::string(4, '\x80')) +
                                           inline_picture(3, 1, "/BPC 8 /CS /G", std::string(3, '\x40'))}));
    PageReader reader(path);
    const PageReader::Result read = reader.read_text_dict(0);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(picture_blocks(read.dict), 2);
    EXPECT_TRUE(mentions(read.warnings, "20000 x 20000"));
}

// A picture left undecoded is read past as raw bytes: its data are never inflated, so damage in
// them draws no word from MuPDF's decoder. With /L its length is skipped; without, the
// interpreter finds its EI.
TEST(PageRunTest, UndecodedInlinePicturesAreNotInflated) {
    zt_test::TempDir dir;
    std::string damaged = flate(std::string(4096, '\0')).substr(0, 2) + std::string(64, '\xFF');
    for (const std::string& length : {std::string(), "/L " + std::to_string(damaged.size())}) {
        SCOPED_TRACE(length);
        const std::string path = dir.write(
            "damaged.pdf", zt_test::minimal_pdf({zt_test::text_at(72, 720, "Before") +
                                                 inline_picture(30000, 30000, "/BPC 8 /CS /RGB /F /Fl " + length,
                                                                damaged) +
                                                 zt_test::text_at(72, 690, "After")}));
        Document doc(path);
        const PageContent page = doc.read_page(0);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(chars_of(page, false), "BeforeAfter");
        EXPECT_EQ(doc.context().first_message(), "");
    }
}

// Objects `first` + k: the forms of `levels` doublings over a leaf form drawing `leaf`.
std::vector<std::string> doubled_forms(int first, int levels, const std::string& leaf) {
    std::vector<std::string> forms;
    for (int k = 0; k <= levels; ++k) {
        const bool last = k == levels;
        const std::string resources =
            last ? "<< /Font << /F1 3 0 R >> >>" : "<< /XObject << /N " + std::to_string(first + 1 + k) + " 0 R >> >>";
        forms.push_back(zt_test::pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources,
                                            last ? leaf : "/N Do /N Do"));
    }
    return forms;
}

// `pages` pages that write "Hello" and then draw `content` with the resources and objects
// given (objects from 4 + 2 * pages on).
std::string hostile_pdf(int pages, const std::string& content, const std::string& resources,
                        const std::vector<std::string>& more) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(4 + 2 * i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> " +
                          resources + " >> /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back(zt_test::pdf_stream("", zt_test::text_at(72, 720, "Hello") + content));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    objects.insert(objects.end(), more.begin(), more.end());
    return zt_test::pdf_from_objects(objects);
}

// A form drawing an inline picture, drawn 16 times: the pictures a page decodes share the room
// it has, so no more than fit are decoded (a form drawn 2^17 times would decode its picture as
// often).
TEST(PageRunTest, InlinePicturesOfAPageShareItsRoom) {
    zt_test::TempDir dir;
    const std::string picture = "q 10 0 0 10 0 0 cm BI /W 1000 /H 500 /BPC 8 /CS /G /F /Fl ID " +
                                flate(std::string(500000, '\x7F')) + "\nEI Q";
    const std::string path =
        dir.write("repeated.pdf", hostile_pdf(1, "/N Do\n", "/XObject << /N 6 0 R >>", doubled_forms(6, 4, picture)));
    PageReader reader(path);
    PixelBudget budget(1'000'000, 1'000'000);
    const PageReader::Result read = reader.read_text_dict(0, false, &budget);
    EXPECT_EQ(spans_of(read.dict), "Hello");
    EXPECT_EQ(picture_blocks(read.dict), 2);
    EXPECT_TRUE(mentions(read.warnings, "holds 14 inline pictures over the pixel bound or budget (the first of 1000 x "
                                        "500 pixels)"));
}

// Graphics state k sets a luminosity soft mask whose group fills twice under state k + 1: every
// fill runs its mask's group, 2^levels fills in all, without a form drawn.
std::string soft_masks_pdf(int levels) {
    // Objects from 6: state k is 6 + 2k, its group 7 + 2k.
    std::vector<std::string> more;
    for (int k = 0; k < levels; ++k) {
        const int group = 7 + 2 * k;
        more.push_back("<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G " + std::to_string(group) +
                       " 0 R >> >>");
        const std::string next = k + 1 < levels ? "/GS " + std::to_string(8 + 2 * k) + " 0 R" : "";
        const std::string body = k + 1 < levels ? "/GS gs 0 0 10 10 re f 0 0 10 10 re f" : "0 0 10 10 re f";
        more.push_back(zt_test::pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S "
                                           "/Transparency /CS /DeviceGray >> /Resources << /ExtGState << " +
                                               next + " >> >>",
                                           body));
    }
    return hostile_pdf(1, "/GS gs 0 0 100 100 re f\n", "/ExtGState << /GS 6 0 R >>", more);
}

// The work of a page is bounded in operations, however it is asked for (nested soft masks, a
// form drawn 2^17 times); the pages of a file share a budget too, past which each page still
// reads its own text. The time bound only catches a hang.
TEST(PageRunTest, WorkOfAPageAndAFileIsBounded) {
    zt_test::TempDir dir;
    std::string empty_pairs;
    for (int i = 0; i < 5000; ++i) empty_pairs += "q Q ";
    // A /Length that claims a gigabyte widens the page's budget by no more than the file holds.
    std::vector<std::string> lying = doubled_forms(6, 17, empty_pairs);
    const std::string length = "/Length " + std::to_string(empty_pairs.size());
    lying.back().replace(lying.back().find(length), length.size(), "/Length 999999999");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"masks.pdf", soft_masks_pdf(30)},
        {"doubled.pdf", hostile_pdf(1, "/N Do\n", "/XObject << /N 6 0 R >>", doubled_forms(6, 17, empty_pairs))},
        {"lying.pdf", hostile_pdf(1, "/N Do\n", "/XObject << /N 6 0 R >>", lying)},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.write(name, data);
        Document doc(path);
        const PageContent page = doc.read_page(0);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(chars_of(page, false), "Hello");
        EXPECT_EQ(page.warnings, std::vector<std::string>{kPageBudgetWarning});
    }
    // The page dictionary and the page picture count alike; the picture composes the masks its
    // display list still holds within sixteen pictures of its size open at once (306 x 396 pixels
    // at 36 dpi).
    PageReader reader(dir.file("masks.pdf"));
    const PageReader::Result read = reader.read_text_dict(0);
    EXPECT_EQ(spans_of(read.dict), "Hello");
    EXPECT_TRUE(mentions(read.warnings, kPageBudgetWarning));
    std::vector<std::string> drawn;
    EXPECT_FALSE(reader.render_png(0, 36, &drawn).empty());
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0], kPageBudgetWarning);
    EXPECT_TRUE(mentions(drawn, "composes more than 7755264 pixels of transparency groups and soft masks in its picture "
                                "(or 1938816 at once)"));
    // Six page-sized masks and groups are composed whole.
    PageReader few(dir.write("few-masks.pdf", soft_masks_pdf(2)));
    EXPECT_FALSE(few.render_png(0, 72, &drawn).empty());
    EXPECT_EQ(drawn, std::vector<std::string>{});
    // Fifty pages sharing one such form: once the file's budget is spent, each page has a share.
    const std::string shared =
        dir.write("shared.pdf", hostile_pdf(50, "/N Do\n", "/XObject << /N 104 0 R >>", doubled_forms(104, 17, empty_pairs)));
    Document doc(shared);
    ASSERT_EQ(doc.page_count(), 50);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const PageContent page = doc.read_page(i);
        EXPECT_EQ(chars_of(page, false), "Hello");
        ASSERT_EQ(page.warnings.size(), 1u);
        EXPECT_TRUE(mentions(page.warnings, i < 4 ? "(the budget of one page)" : "65536 drawing operations (what the "
                                                                                "budget of the file left for it)"));
    }
    EXPECT_LT(seconds_since(start), 240);
}

// `points` random points as a content stream writes them, each formatted by `format` (two numbers).
std::string plotted(int points, const char* format) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(80, 530), y(150, 650);
    std::string out;
    char point[64];
    for (int i = 0; i < points; ++i) {
        std::snprintf(point, sizeof point, format, x(random), y(random));
        out += point;
    }
    return out;
}

// A scatter plot of 40,000 markers, each a small form drawn at its point as plotting programs
// write them, asks for some 3 million operations (more than kPageOperations) from 0.5 MB of
// its own content: a page has room for what its own bytes draw, and keeps the text after the
// plot.
TEST(PageRunTest, APageHasRoomForWhatItsOwnBytesDraw) {
    zt_test::TempDir dir;
    const std::string marker = zt_test::pdf_stream(
        "/Type /XObject /Subtype /Form /BBox [-2 -2 2 2]",
        "-1.5 0 m -1.5 0.8 -0.8 1.5 0 1.5 c 0.8 1.5 1.5 0.8 1.5 0 c 1.5 -0.8 0.8 -1.5 0 -1.5 c -0.8 -1.5 -1.5 -0.8 "
        "-1.5 0 c f");
    const std::string content = zt_test::text_at(72, 720, "Hello") +
                                plotted(40'000, "q 1 0 0 1 %.2f %.2f cm /M Do Q\n") +
                                zt_test::text_at(72, 100, "World");
    const std::string path = dir.write(
        "scatter.pdf",
        zt_test::pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                                   "/F1 3 0 R >> /XObject << /M 6 0 R >> >> /Contents 5 0 R >>",
                                   zt_test::pdf_stream("/Filter /FlateDecode", flate(content)), marker}));
    Document doc(path);
    const PageContent page = doc.read_page(0);
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(chars_of(page, false), "HelloWorld");
    EXPECT_EQ(page.warnings, std::vector<std::string>{});
    EXPECT_GT(doc.context().file_operations(), kPageOperations);
    PageReader reader(path);
    const PageReader::Result read = reader.read_text_dict(0);
    EXPECT_EQ(spans_of(read.dict), "HelloWorld");
    EXPECT_EQ(read.warnings, std::vector<std::string>{});
}

// The room a page's bytes give is bounded by those bytes, each stream counted once, and by
// kMaxPageOperations: a form of 12,000 line segments (about 190 KB) drawn 1,024 times asks for
// 12 million operations and stops at kPageOperationsPerByte for each byte of the page's
// streams; a form of 160,000 "q Q" (640 KB) drawn as often stops at the ceiling, and its state
// operators, which go on past it, end the page 65,536 operators later.
TEST(PageRunTest, TheRoomOfAPagesBytesIsBounded) {
    zt_test::TempDir dir;
    std::string pairs;
    for (int i = 0; i < 160'000; ++i) pairs += "q Q ";
    const std::string content = zt_test::text_at(72, 720, "Hello") + "/N Do\n";
    for (const std::string& leaf : {"100 100 m " + plotted(12'000, "%.2f %.2f l\n") + "S", pairs}) {
        const std::string end = leaf == pairs ? ", for 65536 more operations" : "";
        const std::vector<std::string> forms = doubled_forms(6, 10, leaf);
        std::int64_t bytes = static_cast<std::int64_t>(content.size());
        for (const std::string& form : forms) bytes += std::stoll(form.substr(form.find("/Length ") + 8));
        const std::int64_t budget = std::min(kPageOperationsPerByte * bytes, kMaxPageOperations);
        SCOPED_TRACE(budget);
        ASSERT_GT(budget, kPageOperations);
        const std::string path = dir.write("redrawn.pdf", hostile_pdf(1, "/N Do\n", "/XObject << /N 6 0 R >>", forms));
        Document doc(path);
        const PageContent page = doc.read_page(0);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(chars_of(page, false), "Hello");
        EXPECT_EQ(page.warnings, std::vector<std::string>{"asks for more than " + std::to_string(budget) +
                                                          " drawing operations (the budget of one page); past "
                                                          "them only its text is read" + end});
    }
}

// `mib` MiB of zeros, deflated (a kilobyte per MiB).
std::string deflated_zeros(int mib) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string packed;
    char out[1 << 16];
    for (int i = 0; i <= mib; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = i < mib ? static_cast<uInt>(zeros.size()) : 0;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, i < mib ? Z_NO_FLUSH : Z_FINISH);
            packed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return packed;
}

std::string font_dictionary(const std::string& name) {
    std::string widths;
    for (int c = 32; c <= 126; ++c) widths += "500 ";
    return "<< /Type /Font /Subtype /TrueType /BaseFont /" + name + " /FirstChar 32 /LastChar 126 /Widths [" + widths +
           "] /FontDescriptor 7 0 R >>";
}

std::string font_descriptor(const std::string& name) {
    return "<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
           "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>";
}

// A TrueType font whose program inflates to 80 MiB of zeros (80 KB in the file).
std::string font_program_pdf(const zt_test::TempDir& dir) {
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
             font_dictionary("Bomb"), font_descriptor("Bomb"),
             zt_test::pdf_stream("/Filter /FlateDecode", deflated_zeros(80))}));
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

namespace page_run_test {
namespace {

// One program of 60 MiB, under the cap, named by five font dictionaries: MuPDF loads a copy for
// each. Four fit in the document's font bytes; the fifth is drawn in a stand-in font, with one
// warning. Its text stays.
TEST(PageRunTest, FontProgramsAreChargedPerFontDictionary) {
    zt_test::TempDir dir;
    std::string content, fonts;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                        font_dictionary("Shared"), font_descriptor("Shared"),
                                        zt_test::pdf_stream("/Filter /FlateDecode", deflated_zeros(60))};
    for (int i = 0; i < 5; ++i) {
        content += "BT /F" + std::to_string(i) + " 24 Tf 72 " + std::to_string(700 - 30 * i) + " Td (" +
                   std::string(1, static_cast<char>('A' + i)) + ") Tj ET\n";
        fonts += "/F" + std::to_string(i) + " " + std::to_string(i == 0 ? 6 : 8 + i) + " 0 R ";
        if (i > 0) objects.push_back(font_dictionary("Shared"));
    }
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + fonts +
                 ">> >> /Contents 4 0 R >>";
    objects[3] = zt_test::pdf_stream("", content);
    const std::string path = dir.write("shared-font.pdf", zt_test::pdf_from_objects(objects));
    Document doc(path);
    const PageContent page = doc.read_page(0);
    EXPECT_EQ(chars_of(page, false), "ABCDE");
    EXPECT_EQ(page.warnings, std::vector<std::string>{"has an embedded font 'Shared' whose program would take the "
                                                      "inflated font programs of the document past 268435456 bytes; "
                                                      "its text is drawn in a stand-in font"});
}

}  // namespace
}  // namespace page_run_test

namespace page_run_test {
namespace {

std::string repeated(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// One page whose content, under two Flate layers, is `content`, with /F1 (Helvetica) and the
// font dictionaries `fonts` (as "/F2 6 0 R ...") and objects from 6 on.
std::string packed_page_pdf(const std::string& content, const std::string& fonts = "",
                            const std::vector<std::string>& more = {}) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R " + fonts +
            " >> >> /Contents 5 0 R >>",
        zt_test::pdf_stream("/Filter [/FlateDecode /FlateDecode]", flate(flate(content)))};
    objects.insert(objects.end(), more.begin(), more.end());
    return zt_test::pdf_from_objects(objects);
}

// Every reading keeps what a page read before its budget ran out and draws nothing after it but
// text, for 65,536 more operators: the words after a Type 3 glyph of a million rectangles (run
// when its font is set, after "Hello") or a font whose ToUnicode CMap has millions of entries
// (which then reads by its encoding) stay; after millions of state operators the page ends.
TEST(PageRunTest, PastItsBudgetAPageReadsItsTextForAWhile) {
    zt_test::TempDir dir;
    const std::string type3 =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs "
        "<< /box 7 0 R >> /Encoding << /Type /Encoding /Differences [65 /box] >> /FirstChar 65 /LastChar 65 "
        "/Widths [1000] /Resources << >> >>";
    const std::string glyph = "1000 0 0 0 1000 1000 d1 " + repeated("0 0 1 1 re f ", 1'100'000);
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange "
                             "<00> <FF> endcodespacerange\n" +
                             repeated("100 beginbfchar\n" + repeated("<41> <0041>\n", 100) + "endbfchar\n", 30'000) +
                             "endcmap end end\n";
    const std::string after = zt_test::text_at(72, 600, "World");
    const std::string ended = kPageBudgetWarning + ", for 65536 more operations";
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"type3.pdf", packed_page_pdf(zt_test::text_at(72, 720, "Hello") + "BT /T3 24 Tf 72 650 Td (A) Tj ET\n" + after,
                                      "/T3 6 0 R",
                                      {type3, zt_test::pdf_stream("/Filter /FlateDecode", flate(glyph))}),
         "HelloAWorld", kPageBudgetWarning},
        {"pairs.pdf", packed_page_pdf(zt_test::text_at(72, 720, "Hello") + repeated("q Q ", 1'100'000) + after),
         "Hello", ended},
        {"cmap.pdf", packed_page_pdf(zt_test::text_at(72, 720, "Hello") + "BT /F2 24 Tf 72 650 Td (A) Tj ET\n" + after,
                                     "/F2 6 0 R",
                                     {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 7 0 R >>",
                                      zt_test::pdf_stream("/Filter [/FlateDecode /FlateDecode]", flate(flate(cmap)))}),
         "HelloAWorld", kPageBudgetWarning},
    };
    for (const auto& [name, data, text, warning] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.write(name, data);
        Document doc(path);
        const PageContent page = doc.read_page(0);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(chars_of(page, false), text);
        EXPECT_EQ(page.warnings, std::vector<std::string>{warning});
        // Paths only, on a document whose fonts are not loaded yet.
        EXPECT_EQ(Document(path).read_paths(0).error, "");
        PageReader reader(path);
        const PageReader::Result read = reader.read_text_dict(0);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(spans_of(read.dict), text);
        EXPECT_EQ(read.warnings, std::vector<std::string>{warning});
    }
}

// Saved graphics states are bounded: past the bound a q saves nothing and its Q restores
// nothing, so the states before still pair up (the text after the last Q stands where the
// first q left it) and the text after is read.
TEST(PageRunTest, SavedStatesAreBounded) {
    zt_test::TempDir dir;
    const std::string content = zt_test::text_at(72, 720, "Hello") + "q 1 0 0 1 100 0 cm " + repeated("q ", 3000) +
                                zt_test::text_at(72, 690, "Deep") + repeated("Q ", 3000) + "Q\n" +
                                zt_test::text_at(72, 660, "After") + repeated("q ", 200'000) +
                                zt_test::text_at(72, 630, "Open");
    const std::string path = dir.write("states.pdf", packed_page_pdf(content));
    const std::string warning = "saves more than 1024 graphics states at once; the states past them are not saved";
    Document doc(path);
    const PageContent page = doc.read_page(0);
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(chars_of(page, false), "HelloDeepAfterOpen");
    EXPECT_EQ(page.warnings, std::vector<std::string>{warning});
    for (const Char& c : page.chars) {
        if (c.text == "D") {
            EXPECT_NEAR(c.x0, 172, 0.01);
        }
        if (c.text == "A") {
            EXPECT_NEAR(c.x0, 72, 0.01);
        }
    }
    PageReader reader(path);
    const PageReader::Result read = reader.read_text_dict(0);
    EXPECT_EQ(spans_of(read.dict), "HelloDeepAfterOpen");
    EXPECT_EQ(read.warnings, std::vector<std::string>{warning});
}

// An inline picture left undecoded is skipped by its /L only where EI follows: a /L past the
// data leaves the interpreter to find EI, raw or filtered, and the text after is read.
TEST(PageRunTest, AWrongInlineLengthIsNotFollowed) {
    zt_test::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> pictures = {
        {"/BPC 8 /CS /G /L 4000", std::string(16, '\x80')},
        {"/BPC 8 /CS /G /F /AHx /L 4000", "8080808080808080808080808080808080>"},
        {"/BPC 8 /CS /G /L 16", std::string(16, '\x80')},
    };
    for (const auto& [dictionary, data] : pictures) {
        SCOPED_TRACE(dictionary);
        const std::string path = dir.write(
            "length.pdf", zt_test::minimal_pdf({zt_test::text_at(72, 720, "Before") + inline_picture(4, 4, dictionary, data) +
                                                zt_test::text_at(72, 690, "After")}));
        Document doc(path);
        const PageContent page = doc.read_page(0);
        EXPECT_EQ(page.error, "");
        EXPECT_EQ(chars_of(page, false), "BeforeAfter");
    }
}

}  // namespace
}  // namespace page_run_test
