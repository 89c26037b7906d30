// Glyph names read as the layout reference reads them: the Adobe glyph list, "uniXXXX" and
// "uXXXX" forms, "." suffixes dropped, "_" joining components; anything else is unread.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/pdf/code_readings.hpp"

namespace {

using zanth_tessel::formats::pdf::read_glyph_name;

TEST(CodeReadingsTest, GlyphNames) {
    const std::vector<std::pair<std::string, const char*>> read = {
        {"A", "A"},
        {"quoteleft", "\u2018"},
        {"epsilon1", "\u03F5"},      // a TeX name the glyph list of MuPDF knows
        {"uni0041", "A"},
        {"uni00410042", "AB"},
        {"u1F600", "\U0001F600"},
        {"A.sc", "A"},
        {"f_f_i", "ffi"},
        {"ff", "\uFB00"},
    };
    for (const auto& [name, text] : read) {
        std::string out;
        EXPECT_TRUE(read_glyph_name(name, out)) << name;
        EXPECT_EQ(out, text) << name;
    }
    for (const std::string name : {".notdef", "", "a33", "g123", "summationdisplay", "uniD800", "uni004", "u110000",
                                   "f_a33"}) {
        std::string out = "kept";
        EXPECT_FALSE(read_glyph_name(name, out)) << name;
        EXPECT_EQ(out, "kept") << name;
    }
}

}  // namespace
