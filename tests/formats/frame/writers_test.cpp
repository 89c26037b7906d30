// CSV, HTML and YAML writers against golden cases made with Debian's pandas and PyYAML
// (tests/fixtures/frame/make_writer_golden.py).
#include <gtest/gtest.h>

#include "formats/frame/csv_writer.hpp"
#include "formats/frame/html_writer.hpp"
#include "formats/frame/yaml_writer.hpp"
#include "support/json.hpp"

namespace zt = zanth_tessel;
using zt::Value;
using zt::frame::Frame;

namespace {

// The fixture is loaded once, on the first call, and the two golden tests share it through a
// reference that stays valid until the program ends.
const Value& golden() {
    static const Value cases = zt::json::load_file(ZT_FIXTURES_DIR "/frame/writer_golden.json");
    return cases;
}

Frame frame_of(const Value& c) {
    std::vector<std::string> columns = c["columns"].get<std::vector<std::string>>();
    std::vector<Frame::Row> rows;
    for (const auto& row : c["rows"]) rows.emplace_back(row.begin(), row.end());
    return Frame(columns, rows);
}

}  // namespace

TEST(FrameWriters, CsvAndHtmlMatchPandas) {
    for (const auto& c : golden()["frames"]) {
        Frame frame = frame_of(c);
        bool index = c["index"].get<bool>();
        // The cases are not read by name, so the dumped rows and the index flag identify a failing
        // one.
        SCOPED_TRACE(zt::json::dumps(c["rows"]) + (index ? " index" : " no index"));
        EXPECT_EQ(zt::frame::to_csv(frame, index), c["csv"].get<std::string>());
        EXPECT_EQ(zt::frame::to_html(frame, index), c["html"].get<std::string>());
    }
}

TEST(FrameWriters, YamlMatchesPythonDump) {
    for (const auto& c : golden()["yaml"]) {
        std::vector<zt::frame::YamlMapping> records;
        for (const auto& pairs : c["records"]) {
            zt::frame::YamlMapping record;
            // A record arrives as a list of two-element arrays, key then value, so the entries are
            // appended in the order the fixture lists them.
            for (const auto& pair : pairs) record.emplace_back(pair[0], pair[1]);
            records.push_back(std::move(record));
        }
        EXPECT_EQ(zt::frame::yaml_dump(records), c["yaml"].get<std::string>());
    }
}

TEST(FrameWriters, YamlPlainScalarsThatReadBackAsOtherTypes) {
    // Only "0o7" and "1e+3" are expected to count as strings: YAML 1.1, which PyYAML follows,
    // writes octal as 07 and wants a dot in a float. The other texts would read back as null, a
    // boolean, a number, a date or a special token.
    for (const char* other : {"", "~", "null", "Yes", "off", "12", "-0x1f", "0o7", "1.5", ".5", "1e+3",
                              "2001-12-14", "2001-12-14t21:59:43.10-05:00", "<<", "="})
        EXPECT_EQ(zt::frame::yaml_plain_is_string(other), std::string(other) == "0o7" || std::string(other) == "1e+3")
            << other;
    // The text "2" is quoted because a plain 2 would read back as an integer.
    EXPECT_EQ(zt::frame::yaml_dump(Value::parse(R"({"a": [1, "2", null, true]})")), "a:\n- 1\n- '2'\n- null\n- true\n");
}
