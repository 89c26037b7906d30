/*
 * Renders clipped areas of fixture pages and requires each PNG to have the same SHA-256 as the one
 * python3-fitz draws for that page and clip. Each case starts a Python process that prints the
 * reference digest, so the comparison is skipped where fitz cannot be imported. The refusals of
 * bad paths, pages, clips and sizes are tested without Python.
 */
#include "formats/pdf/page_renderer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/fixtures.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::formats::pdf {
namespace {

using zt_test::pdf::fixture;

// SHA-256 of the PNG that python3-fitz draws for the same page area.
std::string reference_digest(const std::string& pdf, int page, const ClipRect& clip) {
    char script[1024];
    // Seventeen significant digits carry a double through text unchanged, so Python clips at
    // exactly the same edges, 10.4 included.
    std::snprintf(script, sizeof script,
                  "import fitz, hashlib, sys; d = fitz.open(sys.argv[1]); "
                  "p = d[%d].get_pixmap(clip=fitz.Rect(%.17g, %.17g, %.17g, %.17g)); "
                  "print(hashlib.sha256(p.tobytes()).hexdigest())",
                  page, clip.x0, clip.y0, clip.x1, clip.y1);
    // The shell reads the script inside double quotes and the path inside single quotes, so
    // neither may contain its own kind of quote.
    std::string command = "/usr/bin/python3 -c \"" + std::string(script) + "\" '" + pdf + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {0};
    // A failed start or no output yields an empty string, which matches no digest, so the case
    // fails.
    if (pipe == nullptr) return "";
    if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = 0;
    pclose(pipe);
    std::string out(line);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(PageRenderer, SamePicturesAsTheReference) {
    if (!zt_test::python_can_import("fitz")) GTEST_SKIP() << "python3-fitz is not installed";
    struct Case {
        const char* file;
        int page;
        ClipRect clip;
    };
    const Case cases[] = {
        {"figure.pdf", 0, {72, 72, 300, 400}},
        {"figure.pdf", 0, {10.4, 20.6, 211.5, 150.5}},
        {"rotated.pdf", 0, {0, 0, 200, 100}},
        {"two_columns.pdf", 0, {-50, -50, 5000, 5000}},  // cut to the page
    };
    for (const Case& c : cases) {
        PageRenderer renderer(fixture(c.file));
        std::string png = renderer.render_png(c.page, c.clip);
        // Checks the eight-byte PNG signature first, so output of another kind stops the test
        // before any digest is compared.
        ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << c.file;
        EXPECT_EQ(digest::sha256_hex(png), reference_digest(fixture(c.file), c.page, c.clip)) << c.file;
    }
}

TEST(PageRenderer, Failures) {
    EXPECT_THROW(PageRenderer(fixture("absent.pdf")), FileNotFoundError);
    PageRenderer renderer(fixture("figure.pdf"));
    EXPECT_THROW(renderer.render_png(-1, {0, 0, 10, 10}), IndexError);
    EXPECT_THROW(renderer.render_png(renderer.page_count(), {0, 0, 10, 10}), IndexError);
    // x0 equals x1, so the area has no width although it is 40 points high.
    EXPECT_THROW(renderer.render_png(0, {10, 10, 10, 50}), ValueError);      // empty
    EXPECT_THROW(renderer.render_png(0, {9000, 9000, 9500, 9500}), ValueError);  // off the page
    EXPECT_THROW(renderer.render_png(0, {0, 0, 100, 100}, 1000), ValueError);   // over the pixel bound
}

}  // namespace
}  // namespace zanth_tessel::formats::pdf
