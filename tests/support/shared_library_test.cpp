#include "support/shared_library.hpp"

#include <gtest/gtest.h>
#include <link.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/curl_library.hpp"
#include "net/http_client.hpp"
#include "platform/zanth_datastore/graph_data_store/pq_library.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_loader.hpp"

namespace zanth_tessel::support {
namespace {

TEST(SharedLibrary, BindsFunctionsOfALoadedObject) {
    SharedLibrary zlib("libz.so.1");
    decltype(&::zlibVersion) version = nullptr;
    zlib.bind(version, "zlibVersion");
    EXPECT_STREQ(version(), ::zlibVersion());
}

TEST(SharedLibrary, MissingObjectsAndSymbolsAreImportErrors) {
    try {
        SharedLibrary missing("libzt-no-such-library.so.9");
        FAIL() << "loaded a library that does not exist";
    } catch (const ImportError& e) {
        EXPECT_NE(std::string(e.what()).find("libzt-no-such-library.so.9"), std::string::npos) << e.what();
    }
    SharedLibrary zlib("libz.so.1");
    EXPECT_THROW(zlib.symbol("zt_no_such_symbol"), ImportError);
}

struct Zlib {
    decltype(&::zlibVersion) version;
    decltype(&::adler32) adler32;
};

void bind_zlib(const SharedLibrary& object, Zlib& api) {
    object.bind(api.version, "zlibVersion");
    object.bind(api.adler32, "adler32");
}

TEST(SharedLibrary, FunctionTablesAreFilledThroughTheirBindFunction) {
    const Zlib zlib = function_table("libz.so.1", bind_zlib);
    EXPECT_STREQ(zlib.version(), ::zlibVersion());
    EXPECT_EQ(zlib.adler32(1, reinterpret_cast<const Bytef*>("abc"), 3), 0x024d0127u);
    // libm defines neither of zlib's symbols.
    EXPECT_THROW(function_table("libm.so.6", bind_zlib), ImportError);
}

TEST(SharedLibrary, OwnDirectoryHoldsTheLibrary) {
    const std::filesystem::path dir = SharedLibrary::own_directory();
    EXPECT_TRUE(std::filesystem::exists(dir / "libzanth_tessel.so")) << dir;
}

// The file names of every object mapped into this process now.
std::vector<std::string> mapped_objects() {
    std::vector<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name != nullptr && *info->dlpi_name != '\0')
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

bool is_mapped(const std::string& soname) {
    for (const auto& path : mapped_objects())
        if (std::filesystem::path(path).filename() == soname) return true;
    return false;
}

// A program that only reads a PDF (and holds an HTTP client it never uses) pays for neither
// libcurl nor libpq; their tables load them on first use. Nothing else in this test program
// talks HTTP or PostgreSQL.
TEST(SharedLibrary, NetworkAndDatabaseClientsLoadAtFirstUse) {
    zanth_tessel::loader::PDFMinerLoader loader;
    const auto elements = loader.load(std::string(ZT_FIXTURES_DIR) + "/pdf/figure.pdf");
    ASSERT_FALSE(elements.empty());
    zanth_tessel::net::HttpClient unused_client;
    // libvips brings libcurl itself (its FITS and MAT readers): when an earlier test of this
    // process loaded the imaging module, libcurl's absence proves nothing.
    if (!is_mapped("libvips.so.42")) {
        EXPECT_FALSE(is_mapped("libcurl.so.4"));
    }
    EXPECT_FALSE(is_mapped("libpq.so.5"));

    EXPECT_NE(zanth_tessel::net::curl_library().easy_init, nullptr);
    EXPECT_TRUE(is_mapped("libcurl.so.4"));
    EXPECT_NE(zanth_datastore::pq_library().exec, nullptr);
    EXPECT_TRUE(is_mapped("libpq.so.5"));
}

}  // namespace
}  // namespace zanth_tessel::support
