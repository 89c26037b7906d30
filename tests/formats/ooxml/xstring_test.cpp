#include "formats/ooxml/xstring.hpp"

#include <gtest/gtest.h>

namespace zanth_tessel::ooxml {
namespace {

TEST(XstringTest, DecodesOfficeEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"line_x000B_break", "line\vbreak"},
        {"back_x0008_space", "back\bspace"},
        {"_x0041__x00e9_", "A\xC3\xA9"},            // hex digits in either case
        {"_x005F_x000B_", "_x000B_"},               // an escaped underscore starts no escape
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},     // a surrogate pair is one code point
        {"_xD83D_ alone", "_xD83D_ alone"},         // a lone high half stays as written
        {"_xDE00_", "_xDE00_"},                     // and a lone low half
        {"_x0000_", "_x0000_"},                     // a NUL stays written
        {"_x00G1_ _x001_ x000B_ _x000B", "_x00G1_ _x001_ x000B_ _x000B"},  // not escapes
        {"__x0009_", "_\t"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_xstring(in), out) << in;
}

}  // namespace
}  // namespace zanth_tessel::ooxml
