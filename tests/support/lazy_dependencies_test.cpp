/*
 * Checks that heavy third-party libraries stay out of the process until a feature needs them, and
 * that the feature then works. Two helpers look at the running process through dl_iterate_phdr:
 * one reads what the main library was linked against, the other asks whether a library is mapped
 * now. Tests compare that state before and after a first use. Mappings belong to the whole
 * process, so an earlier test can change what a later one sees.
 */
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"
#include "formats/frame/yaml_writer.hpp"
#include "formats/image/raster.hpp"
#include "formats/lang/language_detector.hpp"
#include "formats/mime/mime.hpp"
#include "formats/ooxml/zip_archive.hpp"
#include "platform/zanth_datastore/graph_data_store/sqlite_connection.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/module.hpp"

namespace zanth_tessel {
namespace {

// The NEEDED entries of the loaded libzanth_tessel.so, read from its dynamic section.
std::vector<std::string> library_needed() {
    std::vector<std::string> needed;
    // The callback goes in as a plain function pointer, so the lambda cannot capture and the
    // vector reaches it through the void pointer.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (std::string(info->dlpi_name).find("/libzanth_tessel.so") == std::string::npos) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
                const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                // DT_NEEDED values are offsets into the string table, whose own entry may come
                // later, so one pass finds the table and a second reads the names. The table's
                // address is used without adding dlpi_addr, which relies on the loader having
                // relocated it already.
                const char* strings = nullptr;
                for (const auto* d = dyn; d->d_tag != DT_NULL; ++d)
                    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
                for (const auto* d = dyn; strings && d->d_tag != DT_NULL; ++d)
                    if (d->d_tag == DT_NEEDED) static_cast<std::vector<std::string>*>(out)->push_back(strings + d->d_un.d_val);
            }
            // A non-zero return ends the walk, as the library has been found.
            return 1;
        },
        &needed);
    return needed;
}

bool loaded(const std::string& soname_prefix) {
    // The slash ties the match to the start of a file name: "/libvips.so" is found in
    // "/usr/lib/libvips.so.42" but not in "/usr/lib/libvips-cpp.so.42".
    std::string prefix = "/" + soname_prefix;
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void* wanted) {
                   return std::string(info->dlpi_name).find(*static_cast<std::string*>(wanted)) != std::string::npos ? 1 : 0;
               },
               &prefix) != 0;
}

TEST(LazyDependencies, HeavyLibrariesAreNotNeededAtStart) {
    const auto needed = library_needed();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(needed.empty());
    for (const std::string& name : needed) {
        for (const char* heavy : {"libvips", "libgst", "librsvg", "libcairo", "libsoxr", "libsndfile", "libcurl", "libpq",
                                  "libphonenumber", "libsqlite3", "libzip", "libmagic", "libyaml", "libuuid", "libcld2",
                                  "libcrypto"})
            EXPECT_NE(name.rfind(heavy, 0), 0u) << name;
    }
}

// The first use comes from several threads at once: each gets the one codec, loaded once.
TEST(LazyDependencies, ImagingLibraryIsLoadedAtFirstUse) {
    // Holds only while nothing earlier in this process has loaded libvips.
    EXPECT_FALSE(loaded("libvips.so"));
    const image::Raster grey{2, 1, "L", 1, {0, 255}};
    std::vector<std::string> pngs(4);
    std::vector<std::thread> threads;
    // The vector already has its full size, so the references stay valid and each thread writes an
    // element of its own without a lock.
    for (auto& png : pngs) threads.emplace_back([&grey, &png] { png = image::encode_png(grey); });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(loaded("libvips.so"));
    for (const auto& png : pngs) {
        ASSERT_EQ(png.substr(1, 3), "PNG");
        EXPECT_EQ(image::decode(png, "grey.png").pixels, grey.pixels);
    }
}

// Each of these is mapped by its first use, not at start, and works through its table or module.
// The modules and plugins of libvips and GStreamer bring some of them (libvips's slide reader
// SQLite), so once an earlier test of this process loaded either, a library mapped before its
// first use proves nothing. The test helpers write office files with libzip, so this program maps it anyway.
TEST(LazyDependencies, SmallLibrariesLoadAtFirstUse) {
    zt_test::TempDir dir;
    const std::string docx = [] {
        std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/office/sample.docx", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }();
    struct FirstUse {
        const char* soname;
        std::function<void()> use;
    };
    const std::vector<FirstUse> uses = {
        {"libsqlite3.so",
         [&dir] {
             zanth_datastore::SqliteConnection connection(dir.file("lazy.db"));
             connection.execute_script("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')");
             const auto rows = connection.query("SELECT v FROM t WHERE v = $1", {std::string("kept")});
             // ASSERT returns from this lambda only, so the test goes on to its next library.
             ASSERT_EQ(rows.size(), 1u);
             EXPECT_EQ(rows[0].at(0), std::optional<std::string>("kept"));
         }},
        {"libmagic.so", [] { EXPECT_EQ(mime::from_buffer("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"), "application/pdf"); }},
        {"libyaml-0.so", [] { EXPECT_EQ(frame::yaml_dump(Value::parse(R"({"a": [1, "x"]})")), "a:\n- 1\n- x\n"); }},
        {"libuuid.so",
         [] {
             const std::string id = digest::uuid4();
             // Index 14 is the version digit: 8 hex digits, a dash, 4 more and a dash come before
             // it.
             ASSERT_EQ(id.size(), 36u);
             EXPECT_EQ(id[14], '4');
         }},
        {"libcld2.so",
         [] { EXPECT_EQ(lang::detect("The weather was fine and the children played by the sea all day."), "en"); }},
        {"libzip.so",
         [&docx] {
             ooxml::ZipArchive archive(docx, "sample.docx");
             const auto& names = archive.names();
             EXPECT_NE(std::find(names.begin(), names.end(), "word/document.xml"), names.end());
         }},
    };
    // Taken once, before any use below can load something. When false, only the checks after each
    // use count.
    const bool clean = !loaded("libvips.so") && !loaded("libgstreamer-1.0.so");
    for (const FirstUse& first : uses) {
        SCOPED_TRACE(first.soname);
        if (clean && std::string(first.soname) != "libzip.so") {
            EXPECT_FALSE(loaded(first.soname));
        }
        first.use();
        EXPECT_TRUE(loaded(first.soname));
    }
}

TEST(LazyDependencies, MissingModuleIsAnImportErrorNamingIt) {
    try {
        support::module_entry("no_such_module");
        FAIL() << "opened a module that does not exist";
    } catch (const ImportError& e) {
        // The message must carry the file name built from the module's name, not just the bare
        // name.
        EXPECT_NE(std::string(e.what()).find("libzanth_tessel_no_such_module.so"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zanth_tessel
