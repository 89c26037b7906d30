// The text dictionary, links and page pictures against python3-fitz's on the same file: the
// values must be identical (on rotated pages the reference boxes are turned into the displayed
// frame first, and compared within a thousandth of a point).
#include "common/fixtures.hpp"
#include "common/reference_output.hpp"
#include "formats/pdf/page_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/value.hpp"

namespace zanth_tessel::formats::pdf {
namespace {

using zt_test::pdf::kFixtures;

// Runs the script on one PDF and parses its standard output as the expected values. A non-zero
// exit is recorded along with the script's stderr, but EXPECT does not stop here, so the parse
// still runs on whatever was printed.
Value reference(const std::string& pdf) {
    auto result = zt_test::reference_output(
        {"/usr/bin/python3", std::string(ZT_SOURCE_DIR) + "/tests/formats/pdf/fitz_reference.py", pdf});
    EXPECT_EQ(result.exit_code, 0) << pdf << ": " << result.stderr_text;
    return Value::parse(result.stdout_text);
}

// Carries reference boxes into the displayed frame. The matrix maps x to m0·x + m2·y + m4 and y to
// m1·x + m3·y + m5; a default Frame is the identity with `turned` false and hands boxes through
// unchanged.
struct Frame {
    double m[6] = {1, 0, 0, 1, 0, 0};
    bool turned = false;

    // Maps two opposite corners and sorts them again, because a turn can swap which corner is the
    // lesser. With m = {0, 1, -1, 0, 300, 0}, the box (10, 20, 50, 40) gives corners (280, 10) and
    // (260, 50), hence (260, 10, 280, 50). Two corners are enough only for quarter turns; at other
    // angles the other two would count as well.
    Rect rect(const Value& r) const {
        if (!turned) return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
        double xs[2], ys[2];
        for (int i = 0; i < 2; ++i) {
            const double x = r[i * 2].get<double>(), y = r[i * 2 + 1].get<double>();
            xs[i] = m[0] * x + m[2] * y + m[4];
            ys[i] = m[1] * x + m[3] * y + m[5];
        }
        return {std::min(xs[0], xs[1]), std::min(ys[0], ys[1]), std::max(xs[0], xs[1]), std::max(ys[0], ys[1])};
    }
};

// Unturned boxes must match to the last bit. Turned ones went through the multiplication in
// Frame::rect, whose rounding need not agree with the reader's own arithmetic, hence the
// tolerance.
void expect_rect(const Rect& ours, const Rect& theirs, bool turned, const std::string& where) {
    if (turned) {
        EXPECT_NEAR(ours.x0, theirs.x0, 1e-3) << where;
        EXPECT_NEAR(ours.y0, theirs.y0, 1e-3) << where;
        EXPECT_NEAR(ours.x1, theirs.x1, 1e-3) << where;
        EXPECT_NEAR(ours.y1, theirs.y1, 1e-3) << where;
    } else {
        EXPECT_EQ(ours.x0, theirs.x0) << where;
        EXPECT_EQ(ours.y0, theirs.y0) << where;
        EXPECT_EQ(ours.x1, theirs.x1) << where;
        EXPECT_EQ(ours.y1, theirs.y1) << where;
    }
}

// Walks blocks, lines and spans by index, so their order must agree with the reference as well as
// their values. Sizes are checked with ASSERT because the loops then index both sides; a failed
// ASSERT returns from this function only, and the caller goes on to the next page.
void compare_page(PageReader& reader, int index, const Value& want) {
    const std::string at = "page " + std::to_string(index + 1);
    Frame frame;
    frame.turned = want["rotation"].get<int>() != 0;
    for (int i = 0; i < 6; ++i) frame.m[i] = want["rotation_matrix"][i].get<double>();

    const PageReader::Result got = reader.read_text_dict(index);
    EXPECT_TRUE(got.error.empty()) << at << ": " << got.error;
    EXPECT_EQ(got.dict.width, want["width"].get<double>()) << at;
    EXPECT_EQ(got.dict.height, want["height"].get<double>()) << at;
    const Value& blocks = want["blocks"];
    ASSERT_EQ(got.dict.blocks.size(), blocks.size()) << at;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const DictBlock& block = got.dict.blocks[b];
        const Value& wb = blocks[b];
        const std::string where = at + " block " + std::to_string(b);
        EXPECT_EQ(block.number, wb["number"].get<int>()) << where;
        // The type decides which fields are compared below, so a mismatch has to end the page
        // here.
        ASSERT_EQ(block.type, wb["type"].get<int>()) << where;
        expect_rect(block.bbox, frame.rect(wb["bbox"]), frame.turned, where);
        if (block.type == kBlockImage) {
            EXPECT_EQ(block.width, wb["width"].get<int>()) << where;
            EXPECT_EQ(block.height, wb["height"].get<int>()) << where;
            EXPECT_EQ(block.ext, wb["ext"].get<std::string>()) << where;
            EXPECT_EQ(block.image.size(), wb["size"].get<size_t>()) << where;
            // The reference holds a digest of the picture's bytes, not the bytes, so a mismatch
            // shows only that they differ; the size check before it narrows that down.
            EXPECT_EQ(digest::sha256_hex(block.image), wb["sha256"].get<std::string>()) << where;
            // Frame maps boxes only, not picture transforms, so on turned pages the transform is
            // not compared. Span origins are left out below for the same reason.
            if (!frame.turned) {
                for (int i = 0; i < 6; ++i) EXPECT_EQ(block.transform[i], wb["transform"][i].get<double>()) << where;
            }
            continue;
        }
        ASSERT_EQ(block.lines.size(), wb["lines"].size()) << where;
        for (size_t l = 0; l < block.lines.size(); ++l) {
            const DictLine& line = block.lines[l];
            const Value& wl = wb["lines"][l];
            const std::string wline = where + " line " + std::to_string(l);
            expect_rect(line.bbox, frame.rect(wl["bbox"]), frame.turned, wline);
            EXPECT_EQ(line.wmode, wl["wmode"].get<int>()) << wline;
            ASSERT_EQ(line.spans.size(), wl["spans"].size()) << wline;
            for (size_t s = 0; s < line.spans.size(); ++s) {
                const DictSpan& span = line.spans[s];
                const Value& ws = wl["spans"][s];
                const std::string wspan = wline + " span " + std::to_string(s);
                expect_rect(span.bbox, frame.rect(ws["bbox"]), frame.turned, wspan);
                EXPECT_EQ(span.size, ws["size"].get<double>()) << wspan;
                EXPECT_EQ(span.flags, ws["flags"].get<int>()) << wspan;
                EXPECT_EQ(span.font, ws["font"].get<std::string>()) << wspan;
                EXPECT_EQ(span.color, ws["color"].get<std::uint32_t>()) << wspan;
                EXPECT_EQ(span.text, ws["text"].get<std::string>()) << wspan;
                if (!frame.turned) {
                    EXPECT_EQ(span.origin_x, ws["origin"][0].get<double>()) << wspan;
                    EXPECT_EQ(span.origin_y, ws["origin"][1].get<double>()) << wspan;
                }
            }
        }
    }
    const std::vector<PageLink> links = reader.read_links(index);
    ASSERT_EQ(links.size(), want["links"].size()) << at;
    for (size_t i = 0; i < links.size(); ++i) {
        const Value& wl = want["links"][i];
        // The reference's link boxes are taken as they are, through an identity Frame, and must be
        // exactly equal even on a rotated page.
        expect_rect(links[i].from, Frame{}.rect(wl["from"]), false, at + " link");
        EXPECT_EQ(links[i].uri, wl["uri"].get<std::string>()) << at;
    }
    // The reference keys its pictures by resolution written as a string, such as "72". Equal
    // digests need the same PNG bytes, so the encoding has to agree as well as the pixels.
    for (int dpi : {72, 150})
        EXPECT_EQ(digest::sha256_hex(reader.render_png(index, dpi)), want["png"][std::to_string(dpi)].get<std::string>())
            << at << " at " << dpi << " dpi";
}

TEST(PageReader, SameAsTheReference) {
    if (!zt_test::python_can_import("fitz")) GTEST_SKIP() << "python3-fitz is not installed";
    // Our own fixtures, then one page of each kind of real document (fitz_sample/README.md):
    // lines running past the page edge, fonts whose ascender and descender span less than an
    // em, zero-width symbols ending a line.
    for (const char* name : {"text_dict.pdf", "rotated.pdf", "fonts.pdf", "subset_font.pdf", "figure.pdf",
                             "fitz_sample/tex_symbol_fonts.pdf", "fitz_sample/dblatex_book.pdf",
                             "fitz_sample/doxygen_refman.pdf", "fitz_sample/sweave_vignette.pdf",
                             "fitz_sample/knitr_refcard.pdf", "fitz_sample/font_specimen.pdf"}) {
        // The messages of compare_page start at the page number; the trace adds which file it was.
        SCOPED_TRACE(name);
        const std::string path = kFixtures + name;
        const Value want = reference(path);
        PageReader reader(path);
        // Guards the loop below, which indexes the reference's pages by the reader's own count.
        ASSERT_EQ(static_cast<size_t>(reader.page_count()), want["pages"].size());
        for (int i = 0; i < reader.page_count(); ++i) compare_page(reader, i, want["pages"][i]);
    }
}

TEST(PageReader, TextIsMuPDFsOwnCharacters) {
    PageReader reader(kFixtures + "text_dict.pdf");
    // A newline closes each span, so the searched text must lie within a single span.
    std::string all;
    for (const DictBlock& block : reader.read_text_dict(0).dict.blocks)
        for (const DictLine& line : block.lines)
            for (const DictSpan& span : line.spans) all += span.text + "\n";
    EXPECT_NE(all.find("\\u0041 and \\usepackage"), std::string::npos) << all;
}

TEST(PageReader, RotatedPageBoxesAreInTheDisplayedFrame) {
    PageReader reader(kFixtures + "text_dict.pdf");
    const PageReader::Result page = reader.read_text_dict(2);
    const std::vector<PageLink> links = reader.read_links(2);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(page.dict.width, 300);
    EXPECT_EQ(page.dict.height, 400);
    // The link lies over the second line's text on the page as shown.
    const Rect text = page.dict.blocks.at(1).bbox;
    // Together the four strict comparisons say that the boxes overlap on both axes; boxes that
    // merely touch would fail.
    EXPECT_LT(links[0].from.x0, text.x1);
    EXPECT_GT(links[0].from.x1, text.x0);
    EXPECT_LT(links[0].from.y0, text.y1);
    EXPECT_GT(links[0].from.y1, text.y0);
}

TEST(PageReader, Failures) {
    EXPECT_THROW(PageReader(kFixtures + "absent.pdf"), FileNotFoundError);
    EXPECT_THROW(PageReader(kFixtures + "encrypted.pdf"), ValueError);
    // This path is not a PDF, and the expected error differs from the one for an absent path.
    EXPECT_THROW(PageReader(std::string(ZT_SOURCE_DIR) + "/README.md"), ValueError);
    PageReader reader(kFixtures + "text_dict.pdf");
    EXPECT_THROW(reader.read_text_dict(-1), IndexError);
    // Page indexes start at 0, so page_count() is the first one out of range.
    EXPECT_THROW(reader.read_links(reader.page_count()), IndexError);
    EXPECT_THROW(reader.render_png(0, 0), ValueError);
    EXPECT_THROW(reader.render_png(0, -72), ValueError);
    // 28,800 dpi is 400 pixels per point: even a page 100 points square would need 40,000 x 40,000
    // pixels.
    EXPECT_THROW(reader.render_png(0, 72 * 400), ValueError);  // over the pixel bound
    EXPECT_TRUE(reader.read_text_dict(3).dict.blocks.empty());  // the empty page
}

}  // namespace
}  // namespace zanth_tessel::formats::pdf
