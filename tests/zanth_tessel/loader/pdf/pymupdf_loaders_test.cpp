/*
 * Loads small PDFs through the block, span and page loaders, and checks the helper functions that
 * place pictures and attach links. The early tests call those helpers directly with hand-made
 * boxes, matrices and blocks. The later ones run whole loaders, either on the shared fixture or on
 * PDFs that the builders below assemble object by object into a temporary directory. Loader
 * results come back as JSON-like arrays, which the lookup helpers filter by page, text or media.
 * Where a picture is refused or left out, a log capture opened before the load lets the test count
 * the warnings as well as the elements.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "formats/image/raster.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/exception.hpp"
#include "zanth_tessel/loader/pdf/pdf_page_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_span_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"

namespace zanth_tessel::loader {
namespace {

using formats::pdf::PageLink;
using formats::pdf::Rect;
namespace utils = pymupdf_utils;
using zanth_core::LogCapture;
using zanth_core::LogLevel;

// The shared fixture has five pages. The tests below rely on links, fonts and literal backslashes
// on page 1, pictures on page 2, a rotated page 3 and an empty page 4.
const std::string kPdf = std::string(ZT_FIXTURES_DIR) + "/pdf/text_dict.pdf";

// The weights make neighbouring columns, rows and channels differ, so a flipped or shifted picture
// shows up in a byte comparison. At 6 x 4 the largest value is 5 * 20 + 3 * 7 + 2 * 50 = 221,
// which fits a byte; larger sizes wrap around in the cast.
image::Raster gradient(int w, int h) {
    image::Raster r{w, h, "RGB", 3, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < 3; ++b) r.pixels.push_back(static_cast<std::uint8_t>(x * 20 + y * 7 + b * 50));
    return r;
}

// Two links share one rectangle, so the case that matches also fixes the tie: the earlier link in
// the list wins.
TEST(PyMuPDFUtils, FindRelatedLink) {
    const std::vector<PageLink> links = {{{0, 0, 100, 20}, "first"}, {{0, 0, 100, 20}, "second"}};
    struct Case {
        Rect text;
        const char* want;
    };
    // The link's box shrinks by a tenth of its size on each side: 10 of its 100 points across, 2
    // of its 20 down. Partial overlap is enough: the first text box reaches from x = 5 to 15 and
    // meets the reduced area only from 10 to 15. Sharing just the edge x = 10, or having no width,
    // does not count.
    const Case cases[] = {
        {{5, 5, 15, 15}, "first"},  // inside the reduced area (10, 2, 90, 18)
        {{0, 0, 9, 1.9}, nullptr},  // only in its outer tenth
        {{0, 5, 10, 15}, nullptr},  // touches its left edge
        {{50, 10, 50, 12}, nullptr},  // an empty text box
    };
    for (const Case& c : cases) {
        const PageLink* got = utils::find_related_link(c.text, links);
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            // The assertion leaves the test on null, so the next line can read through the
            // pointer.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->uri, c.want);
        }
    }
    EXPECT_EQ(utils::find_related_link({5, 5, 15, 15}, {}), nullptr);
}

// Checks the size and pixels of a picture redrawn under a six-number placement matrix. The result
// is as large as the placed shape's bounding box at the density of the denser axis, up to a bound
// on the pixel count.
TEST(PyMuPDFUtils, FixImageWithTransform) {
    const image::Raster source = gradient(6, 4);
    const std::string png = image::encode_png(source);
    struct Case {
        std::vector<double> transform;
        int width, height;
    };
    // For 12 x 4 points, the 6 columns give half a pixel per point and the 4 rows give one; the
    // denser axis sets the scale, so the result is 12 x 4. The shear moves the top edge 3 points
    // sideways, which widens the box from 6 to 9. The tiny placement has a million pixels per
    // point on both axes and so comes back at 6 x 4, unlike the degenerate ones, which reach that
    // size by skipping the transform.
    const Case cases[] = {
        {{6, 0, 0, 4, 33, -7}, 6, 4},    // upright, one pixel per point, any translation
        {{6, 0, 0, -4, 0, 0}, 6, 4},     // mirrored top to bottom
        {{0, 6, -4, 0, 0, 0}, 4, 6},     // a quarter turn
        {{12, 0, 0, 4, 0, 0}, 12, 4},    // twice as wide
        {{0, 0, 0, 0, 0, 0}, 6, 4},      // degenerate: untransformed
        {{5e-13, 0, 0, 1, 0, 0}, 6, 4},  // degenerate
        {{6, 0, 3, 4, 0, 0}, 9, 4},      // sheared
        {{6e-6, 0, 0, 4e-6, 0, 0}, 6, 4},  // tiny placement, same aspect
    };
    for (const Case& c : cases) {
        const image::Raster out = image::decode(utils::fix_image_with_transform(png, c.transform), "out.png");
        EXPECT_EQ(out.width, c.width) << c.transform[0];
        EXPECT_EQ(out.height, c.height) << c.transform[0];
    }
    // A sliver stretched along one side would be billions of pixels at the denser axis's
    // density: it is drawn within the redraw bound, keeping the placement's shape.
    const image::Raster sliver = image::decode(utils::fix_image_with_transform(png, {6e6, 0, 0, 1e-3, 0, 0}), "x.png");
    // Without the bound, 4 rows over 0.001 point mean 4,000 pixels per point, and 6,000,000 points
    // of width would need 24 billion columns. The width check allows for whole-pixel rounding: the
    // true ratio of 6 billion to 1 cannot be held in so few pixels.
    EXPECT_LE(static_cast<double>(sliver.width) * sliver.height, utils::redraw_bound(6, 4));
    EXPECT_GT(sliver.width, 1000 * sliver.height);
    // The bound follows the picture's own pixel count between two limits. For 24 pixels it is the
    // floor of 1,048,576; for 2,000 x 1,000 it is 8,000,000, four times the picture's own pixels;
    // for 20,000 x 20,000 it is the fixed cap.
    EXPECT_EQ(utils::redraw_bound(6, 4), 1 << 20);
    EXPECT_EQ(utils::redraw_bound(2000, 1000), 8e6);
    EXPECT_EQ(utils::redraw_bound(20000, 20000), utils::kMaxPlacedPixels);
    const image::Raster same = image::decode(utils::fix_image_with_transform(png, {6, 0, 0, 4, 0, 0}), "x.png");
    EXPECT_EQ(same.pixels, source.pixels);
    const image::Raster mirrored = image::decode(utils::fix_image_with_transform(png, {6, 0, 0, -4, 0, 0}), "x.png");
    // One row is 6 pixels of 3 bytes, 18 bytes in all, so this compares the first row of the
    // mirrored picture with the last row of the source.
    EXPECT_TRUE(std::equal(mirrored.pixels.begin(), mirrored.pixels.begin() + 18, source.pixels.end() - 18));
    // A matrix must have exactly six numbers: five and seven are both refused. Bytes that are no
    // picture raise a different error type, so a caller can tell a bad matrix from bad data.
    EXPECT_THROW(utils::fix_image_with_transform(png, {1, 0, 0, 1, 0}), ValueError);
    EXPECT_THROW(utils::fix_image_with_transform(png, {1, 0, 0, 1, 0, 0, 0}), ValueError);
    EXPECT_THROW(utils::fix_image_with_transform("garbage", {1, 0, 0, 1, 0, 0}), OSError);
}

// Covers the elements built from an image block and from a whole-page picture. A block without
// bytes gives no element, while bytes that cannot be decoded still give one that carries them
// unchanged.
TEST(PyMuPDFUtils, ImageAndPageElements) {
    const model::ElementMetadata base("a.pdf", "pdf", "2024-01-01 00:00:00");
    formats::pdf::DictBlock block;
    block.type = formats::pdf::kBlockImage;
    block.bbox = {10.5, 20, 30.5, 40};
    EXPECT_FALSE(utils::extract_image_element(block, 0, base, 612, 792).has_value());
    block.image = "undecodable bytes";
    // The page argument here is an index from 0, so 2 becomes page_number 3.
    const auto kept = utils::extract_image_element(block, 2, base, 612, 792);
    ASSERT_TRUE(kept.has_value());
    const Value media = kept->metadata.get("media")[0];
    EXPECT_EQ(digest::base64_decode(media["media_content"].get<std::string>()), "undecodable bytes");
    EXPECT_EQ(kept->text, "[" + media["media_id"].get<std::string>() + "]");
    EXPECT_EQ(kept->structure, "image");
    // Coordinates are stored as left, right, bottom, top, with y growing downwards: the box (10.5,
    // 20, 30.5, 40) becomes 10, 30, 40, 20. The halves in 10.5 and 30.5 do not round up.
    EXPECT_EQ(kept->metadata.get("coordinates"), Value::parse("[10, 30, 40, 20]"));
    EXPECT_EQ(kept->metadata.get("page_number"), 3);

    // Unlike the image block's index, the page argument here is already counted from 1 and is
    // stored as given.
    const model::Element page = utils::create_page_element("QUJD", 4, {0, 0, 612.5, 792}, base);
    EXPECT_EQ(page.structure, "image");
    EXPECT_EQ(page.metadata.get("coordinates"), Value::parse("[0, 612, 792, 0]"));
    EXPECT_EQ(page.metadata.get("layout_width"), 612);
    EXPECT_EQ(page.metadata.get("page_number"), 4);
    EXPECT_EQ(utils::create_page_element("QUJD", 1, {0, 0, 1, 1}, base, "page").structure, "page");
    // A different page number and box give the same text, so neither of them enters the text of a
    // page element; the picture content is the same in both calls.
    EXPECT_EQ(utils::create_page_element("QUJD", 1, {0, 0, 1, 1}, base).text, page.text);
}

// Copies the matching elements in document order; a page without elements gives an empty array.
Value on_page(const Value& elements, int page) {
    Value out = Value::array();
    for (const Value& e : elements)
        if (e["metadata"]["page_number"] == page) out.push_back(e);
    return out;
}

// Returns the first match as a pointer into `elements`, or null when nothing matches. The array
// must outlive the pointer, which is why callers keep the result of on_page in a named variable
// before searching it.
const Value* with_text(const Value& elements, const std::string& needle) {
    for (const Value& e : elements)
        if (e["text"].get<std::string>().find(needle) != std::string::npos) return &e;
    return nullptr;
}

// Follows the block loader through the fixture: link text as Markdown, font details, pictures, a
// rotated page and an empty one, then the same file with options changed.
TEST(PyMuPDFLoader, BlocksLinksFontsAndFallback) {
    PyMuPDFLoader loader;
    const Value elements = loader.load(kPdf);
    const Value first = on_page(elements, 1);
    const Value* visit = with_text(first, "Visit");
    ASSERT_NE(visit, nullptr);
    EXPECT_EQ((*visit)["text"], "[Visit our site](https://example.org/a)");
    EXPECT_EQ((*visit)["metadata"]["links"], Value::parse(R"(["https://example.org/a"])"));
    const Value* heading = with_text(first, "Bold Times");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ((*heading)["metadata"]["font_size"], 16);
    EXPECT_EQ((*heading)["metadata"]["font_family"], "Times-Bold");
    EXPECT_EQ((*heading)["metadata"]["font_color"], "#cc1919");
    EXPECT_EQ((*heading)["metadata"]["layout_width"], 612);
    // The goto link has no address and never attaches.
    const Value* go = with_text(first, "go to page one");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ((*go)["metadata"]["links"], Value::array());
    // The doubled backslashes are C++ escapes: the page text holds a literal backslash before
    // "u0041" and "usepackage", and the loader must pass both on without reading them as escape
    // sequences.
    EXPECT_NE(with_text(first, "\\u0041 and \\usepackage"), nullptr);
    // Pictures on page 2; the empty page 4 paints nothing, so it has no picture to fall back to
    // (PagesThatPaintNothingHaveNoPicture has the pages that do).
    const Value second = on_page(elements, 2);
    EXPECT_GE(std::count_if(second.begin(), second.end(), [](const Value& e) { return e["structure"] == "image"; }), 9);
    EXPECT_TRUE(on_page(elements, 4).empty());
    // The rotated page: its link attaches to the text under it on the page as shown.
    const Value third = on_page(elements, 3);
    const Value* turned = with_text(third, "the link");
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ((*turned)["text"], "[the link](https://example.org/turned)");
    // The width is that of the page as shown, after rotation; PagesHeadTheirComponents finds the
    // same page to be 300 wide and 400 high.
    EXPECT_EQ((*turned)["metadata"]["layout_width"], 300);

    // Turning the picture fallback off changes nothing for page 4, which is empty either way.
    EXPECT_TRUE(on_page(PyMuPDFLoader(false).load(kPdf), 4).empty());
    // With Markdown off, the text stays as set on the page but the address is still recorded in
    // `links`. The original_source option replaces the file path in the metadata.
    Kwargs plain{{"hyperlink_as_markdown", false}, {"original_source", "https://example.org/doc.pdf"}};
    const Value kept = loader.load(kPdf, nullptr, plain);
    const Value* plain_visit = with_text(kept, "Visit");
    ASSERT_NE(plain_visit, nullptr);
    EXPECT_EQ((*plain_visit)["text"], "Visit our site");
    EXPECT_EQ((*plain_visit)["metadata"]["links"].size(), 1u);
    EXPECT_EQ((*plain_visit)["metadata"]["source"], "https://example.org/doc.pdf");
}

// The sort callback gets one page's elements at a time and returns the list that is to be used in
// their place. Reversing the page makes its effect visible without depending on any particular
// reading order.
TEST(PyMuPDFLoader, SortElementsPerPage) {
    int calls = 0;
    Kwargs kwargs;
    kwargs.set_object("sort_elements", utils::SortElements([&](std::vector<model::Element> page) {
                          ++calls;
                          std::reverse(page.begin(), page.end());
                          return page;
                      }));
    PyMuPDFLoader loader;
    const Value plain = loader.load(kPdf);
    const Value sorted = loader.load(kPdf, nullptr, kwargs);
    // One call for each of the five pages. Page 4 has no elements, so a callback must accept an
    // empty list.
    EXPECT_EQ(calls, 5);
    const Value a = on_page(plain, 1), b = on_page(sorted, 1);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a[0]["text"], b[b.size() - 1]["text"]);
}

// Checks that each kind of bad input raises its own error type.
TEST(PyMuPDFLoaders, Failures) {
    for (const char* name : {"report.pdf.txt", "report"}) {
        // Neither name exists on disk, so getting the extension error rather than the missing-file
        // one shows that the extension is checked first. Only the last extension counts:
        // "report.pdf.txt" is refused.
        EXPECT_THROW(PyMuPDFLoader().load(name), UnsupportedFileExtensionError);
        EXPECT_THROW(PyMuPDFSpanLoader().load(name), UnsupportedFileExtensionError);
        EXPECT_THROW(PDFPageLoader().load(name), UnsupportedFileExtensionError);
    }
    // The upper-case extension is accepted, so the load gets as far as finding that the file is
    // missing.
    EXPECT_THROW(PyMuPDFLoader().load("/nonexistent/a.PDF"), FileNotFoundError);
    EXPECT_THROW(PyMuPDFSpanLoader().load(std::string(ZT_FIXTURES_DIR) + "/pdf/encrypted.pdf"), ValueError);
    EXPECT_THROW(PDFPageLoader(0).load(kPdf), ValueError);
    // 72 * 400 is 28,800 dpi, or 400 pixels per point: a page 612 points wide would need 244,800
    // pixels across.
    EXPECT_THROW(PDFPageLoader(72 * 400).load(kPdf), ValueError);
}

// Pages of the given media box and content, with /F1 (Helvetica), /Im1 (a 2 x 2 grey picture),
// /Im2 (declared 20,000 x 20,000 pixels, a few bytes of data) and /Im3 (2 x 2,000 grey pixels,
// run-length coded in 66 bytes) in their resources.
std::string picture_pdf(const std::vector<std::pair<std::string, std::string>>& pages) {
    // Objects are numbered from 1 by their place in the list. Six fixed ones come first, so page i
    // is object 7 + 2i and its content 8 + 2i; the third page (i = 2) is object 11 with content
    // 12.
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(7 + 2 * i) + " 0 R ";
    std::string runs;
    // In run-length coding a length byte L above 128 repeats the next byte 257 - L times, and 128
    // ends the data. So 0x81 gives 128 copies and 0xE1 gives 32: 31 * 128 + 32 = 4,000 bytes, the
    // 2 x 2,000 pixels declared for /Im3.
    for (int i = 0; i < 31; ++i) runs += "\x81\x80";  // 128 times 0x80
    runs += "\xE1\x80\x80";                            // 32 more, then the end
    // The order is fixed, because the references elsewhere use these positions: the font is object
    // 3 and the three pictures are 4, 5 and 6. Inserting an object here means changing those
    // numbers and the first page number, 7.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 4 >>\nstream\n\x10\x80\x80\xF0\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 4 >>\nstream\nabcd\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Filter /RunLengthDecode /Length " + std::to_string(runs.size()) + " >>\nstream\n" + runs + "\nendstream"};
    // Each page must be followed directly by its content stream to keep the odd and even numbering
    // that /Kids and /Contents rely on.
    for (size_t i = 0; i < pages.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + pages[i].first +
                          "] /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R /Im2 5 0 R /Im3 6 0 R >> >> "
                          "/Contents " + std::to_string(8 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(pages[i].second.size()) + " >>\nstream\n" + pages[i].second +
                          "\nendstream");
    }
    return zt_test::pdf_from_objects(objects);
}

// One page placing the picture object `picture` as each of `placements` (cm operands) says.
std::string placed_pdf(const std::string& media_box, const std::string& picture,
                       const std::vector<std::string>& placements) {
    // Each placement sits between q and Q because cm multiplies into the current matrix; without
    // them the second picture would be placed relative to the first.
    std::string content;
    for (const std::string& cm : placements) content += "q " + cm + " cm /Im0 Do Q\n";
    return zt_test::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box + "] /Resources << /XObject << /Im0 5 0 R >> >> "
         "/Contents 4 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream", picture});
}

// `data` must already be coded as `filter` says. `filter` is pasted straight after the bit depth,
// so it needs its own leading space and key, as in " /Filter /DCTDecode", or is empty for raw
// samples. `colour_space` brings its own slash.
std::string image_object(int width, int height, const std::string& colour_space, const std::string& filter,
                         const std::string& data) {
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
           " /ColorSpace " + colour_space + " /BitsPerComponent 8" + filter + " /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Expects elements that all carry media, and takes only the first item of each; order is kept, so
// results can be matched to placements by index.
std::vector<std::string> media_bytes(const Value& elements) {
    std::vector<std::string> out;
    for (const Value& e : elements)
        out.push_back(digest::base64_decode(e["metadata"]["media"][0]["media_content"].get<std::string>()));
    return out;
}

// Counts records rather than just finding one, so a test can also require that a warning is given
// once or not at all. Records at other levels are ignored.
size_t warnings_with(const LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const auto& record : log.records())
        if (record.level == LogLevel::warning && record.message.find(text) != std::string::npos) ++n;
    return n;
}

// Page 2 is 14,400 points square, so at 150 dpi its picture would be 30,000 x 30,000, or 900
// million pixels. The default budgets refuse it before drawing; with huge budgets it fails at the
// bound on a single picture instead. In both cases the load goes on with the neighbouring pages.
TEST(PyMuPDFLoaders, APagePictureThatCannotBeMadeLosesOnlyThatPicture) {
    zt_test::TempDir dir;
    const std::string letter = "0 0 612 792", huge = "0 0 14400 14400";  // a 200-inch page
    const std::string square = "100 100 50 50 re f\n";  // no text, but not blank
    const std::string path = dir.write("huge.pdf", picture_pdf({{letter, zt_test::text_at(72, 700, "Page one text")},
                                                               {huge, square},
                                                               {letter, square}}));
    const std::string blank = dir.write("blank.pdf", picture_pdf({{huge, square}}));
    const std::string page2 = "page 2 of PDF file '" + path + "'";
    const std::int64_t unbounded = std::int64_t(1) << 50;  // the bound of one picture still holds
    std::vector<std::pair<std::unique_ptr<BaseLoader>, std::string>> cases;
    cases.emplace_back(std::make_unique<PyMuPDFLoader>(), "The picture of " + page2 + " at 150 dpi is over the pixel budget");
    cases.emplace_back(std::make_unique<PyMuPDFSpanLoader>(), "The picture of " + page2);
    cases.emplace_back(std::make_unique<PyMuPDFLoader>(true, 150, unbounded, unbounded),
                       "Cannot make the picture of " + page2 + ": " + path + ": a picture of 30000 by 30000 pixels");
    cases.emplace_back(std::make_unique<PyMuPDFSpanLoader>(true, 150, unbounded, unbounded),
                       "Cannot make the picture of " + page2);
    for (auto& [loader, warning] : cases) {
        SCOPED_TRACE(warning);
        // A fresh capture for each loader keeps the count of one from including warnings of the
        // previous case.
        LogCapture log;
        const Value elements = loader->load(path);
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_EQ(elements[0]["text"], "Page one text");
        EXPECT_EQ(elements[1]["metadata"]["page_number"], 3);  // the next page still has its picture
        EXPECT_EQ(elements[1]["structure"], "image");
        EXPECT_EQ(warnings_with(log, warning), 1u);
        // Losing the only picture of a file gives an empty result, not an error.
        EXPECT_EQ(loader->load(blank), Value::array());  // readable, only its picture is missing
    }
}

// A page that paints nothing gets no picture (it would be white) and costs no pixels; a page
// that paints only a shape, or only an annotation's appearance, gets one.
TEST(PyMuPDFLoaders, PagesThatPaintNothingHaveNoPicture) {
    zt_test::TempDir dir;
    const std::string letter = "0 0 612 792";
    // The content is a PDF comment: the stream has bytes but paints nothing, so a page cannot be
    // judged blank by the length of its stream.
    std::vector<std::pair<std::string, std::string>> pages(200, {letter, "% nothing here\n"});
    pages[50].second = "100 100 50 50 re f\n";
    pages[120].second = "q 1 0 0 RG 0 0 m 300 300 l S Q\n";
    pages[199].second = zt_test::text_at(72, 700, "Last");
    const std::string path = dir.write("empty.pdf", picture_pdf(pages));
    for (const bool spans : {false, true}) {
        std::unique_ptr<BaseLoader> loader;
        // At 150 dpi a letter page is 1,275 x 1,650 = 2,103,750 pixels. Two fit the file budget of
        // 5,000,000 and a third would not, so if blank pages were charged, the later picture on
        // page 121 would be refused with a warning.
        if (spans)
            loader = std::make_unique<PyMuPDFSpanLoader>(true, 150, 3'000'000, 5'000'000);
        else
            loader = std::make_unique<PyMuPDFLoader>(true, 150, 3'000'000, 5'000'000);
        SCOPED_TRACE(loader->class_name());
        LogCapture log;
        const Value elements = loader->load(path);
        ASSERT_EQ(elements.size(), 3u);
        EXPECT_EQ(elements[0]["metadata"]["page_number"], 51);
        EXPECT_EQ(elements[0]["structure"], "image");
        EXPECT_EQ(elements[1]["metadata"]["page_number"], 121);
        EXPECT_EQ(elements[2]["text"], "Last");
        EXPECT_EQ(warnings_with(log, "picture"), 0u);  // two pictures of about 2.1 million pixels each
    }
}

// A picture drawn again where it stands gives one element; a page gives at most 10,000 pictures
// (each drawing counted), with a warning naming it, and keeps its text before and after them.
TEST(PyMuPDFLoaders, PicturesOfAPageAreBounded) {
    std::string same = zt_test::text_at(72, 720, "Hello");
    for (int i = 0; i < 100; ++i) same += "q 4 0 0 4 100 100 cm /Im1 Do Q\n";
    std::string many = zt_test::text_at(72, 720, "Hello");
    // Each i gets its own place on a grid 500 wide, so none is dropped as a repeat: the last, i =
    // 10,049, lands at x = 59, y = 120. That leaves 50 drawings past the limit.
    for (int i = 0; i < 10'050; ++i)
        many += "q 1 0 0 1 " + std::to_string(10 + i % 500) + " " + std::to_string(100 + i / 500) + " cm /Im1 Do Q\n";
    const std::string world = zt_test::text_at(72, 680, "World");
    zt_test::TempDir dir;
    const std::string path = dir.write("many.pdf", picture_pdf({{"0 0 612 792", same + world},
                                                                {"0 0 612 792", many + world}}));
    for (bool spans : {false, true}) {
        SCOPED_TRACE(spans);
        LogCapture log;
        // The fallback is off, so the images counted below can only be pictures drawn on the page.
        const Value elements = spans ? PyMuPDFSpanLoader(false).load(path) : PyMuPDFLoader(false).load(path);
        std::map<int, std::size_t> pictures;
        std::string text;
        for (const Value& e : elements) {
            if (e["structure"] == "image") ++pictures[e["metadata"]["page_number"].get<int>()];
            else text += e["text"].get<std::string>() + " ";
        }
        EXPECT_EQ(pictures[1], 1u);
        EXPECT_EQ(pictures[2], 10'000u);
        EXPECT_EQ(text, "Hello World Hello World ");
        EXPECT_EQ(warnings_with(log, "Page 2 of PDF file '" + path + "' draws more than 10000 pictures; the "
                                     "pictures past them are left out"),
                  1u);
        // Counting the shorter text shows that page 1, with its hundred repeats, gives no such
        // warning.
        EXPECT_EQ(warnings_with(log, "pictures"), 1u);
    }
}

// Runs the page and file budgets out in a known order and reads the outcome from the picture
// widths: 20,001 for one that was redrawn, 2 for one left with its own bytes.
TEST(PyMuPDFLoaders, PicturesShareAPixelBudgetPerPageAndFile) {
    // Each squeezed placement of /Im3 asks for billions of pixels (drawn at most at the bound of
    // one picture); each mild one of /Im1 costs 4 + 20,001 x 2 pixels. Each placement stands a
    // point below the one before (a picture drawn again in the same place gives no element).
    const auto squeezed = [](int i) { return "q 600 0 0 0.01 0 " + std::to_string(600 - i) + " cm /Im3 Do Q\n"; };
    const auto mild = [](int i) { return "q 100 0 0 0.01 0 " + std::to_string(700 - i) + " cm /Im1 Do Q\n"; };
    std::string first;
    for (int i = 0; i < 4; ++i) first += squeezed(i);
    for (int i = 0; i < 3; ++i) first += mild(i);
    // /Im2 declares 400 million pixels but holds 4 bytes. It has its own warning and no element in
    // the expected list, unlike pictures that are merely over budget.
    first += "q 10 0 0 10 0 500 cm /Im2 Do Q\n";
    zt_test::TempDir dir;
    const std::string pdf = picture_pdf({{"0 0 612 792", first}, {"0 0 612 792", mild(0) + mild(1) + mild(2)}});
    // Shows how little data it takes to ask for billions of pixels, which is why the cost is
    // worked out from the placement and not from the file size.
    ASSERT_LT(pdf.size(), 2000u);
    const std::string path = dir.write("pictures.pdf", pdf);
    for (bool spans : {false, true}) {
        SCOPED_TRACE(spans);
        LogCapture log;
        // Two mild pictures fit a page, three the file.
        const Value elements = spans ? PyMuPDFSpanLoader(false, 150, 100'000, 140'000).load(path)
                                     : PyMuPDFLoader(false, 150, 100'000, 140'000).load(path);
        std::vector<std::pair<int, int>> sizes;  // width, page
        for (const Value& e : elements) {
            ASSERT_EQ(e["structure"], "image");
            const image::Raster picture = image::decode(
                digest::base64_decode(e["metadata"]["media"][0]["media_content"].get<std::string>()), "p.png");
            sizes.emplace_back(picture.width, e["metadata"]["page_number"].get<int>());
        }
        // A mild picture costs 40,006 pixels. On page 1 the four squeezed ones are over 100,000 on
        // their own and are not charged; two mild ones make 80,012 and a third would make 120,018,
        // so it keeps its bytes. The file total carries over: the first on page 2 reaches 120,018
        // and the next would reach 160,024, over 140,000. Hence five budget warnings for page 1
        // and two for page 2.
        const std::vector<std::pair<int, int>> want = {{2, 1}, {2, 1}, {2, 1}, {2, 1}, {20001, 1}, {20001, 1}, {2, 1},
                                                       {20001, 2}, {2, 2}, {2, 2}};
        EXPECT_EQ(sizes, want);
        EXPECT_EQ(warnings_with(log, "on page 1 of PDF file '" + path + "' is over the pixel budget (100000 pixels "
                                     "per page, 140000 per file); keeping its own bytes"),
                  5u);
        EXPECT_EQ(warnings_with(log, "on page 2 of PDF file '" + path + "' is over the pixel budget"), 2u);
        EXPECT_EQ(warnings_with(log, "on page 1 of PDF file '" + path + "' cannot be decoded within the pixel bound"),
                  1u);
    }
    // Zero and negative budgets are refused, whichever of the two it is.
    EXPECT_THROW(PyMuPDFLoader(true, 150, 0, 1), ValueError);
    EXPECT_THROW(PyMuPDFSpanLoader(true, 150, 1, -1), ValueError);
    EXPECT_EQ(PyMuPDFLoader(true, 150, 5, 6).settings(),
              Value::parse(R"({"fallback_to_image": true, "page_dpi": 150, "max_page_pixels": 5, "max_file_pixels": 6})"));
}

// The default budgets must be enough here, because each redrawn picture is held to the bound for
// its own 3,000 pixels: the floor of 1,048,576, so about 4.2 million for the four together.
TEST(PyMuPDFLoaders, ASqueezedPictureCostsWhatItsOwnPixelsCost) {
    // A 1 x 3000 picture placed four times at 14,000 x 1 points: at the denser axis's density
    // each placement would be 42 million by 3,000 pixels.
    std::string pixels;
    for (int i = 0; i < 3000; ++i) pixels += static_cast<char>(i * 7);
    zt_test::TempDir dir;
    const std::vector<std::string> placements = {"14000 0 0 1 100 100", "14000 0 0 1 100 200", "14000 0 0 1 100 300",
                                                 "14000 0 0 1 100 400"};
    const std::string path =
        dir.write("squeezed.pdf", placed_pdf("0 0 14400 792", image_object(1, 3000, "/DeviceGray", "", pixels), placements));
    for (bool spans : {false, true}) {
        SCOPED_TRACE(spans);
        LogCapture log;
        const Value elements = spans ? PyMuPDFSpanLoader().load(path) : PyMuPDFLoader().load(path);
        ASSERT_EQ(elements.size(), 4u);
        for (const std::string& bytes : media_bytes(elements)) {
            const image::Raster picture = image::decode(bytes, "p.png");
            EXPECT_LE(static_cast<double>(picture.width) * picture.height, utils::redraw_bound(1, 3000));
            // The placement is 14,000 times as wide as it is high; the looser limit leaves room
            // for rounding to whole pixels.
            EXPECT_GT(picture.width, 10000 * picture.height);  // still a sliver
        }
        EXPECT_EQ(warnings_with(log, "pixel budget"), 0u);
    }
}

// A placed picture always comes back as PNG; one stored as PNG and placed upright at its own
// size keeps its bytes.
TEST(PyMuPDFLoaders, AnUprightPictureAtItsOwnSizeKeepsItsBytes) {
    const image::Raster source = gradient(6, 4);
    const std::string jpeg = image::encode_jpeg(source);
    std::string grey;
    // One byte per pixel, 6 * 4 = 24 in all, as the raw grey picture with no filter needs.
    for (int i = 0; i < 24; ++i) grey += static_cast<char>(i * 10);
    const std::vector<std::string> placements = {"6 0 0 4 10 10", "6 0 0 -4 10 100", "12 0 0 4 10 200"};
    zt_test::TempDir dir;
    const std::string stored_jpeg =
        dir.write("jpeg.pdf", placed_pdf("0 0 612 792", image_object(6, 4, "/DeviceRGB", " /Filter /DCTDecode", jpeg),
                                         placements));
    const std::string stored_raw =
        dir.write("raw.pdf", placed_pdf("0 0 612 792", image_object(6, 4, "/DeviceGray", "", grey), placements));
    for (const std::string& path : {stored_jpeg, stored_raw}) {
        SCOPED_TRACE(path);
        // Reads the same page directly to get the picture bytes as the loader receives them, for
        // comparison with what it returns.
        formats::pdf::PageReader reader(path);
        const formats::pdf::TextDict dict = reader.read_text_dict(0).dict;
        ASSERT_EQ(dict.blocks.size(), 3u);
        const std::vector<std::string> bytes = media_bytes(PyMuPDFLoader().load(path));
        ASSERT_EQ(bytes.size(), 3u);
        // In order: upright at its own size (its own bytes when they are PNG), mirrored and
        // stretched (redrawn).
        if (path == stored_raw) {
            // Only the raw picture can be compared byte for byte: the JPEG one has to be
            // converted, since placed pictures come back as PNG.
            EXPECT_EQ(bytes[0], dict.blocks[0].image);
        }
        // A PNG file starts with one non-text byte followed by the letters PNG, so the check skips
        // the first byte.
        for (const std::string& picture : bytes) EXPECT_EQ(picture.substr(1, 3), "PNG");
        EXPECT_EQ(image::decode(bytes[0], "u.png").width, 6);
        EXPECT_EQ(image::decode(bytes[1], "m.png").width, 6);
        EXPECT_EQ(image::decode(bytes[2], "s.png").width, 12);
    }
}

// One link covers text that is split into two spans. Only the first becomes a Markdown link; the
// second keeps plain text and an empty link list, so the address is not repeated.
TEST(PyMuPDFSpanLoader, OneElementPerSpan) {
    const Value elements = PyMuPDFSpanLoader().load(kPdf);
    const Value first = on_page(elements, 1);
    const Value* two = with_text(first, "two ");
    const Value* spans = with_text(first, "spans");
    ASSERT_NE(two, nullptr);
    ASSERT_NE(spans, nullptr);
    EXPECT_EQ((*two)["text"], "[two ](http://example.org/two)");  // the first span takes the link
    EXPECT_EQ((*spans)["text"], "spans");
    EXPECT_EQ((*spans)["metadata"]["links"], Value::array());
    EXPECT_FALSE((*two)["metadata"].contains("sorted_element_format"));
    const Value* courier = with_text(first, "Courier");
    ASSERT_NE(courier, nullptr);
    EXPECT_EQ((*courier)["metadata"]["font_color"], "#0000ff");
    EXPECT_EQ((*courier)["metadata"]["font_size"], 10);  // 9.5 rounds to even
}

// The page loader gives one picture element per page, even for the empty page 4 that the block
// loader leaves out. Given components from another loader, it puts each page's element ahead of
// that page's components and gathers their text and media into it.
TEST(PDFPageLoader, PagesHeadTheirComponents) {
    PDFPageLoader loader(36);
    const Value pages = loader.load(kPdf);
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[0]["structure"], "page");
    EXPECT_EQ(pages[2]["metadata"]["coordinates"], Value::parse("[0, 300, 400, 0]"));
    const std::string id = pages[0]["metadata"]["media"][0]["media_id"];
    EXPECT_EQ(pages[0]["text"], "[" + id + "]");

    auto component = [](const std::string& text, int page, Value media = nullptr) {
        Value metadata = {{"source", "s"}, {"source_type", "pdf"}, {"loaded_datetime", "t"}, {"page_number", page}};
        if (!media.is_null()) metadata["media"] = media;
        return Value{{"text", text}, {"structure", "uncategorized"}, {"metadata", metadata}};
    };
    // This is the very picture the loader makes for page 1, so it must be recognised as a repeat
    // when the page is drawn again with the same settings.
    const Value repeated = Value::array({pages[0]["metadata"]["media"][0]});
    const Value other = Value::parse(R"([{"media_type": "image", "media_content": "x", "media_content_type": "base64"}])");
    // The last component goes back to page 1 after one for page 2, to show what happens when the
    // input is not in page order.
    const Value components =
        Value::array({component("a", 1, repeated), component("b", 1, other), component("c", 2), component("late", 1)});
    const Value combined = loader.load(kPdf, components);
    // Five pages and four components: page 1, a, b, page 2, c, pages 3 to 5, late.
    ASSERT_EQ(combined.size(), 9u);
    // The page text is its picture id, a blank line, then the component texts joined by newlines.
    // "late" is missing from it although it names page 1, because it came after page 2 had begun.
    EXPECT_EQ(combined[0]["text"], "[" + id + "]\n\na\nb");
    EXPECT_EQ(combined[0]["metadata"]["media"].size(), 2u);  // the repeated page picture once
    EXPECT_EQ(combined[1]["text"], "a");
    EXPECT_EQ(combined[3]["structure"], "page");
    EXPECT_EQ(combined[4]["text"], "c");
    // Page 3 has no components, so its text ends right after the blank line.
    EXPECT_TRUE(combined[5]["text"].get<std::string>().ends_with("\n\n"));
    EXPECT_EQ(combined[8]["text"], "late");  // out of page order: kept after the last page
}

}  // namespace
}  // namespace zanth_tessel::loader
