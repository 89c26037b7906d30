#include <gtest/gtest.h>
#include <link.h>

#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"
#include "formats/image/raster.hpp"
#include "platform/zanth_datastore/graph_data_store/sqlite_connection.hpp"
#include "support/errors.hpp"
#include "support/module.hpp"

namespace zanth_tessel {
namespace {

// The NEEDED entries of the loaded libzanth_tessel.so, read from its dynamic section.
std::vector<std::string> library_needed() {
    std::vector<std::string> needed;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (std::string(info->dlpi_name).find("/libzanth_tessel.so") == std::string::npos) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
                const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                const char* strings = nullptr;
                for (const auto* d = dyn; d->d_tag != DT_NULL; ++d)
                    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
                for (const auto* d = dyn; strings && d->d_tag != DT_NULL; ++d)
                    if (d->d_tag == DT_NEEDED) static_cast<std::vector<std::string>*>(out)->push_back(strings + d->d_un.d_val);
            }
            return 1;
        },
        &needed);
    return needed;
}

bool loaded(const std::string& soname_prefix) {
    std::string prefix = "/" + soname_prefix;
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void* wanted) {
                   return std::string(info->dlpi_name).find(*static_cast<std::string*>(wanted)) != std::string::npos ? 1 : 0;
               },
               &prefix) != 0;
}

TEST(LazyDependencies, HeavyLibrariesAreNotNeededAtStart) {
    const auto needed = library_needed();
    ASSERT_FALSE(needed.empty());
    for (const std::string& name : needed) {
        for (const char* heavy : {"libvips", "libgst", "librsvg", "libcairo", "libsoxr", "libsndfile", "libcurl", "libpq",
                                  "libphonenumber", "libsqlite3"})
            EXPECT_NE(name.rfind(heavy, 0), 0u) << name;
    }
}

// The first use comes from several threads at once: each gets the one codec, loaded once.
TEST(LazyDependencies, ImagingLibraryIsLoadedAtFirstUse) {
    EXPECT_FALSE(loaded("libvips.so"));
    const image::Raster grey{2, 1, "L", 1, {0, 255}};
    std::vector<std::string> pngs(4);
    std::vector<std::thread> threads;
    for (auto& png : pngs) threads.emplace_back([&grey, &png] { png = image::encode_png(grey); });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(loaded("libvips.so"));
    for (const auto& png : pngs) {
        ASSERT_EQ(png.substr(1, 3), "PNG");
        EXPECT_EQ(image::decode(png, "grey.png").pixels, grey.pixels);
    }
}

// Only the graph stores talk to SQLite: it is mapped by the first connection, not at start.
// libvips's slide reader brings SQLite itself: once an earlier test of this process loaded the
// imaging module, SQLite's presence before the connection proves nothing.
TEST(LazyDependencies, SqliteIsLoadedByTheFirstConnection) {
    if (!loaded("libvips.so")) {
        EXPECT_FALSE(loaded("libsqlite3.so"));
    }
    zt_test::TempDir dir;
    zanth_datastore::SqliteConnection connection(dir.file("lazy.db"));
    EXPECT_TRUE(loaded("libsqlite3.so"));
    connection.execute_script("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')");
    const auto rows = connection.query("SELECT v FROM t WHERE v = $1", {std::string("kept")});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(0), std::optional<std::string>("kept"));
}

TEST(LazyDependencies, MissingModuleIsAnImportErrorNamingIt) {
    try {
        support::module_entry("no_such_module");
        FAIL() << "opened a module that does not exist";
    } catch (const ImportError& e) {
        EXPECT_NE(std::string(e.what()).find("libzanth_tessel_no_such_module.so"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zanth_tessel
