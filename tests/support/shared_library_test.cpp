#include "support/shared_library.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "support/errors.hpp"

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

TEST(SharedLibrary, OwnDirectoryHoldsTheLibrary) {
    const std::filesystem::path dir = SharedLibrary::own_directory();
    EXPECT_TRUE(std::filesystem::exists(dir / "libzanth_tessel.so")) << dir;
}

}  // namespace
}  // namespace zanth_tessel::support
