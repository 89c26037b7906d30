/*
 * Pins the exact messages and kind names of two loader exceptions, since callers can see both. One
 * quotes its values in Python repr style, the other inserts them unchanged.
 */
#include "zanth_tessel/loader/exception.hpp"

#include <gtest/gtest.h>

namespace zanth_tessel::loader {
namespace {

// Quotes switch to double when the value holds a single quote, and a backslash is doubled: a\b
// becomes 'a\\b'. Letter case is kept.
TEST(UnsupportedFileExtensionError, QuotesBothValuesAsRepr) {
    struct Case {
        const char* ext;
        const char* loader;
        const char* message;
    } cases[] = {
        {"txt", "JSON Elements Loader", "File extension 'txt' is not supported for 'JSON Elements Loader'"},
        {"TXT", "PDF Miner Loader", "File extension 'TXT' is not supported for 'PDF Miner Loader'"},
        {"", "JSON Elements Loader", "File extension '' is not supported for 'JSON Elements Loader'"},
        {"it's", "x", "File extension \"it's\" is not supported for 'x'"},
        {"a\\b", "x", "File extension 'a\\\\b' is not supported for 'x'"},
    };
    for (const auto& c : cases) {
        UnsupportedFileExtensionError error(c.ext, c.loader);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_STREQ(error.kind(), "UnsupportedFileExtensionError");
    }
}

TEST(VideoConversionError, InsertsValuesAsPlainText) {
    EXPECT_EQ(VideoConversionError("/data/clip.mp4", "no sink").message(),
              "Video to audio conversion failed for '/data/clip.mp4': no sink");
    // An empty reason still leaves the colon and the space at the end.
    EXPECT_EQ(VideoConversionError("/data/clip.mp4", "").message(),
              "Video to audio conversion failed for '/data/clip.mp4': ");
    // Caught as the library's general exception.
    try {
        throw VideoConversionError("a", "b");
    } catch (const Exception& e) {
        // Through a base reference, kind() must still give the name of the derived class.
        EXPECT_STREQ(e.kind(), "VideoConversionError");
    }
}

}  // namespace
}  // namespace zanth_tessel::loader
