// EMF to PNG through the real Inkscape, and through stand-in programs for the ways a run fails.
#include "formats/image/emf_converter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/temp_dir.hpp"
#include "formats/image/raster.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

// Reads in binary mode so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string, so the failure surfaces only in the caller's checks.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/image/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool empty_folder(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

TEST(EmfConverter, RecognisesTheEmfHeader) {
    std::string emf = fixture("two-squares.emf");
    std::string type2 = emf;
    // An EMF starts with a little-endian record type, 1 for the header. Only that byte becomes 2,
    // so nothing else can cause the rejection.
    type2[0] = '\x02';
    EXPECT_TRUE(is_emf(emf));
    // The signature fills bytes 40 to 43, so a 43-byte prefix stops one byte short of its end.
    EXPECT_FALSE(is_emf(emf.substr(0, 43)));
    EXPECT_FALSE(is_emf(type2));
    EXPECT_FALSE(is_emf(fixture("single.png")));
    EXPECT_FALSE(is_emf(""));
}

TEST(EmfConverter, InkscapeDrawsTheMetafile) {
    zt_test::TempDir tmp;
    // Points temporary files at a folder that starts empty, which lets the last check notice
    // anything left behind.
    zanth_tessel::EnvironmentScope tmpdir({{"TMPDIR", tmp.str()}});
    std::string png = convert_emf_to_png(fixture("two-squares.emf"));
    Raster raster = decode(png, "output.png");
    ASSERT_GT(raster.width, 30);
    ASSERT_GT(raster.height, 10);
    auto pixel = [&](int x, int y) {
        // Rows are stored top to bottom with interleaved bands: at width 40 with 3 bands, pixel
        // (10, 5) starts at (5 * 40 + 10) * 3 = 630.
        const auto* p = &raster.pixels[static_cast<std::size_t>((y * raster.width + x) * raster.bands)];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(raster.width / 4, raster.height / 2), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(raster.width * 3 / 4, raster.height / 2), (std::vector<int>{0, 0, 255}));
    EXPECT_TRUE(empty_folder(tmp.path()));  // the call's folder is gone
}

TEST(EmfConverter, InkscapeAbsentFromPath) {
    zt_test::TempDir tmp;
    std::filesystem::create_directory(tmp.path() / "bin");
    std::filesystem::create_directory(tmp.path() / "tmp");
    // The whole search path is one empty folder, kept apart from "tmp" so that each can be checked
    // alone.
    zanth_tessel::EnvironmentScope path({{"PATH", (tmp.path() / "bin").string()}});
    zanth_tessel::EnvironmentScope tmpdir({{"TMPDIR", (tmp.path() / "tmp").string()}});
    EXPECT_THROW(convert_emf_to_png(fixture("two-squares.emf")), FileNotFoundError);
    EXPECT_TRUE(empty_folder(tmp.path() / "tmp"));
}

// Stand-ins called with Inkscape's arguments: $1 input, $4 output.
TEST(EmfConverter, FailedRunsAreErrorsAndLeaveNothing) {
    zt_test::TempDir tmp;
    std::filesystem::create_directory(tmp.path() / "tmp");
    zanth_tessel::EnvironmentScope tmpdir({{"TMPDIR", (tmp.path() / "tmp").string()}});
    std::string png = fixture("single.png");
    std::string png_copy = tmp.write("real.png", png);
    // An empty `error` means the run must succeed. The "link" target is a valid PNG, so only the
    // link itself can be refused. "env" copies the picture only if all three variables lie below
    // the input's folder; otherwise it exits 0 without output, like "no-output".
    struct Case {
        const char* name;
        std::string script;
        const char* error;
    } cases[] = {
        {"exit", "exit 3", "RuntimeError"},
        {"no-output", "exit 0", "OSError"},
        {"not-png", "echo text > \"$4\"", "OSError"},
        {"link", "ln -s '" + png_copy + "' \"$4\"", "OSError"},
        {"folder", "mkdir \"$4\"", "OSError"},
        {"slow", "exec sleep 120", "TimeoutError"},
        {"env", "d=$(dirname \"$1\"); case \"$HOME:$TMPDIR:$XDG_CONFIG_HOME\" in \"$d\"/*:\"$d\"/*:\"$d\"/*) cp '" +
                    png_copy + "' \"$4\";; esac",
         ""},
    };
    for (const auto& c : cases) {
        std::string program = tmp.write(std::string(c.name) + ".sh", "#!/bin/sh\n" + c.script + "\n");
        ::chmod(program.c_str(), 0755);
        EmfConversionOptions options;
        options.program = program;
        // Only the program that never ends meets the short limit; starting a shell on a busy
        // machine can take longer than that.
        bool hangs = std::string(c.error) == "TimeoutError";
        options.timeout = hangs ? std::chrono::milliseconds(300) : std::chrono::milliseconds(30000);
        try {
            // The input need not be a metafile, since the scripts use at most its path.
            std::string out = convert_emf_to_png("emf", options);
            // Reached only when nothing was thrown, so a case that expects an error fails here.
            EXPECT_STREQ(c.error, "") << c.name;
            EXPECT_EQ(out, png) << c.name;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.kind(), c.error) << c.name << ": " << e.what();
        }
        // Checked inside the loop, after success and failure alike, so leftovers are tied to the
        // case that made them.
        EXPECT_TRUE(empty_folder(tmp.path() / "tmp")) << c.name;
    }
}

}  // namespace
}  // namespace zanth_tessel::image
