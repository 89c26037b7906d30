#include "zanth_tessel/parser/document/txt_parser.hpp"

#include <gtest/gtest.h>

#include "elements.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::parser {
namespace {

using zt_test::element;
using zt_test::metadata;

TEST(TXTParserTest, UncategorizedLinesBecomeParagraphsAndNothingElseChanges) {
    Value input = Value::array({
        element("first line", "uncategorized", metadata("txt", {{"line", 1}})),
        element("", "uncategorized", metadata("txt")),
        element("\n", "uncategorized", metadata("txt")),
        element("kept", "title", metadata("txt")),
        element("kept", "table", metadata("txt")),
        element("kept", "Uncategorized", metadata("txt")),
        {{"text", "no structure key"}, {"metadata", metadata("txt")}},
    });
    const Value original = input;
    Value out = TXTParser().parse(input, Kwargs{{"anything", 1}});
    EXPECT_EQ(zt_test::structures(out),
              (std::vector<std::string>{"paragraph", "paragraph", "paragraph", "title", "table", "Uncategorized",
                                        "paragraph"}));
    EXPECT_EQ(zt_test::texts(out), zt_test::texts(original));
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].at("metadata"), original[i].at("metadata"));
    EXPECT_EQ(input, original);
    EXPECT_EQ(TXTParser().parse(Value::array()), Value::array());
}

TEST(TXTParserTest, MalformedElementsFailTheCall) {
    EXPECT_THROW(TXTParser().parse(Value::array({{{"metadata", metadata("txt")}}})), KeyError);
    EXPECT_THROW(TXTParser().parse(Value::array({{{"text", "x"}, {"metadata", {{"source", "s"}}}}})), ValidationError);
}

}  // namespace
}  // namespace zanth_tessel::parser
