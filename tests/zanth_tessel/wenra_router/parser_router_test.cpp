/*
 * Routes loaded elements, given in memory or as the path of a JSON file, and compares the
 * parser_type of the reply and the lines logged. A string is taken as a path and its file is
 * loaded; any other value is used as it is, and from there both go through the same checks. Empty
 * input is reported first, then the structure of all elements is validated, and finally the
 * source_type of the first one is looked up. Bad input gives "uncategorized" with a warning that
 * names the failed stage; a call without arguments throws.
 */
#include "zanth_tessel/wenra_router/parser_router.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_tessel::wenra_router {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;

// A valid element in which only source_type varies, since that is the field the lookup uses.
Value paragraph_element(const std::string& source_type) {
    return {{"text", "t"},
            {"structure", "paragraph"},
            {"metadata", {{"source", "s"}, {"source_type", source_type}, {"loaded_datetime", "2024-01-01 00:00:00"}}}};
}

// Takes a Value, so a string passed here is routed as a file path and not as content.
std::string routed_parser(const Value& source) { return ParserRouter().route({source})["parser_type"].get<std::string>(); }

// Eleven types have a parser and four do not. The lookup is exact, so "PDF" misses although "pdf"
// is listed.
TEST(ParserRouter, EachSourceTypeOfTheTableAndNoOther) {
    const std::pair<const char*, const char*> cases[] = {
        {"pdf", "pdf_parser"},       {"docx", "docx_parser"},   {"pptx", "pptx_parser"},
        {"xlsx", "xlsx_parser"},     {"html", "html_parser"},   {"csv", "csv_parser"},
        {"txt", "txt_parser"},       {"audio", "audio_parser"}, {"video", "video_parser"},
        {"image", "image_parser"},   {"google_docs", "google_docs_parser"},
        {"vetra_crawl", "uncategorized"}, {"json", "uncategorized"}, {"PDF", "uncategorized"},
        {"", "uncategorized"},
    };
    for (const auto& [source_type, parser_type] : cases) {
        // A new capture for each case, so that a line logged for an earlier type cannot satisfy
        // the check.
        LogCapture logs;
        Value reply = ParserRouter().route({Value::array({paragraph_element(source_type)})});
        // Compares the whole reply, so an additional key would fail as well.
        EXPECT_EQ(reply, Value({{"parser_type", parser_type}})) << source_type;
        EXPECT_TRUE(logs.contains(LogLevel::debug, std::string("Routed source_type '") + source_type +
                                                       "' to parser_type '" + parser_type + "'"));
        // An unlisted type in a well-formed element is no cause for a warning; it gets the same
        // debug line as a listed one, with 'uncategorized' as the parser.
        for (const auto& record : logs.records()) EXPECT_NE(record.level, LogLevel::warning) << source_type;
    }
    // Matches the eleven listed cases above, so a new entry in the table fails here until the
    // count is changed.
    EXPECT_EQ(ParserRouter().source_type_to_parser_type().size(), 11u);
}

TEST(ParserRouter, TheFirstElementDecidesAndEveryElementIsValidated) {
    Value mixed = Value::array({paragraph_element("docx"), paragraph_element("pdf")});
    EXPECT_EQ(routed_parser(mixed), "docx_parser");

    // "structure" may be absent and metadata may carry further keys; neither makes an element
    // invalid.
    Value loose = paragraph_element("pdf");
    loose.erase("structure");
    loose["metadata"]["page_number"] = 3;
    EXPECT_EQ(routed_parser(Value::array({loose})), "pdf_parser");

    Value broken = Value::array({paragraph_element("pdf"), paragraph_element("pdf"), paragraph_element("pdf")});
    // Only the third element is damaged. The first would give pdf_parser, so "uncategorized"
    // proves that validation reaches the end of the list before the lookup decides.
    broken[2].erase("text");
    LogCapture logs;
    EXPECT_EQ(routed_parser(broken), "uncategorized");
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Invalid loaded elements structure: "));
    // Extra arguments and options change nothing.
    EXPECT_EQ(ParserRouter().route({mixed, 5, "x"}, {{"input_type", "pdf"}})["parser_type"], "docx_parser");
}

// An empty array and an empty object count as empty, while null, numbers, booleans and a non-empty
// object count as a wrong structure. There is no string among the cases, because it would be read
// as a path.
TEST(ParserRouter, BadInMemoryShapesAreUncategorizedWithAWarning) {
    struct Case {
        Value source;
        const char* warning;
    } cases[] = {
        {Value::array(), "Loaded elements is empty."},
        {Value::object(), "Loaded elements is empty."},
        {nullptr, "Invalid loaded elements structure: "},
        {5, "Invalid loaded elements structure: "},
        {true, "Invalid loaded elements structure: "},
        {Value({{"a", 1}}), "Invalid loaded elements structure: "},
        {Value::array({"not a mapping"}), "Invalid loaded elements structure: "},
        {Value::array({{{"text", "t"}, {"metadata", 3}}}), "Invalid loaded elements structure: "},
        {Value::array({{{"text", 1}, {"metadata", paragraph_element("pdf")["metadata"]}}}), "Invalid loaded elements structure: "},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        EXPECT_EQ(routed_parser(c.source), "uncategorized") << c.source.dump();
        EXPECT_TRUE(logs.contains(LogLevel::warning, c.warning)) << c.source.dump();
    }
    EXPECT_THROW(ParserRouter().route({}), TypeError);
}

// The content of a file is judged like a value in memory, with one addition: a string inside the
// file is data, not another path. So "\"\"" is empty and "\"ab\"" is an invalid structure.
TEST(ParserRouter, FileSources) {
    zt_test::TempDir dir;
    std::string good = dir.write("good.json", json::dumps(Value::array({paragraph_element("xlsx")})));
    EXPECT_EQ(routed_parser(good), "xlsx_parser");

    struct Case {
        std::string content;
        const char* warning;
    } cases[] = {
        {"[]", "Loaded elements is empty."},
        {"{}", "Loaded elements is empty."},
        {"\"\"", "Loaded elements is empty."},
        {"{\"a\": 1}", "Invalid loaded elements structure: "},
        {"\"ab\"", "Invalid loaded elements structure: "},
        {"3", "Invalid loaded elements structure: "},
        {"false", "Invalid loaded elements structure: "},
        {"null", "Invalid loaded elements structure: "},
        {"\xEF\xBB\xBF[]", "Failed to load json from '"},
        {"[\"\xFF\"]", "Failed to load json from '"},
        {"[{\"text\": ", "Failed to load json from '"},
        {std::string(100000, '[') + std::string(100000, ']'), "Failed to load json from '"},
    };
    for (const auto& c : cases) {
        std::string path = dir.write("case.json", c.content);
        LogCapture logs;
        // The label is cut to 20 characters because the nested case is 200000 long. That case has
        // to fail while loading, as its warning shows, and not later in validation.
        EXPECT_EQ(routed_parser(path), "uncategorized") << c.content.substr(0, 20);
        EXPECT_TRUE(logs.contains(LogLevel::warning, c.warning)) << c.content.substr(0, 20);
    }

    // Nothing writes to this FIFO, so opening it to read would block the test; it has to be
    // refused as a load failure.
    std::string fifo = dir.file("fifo.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string missing = dir.file("missing.json");
    // "[]" is valid JSON as text, but as a source it names a file that does not exist. The length
    // 3 keeps the zero byte inside "a\0b".
    const std::string sources[] = {missing, dir.str(), fifo, "[]", std::string("a\0b", 3), std::string(1 << 20, 'x')};
    for (const auto& source : sources) {
        LogCapture logs;
        EXPECT_EQ(routed_parser(source), "uncategorized");
        EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to load json from '")) << source.substr(0, 40);
    }
    // The loop above checks only the start of the message. This capture pins the full text for a
    // missing file, with the path both before and after the error, whose number 2 is ENOENT.
    LogCapture logs;
    routed_parser(missing);
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to load json from '" + missing +
                                                     "': [Errno 2] No such file or directory: '" + missing + "'"));
}

}  // namespace
}  // namespace zanth_tessel::wenra_router
