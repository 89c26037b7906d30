#include "formats/html/svg_rasterizer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "formats/html/svg_render_process.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/logger.hpp"

namespace zanth_tessel::html {
namespace {

std::string refusal(const std::string& svg, PageBudget* page = nullptr, const SvgLimits& limits = {}) {
    try {
        svg_to_png(svg, page, limits);
    } catch (const ValueError& e) {
        return e.what();
    }
    return "no error";
}

// The header of a PNG of the given size, enough for a reader to size it (nothing to decode).
std::string png_header(std::uint32_t width, std::uint32_t height) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           std::string("\x08\x06\0\0\0", 5) + be32(0) + be32(1) + "IDATx" + be32(0);
}

constexpr const char* kOnePixelPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

TEST(SvgRasterizer, NamesGetSvgCase) {
    EXPECT_EQ(with_svg_case("<svg viewbox=\"0 0 2 2\" preserveaspectratio='none'><lineargradient id=g "
                            "gradientunits=userSpaceOnUse></lineargradient><!-- <clippath> --><text>a<b</text>"
                            "<fegaussianblur stddeviation=\"2\"/></svg>"),
              "<svg viewBox=\"0 0 2 2\" preserveAspectRatio='none'><linearGradient id=g "
              "gradientUnits=userSpaceOnUse></linearGradient><!-- <clippath> --><text>a<b</text>"
              "<feGaussianBlur stdDeviation=\"2\"/></svg>");
    EXPECT_EQ(with_svg_case("<svg viewBox='0 0 1 1'/>"), "<svg viewBox='0 0 1 1'/>");
}

TEST(SvgRasterizer, RendersLowerCasedMarkup) {
    if (!svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    for (const char* svg : {"<svg viewbox=\"0 0 10 10\"><rect width=\"1\" height=\"1\"></rect></svg>",
                            "<svg width=\"4\" height=\"4\"><defs><rect id=\"r\" width=\"1\" height=\"1\"></rect></defs>"
                            "<use xlink:href=\"#r\"></use></svg>"})
        EXPECT_EQ(svg_to_png(svg).rfind("\x89PNG", 0), 0u) << svg;
    std::string embedded = std::string("<svg width=\"2\" height=\"2\"><image width=\"1\" height=\"1\" href=\"data:image/png;base64,") +
                           kOnePixelPng + "\"></image></svg>";
    EXPECT_EQ(svg_to_png(embedded).rfind("\x89PNG", 0), 0u);
}

TEST(SvgRasterizer, HostilePicturesAreRefusedBeforeDrawing) {
    if (!svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    // A 100x100 picture embedding a 30000x30000 one.
    std::string big = digest::base64_encode(png_header(30000, 30000));
    EXPECT_NE(refusal("<svg width='100' height='100'><image href='data:image/png;base64," + big + "'/></svg>")
                  .find("the SVG embeds a picture that is refused"),
              std::string::npos);
    std::string over = digest::base64_encode(png_header(10000, 9000));
    EXPECT_EQ(refusal("<svg width='100' height='100'><image xlink:href=' DATA:image/png;base64," + over + "'/></svg>"),
              "the SVG embeds a picture of 10000x9000 pixels, over the limit of 89478485");
    EXPECT_NE(refusal("<svg width='10' height='10'><feimage href='data:image/svg+xml,%3Csvg/%3E'/></svg>")
                  .find("refused"),
              std::string::npos);

    // Ten levels of ten <use> each: ten billion rectangles from a kilobyte.
    std::string bomb = "<svg width='10' height='10'><defs><rect id='l0' width='1' height='1'/>";
    for (int level = 1; level <= 10; ++level) {
        bomb += "<g id='l" + std::to_string(level) + "'>";
        for (int i = 0; i < 10; ++i) bomb += "<use href='#l" + std::to_string(level - 1) + "'/>";
        bomb += "</g>";
    }
    bomb += "</defs><use href='#l10'/></svg>";
    EXPECT_EQ(refusal(bomb), "the SVG draws more than 100000 elements (counting what <use> repeats)");
    // A reference cycle counts nothing; librsvg refuses it in its own words.
    EXPECT_NE(refusal("<svg width='2' height='2'><g id='a'><use href='#a'/></g></svg>"), "the SVG draws more than");
}

TEST(SvgRasterizer, PageBudget) {
    if (!svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    const std::string small = "<svg width='4' height='4'><rect width='1' height='1'/></svg>";
    PageBudget count("/pages/a.html");
    for (int i = 0; i < PageBudget::kMaxSvgCount; ++i) count.start_svg(0);
    EXPECT_EQ(refusal(small, &count), "the inline SVG of /pages/a.html is over its budget of 256 pictures");

    // Each filtered element drawn counts the canvas again, times the weight of its filter.
    // The least budget left, of a few, that lets the picture through.
    auto work_of = [](const std::string& svg) {
        for (long long left : {16LL, 32LL, 48LL, 16LL * 9, 16LL * 17, 16LL * 33}) {
            PageBudget page("m");
            page.start_svg(PageBudget::kMaxSvgWorkPixels - left);
            if (refusal(svg, &page) == "no error") return left;
        }
        return -1LL;
    };
    const std::string blur = "<filter id='f'><feGaussianBlur stdDeviation='1'/></filter>";
    EXPECT_EQ(work_of(small), 16);
    EXPECT_EQ(work_of("<svg width='4' height='4'>" + blur + "<rect width='1' height='1' filter='url(#f)'/></svg>"), 32);
    EXPECT_EQ(work_of("<svg width='4' height='4'>" + blur + "<g id='r'><rect style='filter: url(\"#f\")'/></g>"
                      "<use href='#r'/></svg>"),
              48);
    EXPECT_EQ(work_of("<svg width='4' height='4'><filter id='m'><feMorphology radius='50'/></filter>"
                      "<rect width='1' height='1' filter='url(#m)'/></svg>"),
              16 * 17);
    EXPECT_EQ(work_of("<svg width='4' height='4'><filter id='t'><feTurbulence numOctaves='32'/></filter>"
                      "<rect width='1' height='1' filter='url(#t)'/></svg>"),
              16 * 33);
    std::string kernel = "1";
    for (int i = 1; i < 64; ++i) kernel += " 1";
    EXPECT_EQ(work_of("<svg width='4' height='4'><filter id='c'><feConvolveMatrix order='8' kernelMatrix='" + kernel +
                      "'/></filter><rect width='1' height='1' filter='url(#c)'/></svg>"),
              16 * 9);
    PageBudget pixels("/pages/b.html");
    pixels.start_svg(PageBudget::kMaxSvgWorkPixels - 20);
    EXPECT_EQ(refusal("<svg width='4' height='4'>" + blur + "<rect width='1' height='1' filter='url(#f)'/></svg>",
                      &pixels),
              "the inline SVG of /pages/b.html is over its budget of 67108864 pixels of rendering work");

    PageBudget time("/pages/c.html");
    EXPECT_EQ(refusal(small, &time), "no error");
    time.add_svg_time(PageBudget::kMaxSvgTime);
    EXPECT_EQ(refusal(small, &time), "the inline SVG of /pages/c.html is over its budget of 20 s of rendering");
}

// Pictures on which librsvg panics (the process aborts) or works for minutes or gigabytes.
std::string ones(int n) {
    std::string out = "1";
    for (int i = 1; i < n; ++i) out += " 1";
    return out;
}
const std::string kConvolve21 = "<svg width='20' height='20'><filter id='f'><feConvolveMatrix order='21' kernelMatrix='" +
                                ones(441) + "'/></filter><rect width='20' height='20' filter='url(#f)'/></svg>";
const std::string kHugeFont = "<svg width='20' height='20'><text y='10' font-size='1e30'>a</text></svg>";
const std::string kTileOfEmptyFlood =
    "<svg width='20' height='20'><filter id='f'><feFlood width='0' height='0'/><feTile/></filter>"
    "<rect width='20' height='20' filter='url(#f)'/></svg>";

std::string filtered_mask_rectangles(int count) {
    std::string svg = "<svg width='2000' height='2000'><filter id='b'><feGaussianBlur stdDeviation='4'/></filter>"
                      "<mask id='m'><rect width='2000' height='2000' fill='#fff' filter='url(#b)'/></mask>";
    for (int i = 0; i < count; ++i)
        svg += "<rect x='" + std::to_string(i % 40 * 50) + "' y='" + std::to_string(i / 40 * 80) +
               "' width='40' height='40' mask='url(#m)'/>";
    return svg + "</svg>";
}

std::string long_text(std::size_t bytes) {
    std::string svg = "<svg width='400' height='100'><text y='50'>";
    while (svg.size() < bytes) svg += "lorem ipsum ";
    return svg + "</text></svg>";
}

// A page and a picture limit that only a hang reaches: on a quarter of a busy core, starting the
// drawing program and the panic itself take seconds, and must not meet the page's 20 s or a
// picture's 10 s.
constexpr std::chrono::hours kPatientPage{1};
const SvgLimits kPatientPicture{std::chrono::minutes(10)};

TEST(SvgRasterizer, APanicInLibrsvgFailsOnlyItsPicture) {
    if (!svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    const std::string small = "<svg width='4' height='4'><rect width='1' height='1'/></svg>";
    PageBudget page("/pages/panic.html", kPatientPage);
    for (const std::string& svg : {kConvolve21, kHugeFont, kTileOfEmptyFlood}) {
        std::string why = refusal(svg, &page, kPatientPicture);
        EXPECT_EQ(why.rfind("the SVG drawing program ended (signal 6, ", 0), 0u) << why;
        EXPECT_NE(why.find("panicked at"), std::string::npos) << why;
        // The page goes on with a fresh program.
        EXPECT_EQ(svg_to_png(small, &page, kPatientPicture).rfind("\x89PNG", 0), 0u);
    }
    EXPECT_EQ(refusal(kHugeFont, nullptr, kPatientPicture).rfind("the SVG drawing program ended", 0), 0u);
}

TEST(SvgRasterizer, DrawingTimeAndMemoryAreBounded) {
    if (!svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    const std::string mask = filtered_mask_rectangles(1000);  // minutes of drawing
    PageBudget page("/pages/slow.html");
    try {
        svg_to_png(mask, &page, SvgLimits{std::chrono::milliseconds(1000)});
        ADD_FAILURE() << "drawn";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "the SVG took longer than 1000 ms to draw");
    }
    // The page's time left stops a picture under way too.
    page.add_svg_time(PageBudget::kMaxSvgTime - std::chrono::seconds(2));
    EXPECT_EQ(refusal(mask, &page), "the inline SVG of /pages/slow.html is over its budget of 20 s of rendering");
    EXPECT_EQ(refusal(mask, &page), "the inline SVG of /pages/slow.html is over its budget of 20 s of rendering");

    // A megabyte of text asks for gigabytes: librsvg gives up within the limit, or the program ends.
    try {
        svg_to_png(long_text(1 << 20), nullptr, SvgLimits{kPatientPicture.time, 512u << 20});
        ADD_FAILURE() << "drawn";
    } catch (const ValueError& e) {
        std::string why = e.what();
        EXPECT_TRUE(why == "SVG could not be rendered: rendering error: NoMemory" ||
                    why.rfind("the SVG drawing program ended", 0) == 0)
            << why;
    }
}

// Once a page's time is spent, its further pictures are refused without starting the drawing
// program: slow pictures spend it (one or two, as fast as the machine stops them), and two
// hundred small ones after them start nothing.
TEST(SvgRasterizer, ASpentPageStartsNoProgram) {
    if (!svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    const std::string small = "<svg width='4' height='4'><rect width='1' height='1'/></svg>";
    const std::string slow = filtered_mask_rectangles(1000);  // minutes of drawing
    PageBudget page("/pages/many.html");
    page.add_svg_time(PageBudget::kMaxSvgTime - std::chrono::seconds(2));
    int tried = 0;
    for (; tried < 10 && page.svg_time_left() > std::chrono::steady_clock::duration::zero(); ++tried)
        EXPECT_NE(refusal(slow, &page, SvgLimits{std::chrono::milliseconds(1000)}), "no error");
    ASSERT_LE(page.svg_time_left(), std::chrono::steady_clock::duration::zero());
    const int starts = page.svg_process()->starts();
    EXPECT_EQ(starts, tried);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(refusal(small, &page), "the inline SVG of /pages/many.html is over its budget of 20 s of rendering");
    EXPECT_EQ(page.svg_process()->starts(), starts);
}

// A picture that ends the drawing program counts against a few tries, not the page's time: a
// page of tiny crashing pictures keeps its time, and after the tries its pictures are refused
// without starting the program again. The page and its pictures get bounds only a hang reaches,
// so that only the tries can end it however slowly a busy machine starts and ends the program;
// each crash may charge no more than what it took past its first second.
TEST(SvgRasterizer, PicturesThatEndTheProgramSpendTriesNotTime) {
    if (!svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    const std::string small = "<svg width='4' height='4'><rect width='1' height='1'/></svg>";
    const std::chrono::milliseconds hour = kPatientPage;
    PageBudget page("/pages/crash.html", hour);
    std::chrono::steady_clock::duration chargeable{};
    for (int i = 0; i < SvgRenderProcess::kMaxEnds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string why = refusal(kHugeFont, &page, kPatientPicture);
        chargeable += std::max<std::chrono::steady_clock::duration>(
            std::chrono::steady_clock::now() - start - std::chrono::seconds(1), std::chrono::steady_clock::duration::zero());
        EXPECT_EQ(why.rfind("the SVG drawing program ended (signal 6, ", 0), 0u) << why;
    }
    EXPECT_GE(page.svg_time_left(), std::chrono::steady_clock::duration(hour) - chargeable);
    EXPECT_EQ(page.svg_process()->starts(), SvgRenderProcess::kMaxEnds);
    EXPECT_EQ(refusal(small, &page, kPatientPicture),
              "the inline SVG of /pages/crash.html is over its budget of 8 pictures that end the drawing program");
    EXPECT_EQ(page.svg_process()->starts(), SvgRenderProcess::kMaxEnds);
}

// A picture's CPU time is bounded in the program itself, whatever the host's deadline.
TEST(SvgRasterizer, TheProgramEndsPastItsCpuTime) {
    if (!svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    SvgRenderProcess process;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    try {
        process.render(filtered_mask_rectangles(1000), nullptr, deadline, "deadline", 1u << 30, std::chrono::seconds(1));
        ADD_FAILURE() << "drawn";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("the SVG drawing program ended (signal 24, ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(process.last_ended());
    EXPECT_EQ(process.ends(), 1);
}

// The drawing programs among the children of `parent`.
std::vector<pid_t> svg_programs_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
        // comm is cut at 15 characters
        if (line.substr(open + 1, close - open - 1) != "zanth_tessel_sv") continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// Still running (not gone, not a zombie waiting for whoever adopted it).
bool still_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A host killed (or terminated) while its drawing program works on a picture of minutes takes
// the program with it.
TEST(SvgRasterizer, TheDrawingProgramEndsWithItsHost) {
    if (!svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    const std::string slow = filtered_mask_rectangles(1000);
    for (int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        pid_t host;
        {
            logging::ForkGuard guard;
            host = ::fork();
            if (host == 0) {
                guard.in_child();
                try {
                    svg_to_png(slow, nullptr, SvgLimits{std::chrono::milliseconds(600'000)});
                } catch (...) {
                }
                ::_exit(0);
            }
            guard.in_parent();
        }
        ASSERT_GT(host, 0);
        // The host's program, once it runs (a bound for a hang only).
        std::vector<pid_t> programs;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             programs.empty() && std::chrono::steady_clock::now() < until;)
            if ((programs = svg_programs_of(host)).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(host, signal);
        int status = 0;
        ::waitpid(host, &status, 0);
        ASSERT_EQ(programs.size(), 1u);
        bool gone = false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !gone && std::chrono::steady_clock::now() < until;)
            if (!(gone = !still_running(programs[0]))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(gone) << "the drawing program " << programs[0] << " outlived its host";
        if (!gone) ::kill(programs[0], SIGKILL);
    }
}

}  // namespace
}  // namespace zanth_tessel::html
