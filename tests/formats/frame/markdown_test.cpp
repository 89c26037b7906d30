#include "formats/frame/markdown.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/errors.hpp"
#include "support/value.hpp"

namespace zanth_tessel::frame {
namespace {

Value markdown_golden() {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/frame/markdown_golden.json");
    std::stringstream text;
    text << in.rdbuf();
    return Value::parse(text.str());
}

std::vector<std::vector<Value>> rows_of(const Value& rows) {
    std::vector<std::vector<Value>> out;
    for (const auto& row : rows) out.emplace_back(row.begin(), row.end());
    return out;
}

// Cases made by pandas' to_markdown() and tabulate (tests/fixtures/frame/make_markdown_golden.py).
TEST(Markdown, MatchesGoldenCases) {
    Value cases = markdown_golden();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        std::string rendered;
        if (c["kind"] == "pipe") {
            rendered = pipe_table(c["headers"].get<std::vector<std::string>>(), rows_of(c["rows"]));
        } else {
            Frame frame = c["columns"].is_null()
                              ? Frame::from_rows(rows_of(c["rows"]))
                              : Frame(c["columns"].get<std::vector<std::string>>(), rows_of(c["rows"]));
            if (c["slice"].is_array()) frame = frame.slice_rows(c["slice"][0].get<std::size_t>(), c["slice"][1].get<std::size_t>());
            rendered = to_markdown(frame, MarkdownOptions{c["index"].get<bool>()});
        }
        EXPECT_EQ(rendered, c["expected"].get<std::string>());
    }
}

// The reference renderer fails on a float column holding "True"; here the word keeps its text.
TEST(Markdown, BooleanWordInFloatColumnKeepsItsText) {
    Frame frame = Frame::from_rows(std::vector<std::vector<std::string>>{{"True"}, {"1.5"}});
    EXPECT_EQ(to_markdown(frame),
              "|    |      0 |\n"
              "|---:|-------:|\n"
              "|  0 | True   |\n"
              "|  1 |    1.5 |");
}

TEST(Markdown, NamedIndexAndCustomLabels) {
    Frame frame = Frame::from_rows(std::vector<std::vector<std::string>>{{"x"}, {"y"}});
    frame.set_index({Value("r1"), Value("r2")}, "id");
    EXPECT_EQ(to_markdown(frame),
              "| id   | 0   |\n"
              "|:-----|:----|\n"
              "| r1   | x   |\n"
              "| r2   | y   |");
    EXPECT_THROW(frame.set_index({Value(1)}), ValueError);
}

TEST(Frame, ShortRowsArePaddedLongRowsRejected) {
    Frame frame({"a", "b"}, {{Value("1")}});
    EXPECT_EQ(frame.values(), Value::parse(R"([["1", null]])"));
    EXPECT_THROW(Frame({"a"}, {{Value("1"), Value("2")}}), ValueError);
}

}  // namespace
}  // namespace zanth_tessel::frame
