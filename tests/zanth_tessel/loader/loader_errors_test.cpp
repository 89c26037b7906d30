// Every loader error names the file it was loading, with the reading helper's own text after it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/csv.hpp"
#include "zanth_tessel/loader/docx.hpp"
#include "zanth_tessel/loader/json.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pptx.hpp"
#include "zanth_tessel/loader/xlsx.hpp"

namespace zanth_tessel::loader {
namespace {

// Each case loads one bad file through one loader, then checks the error's class, its "<source>: "
// prefix, the helper's own words and that the path occurs just once. A load that returns normally
// is recorded as a failure and the loop goes on to the next case.
TEST(LoaderErrors, NameTheSourceAndKeepTheirKindAndText) {
    zt_test::TempDir dir;
    std::string deep_open, deep_close;
    // Each pass opens three elements, so 300 passes nest 900 levels, well past the 256 named in
    // the expected message. Every cell closes with an empty paragraph because WordprocessingML
    // wants a paragraph last in a cell, so depth is what stops the parser.
    for (int i = 0; i < 300; ++i) {
        deep_open += "<w:tbl><w:tr><w:tc>";
        deep_close = "<w:p/></w:tc></w:tr></w:tbl>" + deep_close;
    }
    std::string deep = dir.file("deep.docx");
    zt_test::write_zip(deep, zt_test::docx_package(deep_open + deep_close + "<w:sectPr/>"));
    std::string garbage_pptx = dir.write("garbage.pptx", "not a zip");
    std::string garbage_xlsx = dir.write("garbage.xlsx", "not a zip");

    struct Case {
        const char* name;
        // Held through the base class, so one table can mix loader classes.
        std::shared_ptr<BaseLoader> loader;
        std::string source;
        // A predicate, because a class can't be stored as a value. The dynamic_cast inside also
        // accepts derived classes, so a more specific error still passes.
        std::function<bool(const Exception&)> kind;
        std::string text;  // the helper's own message, after "<source>: "
    } cases[] = {
        {"stored elements, not JSON", std::make_shared<JSONElementsLoader>(), dir.write("bad.json", ""),
         [](const Exception& e) { return dynamic_cast<const JSONDecodeError*>(&e) != nullptr; },
         "Expecting value: line 1 column 1 (char 0)"},
        {"stored elements, not UTF-8", std::make_shared<JSONElementsLoader>(), dir.write("latin.json", "[\"\xdd\"]"),
         [](const Exception& e) { return dynamic_cast<const UnicodeDecodeError*>(&e) != nullptr; },
         "'utf-8' codec can't decode byte 0xdd"},
        {"stored elements, no text", std::make_shared<JSONElementsLoader>(),
         dir.write("notext.json", R"([{"metadata": {}}])"),
         [](const Exception& e) { return dynamic_cast<const KeyError*>(&e) != nullptr; }, "'text'"},
        {"crawl export, not JSON", std::make_shared<VetraCrawlJSONLoader>(), dir.write("crawl.json", "{"),
         [](const Exception& e) { return dynamic_cast<const JSONDecodeError*>(&e) != nullptr; }, "Expecting"},
        {"delimited text, not UTF-8", std::make_shared<PandasLoader>(), dir.write("latin.csv", "caf\xe9,x\n"),
         [](const Exception& e) { return dynamic_cast<const UnicodeDecodeError*>(&e) != nullptr; },
         "'utf-8' codec can't decode byte 0xe9"},
        {"delimited text, a long row", std::make_shared<PandasLoader>(), dir.write("long.csv", "a,b\n1,2,3\n"),
         [](const Exception& e) { return dynamic_cast<const ValueError*>(&e) != nullptr; },
         "Expected 2 fields in line 2, saw 3"},
        {"docx nested too deep", std::make_shared<DOCX2PythonLoader>(), deep,
         [](const Exception& e) { return dynamic_cast<const ValueError*>(&e) != nullptr; },
         "word/document.xml: malformed XML: elements nested more than 256 levels deep"},
        {"docx nested too deep, grid view", std::make_shared<PythonDOCXLoader>(), deep,
         [](const Exception& e) { return dynamic_cast<const ValueError*>(&e) != nullptr; },
         "word/document.xml: malformed XML: elements nested more than 256 levels deep"},
        {"pptx not a zip", std::make_shared<PythonPPTXLoader>(), garbage_pptx,
         [](const Exception& e) { return dynamic_cast<const ValueError*>(&e) != nullptr; }, "not a valid"},
        {"xlsx not a zip", std::make_shared<OpenpyxlLoader>(), garbage_xlsx,
         [](const Exception& e) { return dynamic_cast<const ValueError*>(&e) != nullptr; }, "not a valid"},
    };
    // The two text cases fail as UTF-8 because 0xdd and 0xe9 each open a multi-byte sequence, yet
    // a quote and a comma follow them. The long row has three values under a header of two.
    for (const Case& c : cases) {
        try {
            c.loader->load(c.source, nullptr, {});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Exception& e) {
            std::string message = e.what();
            EXPECT_TRUE(c.kind(e)) << c.name << ": " << e.kind();
            // With a start position of 0, rfind can match only at the very beginning, so a result
            // of 0 means the message starts with the path.
            EXPECT_EQ(message.rfind(c.source + ": ", 0), 0u) << c.name << ": " << message;
            EXPECT_NE(message.find(c.text), std::string::npos) << c.name << ": " << message;
            // libxml2 names this option in its own nesting error, and it would mean nothing to
            // someone who only asked to load a file.
            EXPECT_EQ(message.find("XML_PARSE_HUGE"), std::string::npos) << c.name;
            // First and last occurrence coincide when the path appears once. They would also agree
            // if it were absent, which the prefix check rules out.
            EXPECT_EQ(message.find(c.source), message.rfind(c.source)) << c.name << ": the source is named twice";
        }
    }
}

TEST(LoaderErrors, LibraryErrorsAndNamedMessagesPassUnchanged) {
    // Throws a copy of the given error and calls the helper from inside the handler, where the
    // exception is still current and can be rethrown. What comes out is flattened to "<kind>:
    // <message>", so one comparison covers both class and text.
    auto rethrown = [](auto&& error) -> std::string {
        try {
            try {
                throw error;
            } catch (const Exception&) {
                rethrow_naming_source("f.csv");
            }
        } catch (const Exception& e) {
            return std::string(e.kind()) + ": " + e.what();
        }
        // Reached only if the helper returns instead of throwing; the empty string then fails the
        // comparison.
        return "";
    };
    EXPECT_EQ(rethrown(ValueError("bad")), "ValueError: f.csv: bad");
    EXPECT_EQ(rethrown(KeyError("'k'")), "KeyError: f.csv: 'k'");
    // The message already holds f.csv, so no second prefix is expected.
    EXPECT_EQ(rethrown(FileNotFoundError("No such file: f.csv")), "FileNotFoundError: No such file: f.csv");
    // A cancellation is not about the file, so it keeps its bare text even though it names no
    // source.
    EXPECT_EQ(rethrown(CancelledError("stop")), "CancelledError: stop");
}

}  // namespace
}  // namespace zanth_tessel::loader
