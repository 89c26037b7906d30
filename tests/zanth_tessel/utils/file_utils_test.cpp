/*
 * Pins down how paths are joined, how JSON and CSV files are written, and which errors bad names,
 * folders and contents raise. Written files are compared as exact text, so indentation, escapes
 * and line ends are part of what callers may rely on. Files go into temporary directories that
 * each test creates for itself.
 */
#include "zanth_tessel/utils/file_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::utils;

TEST(CreateFullPath, JoinsLikeThePlatform) {
    EXPECT_EQ(create_full_path("out", "page", "json"), "out/page.json");
    EXPECT_EQ(create_full_path("out/", "page", "json"), "out/page.json");
    EXPECT_EQ(create_full_path("", "page", "json"), "page.json");
    // An extension already in the name is kept, and the new one is still added.
    EXPECT_EQ(create_full_path("out", "page.json", "json"), "out/page.json.json");
    // An absolute name replaces the folder, as with operator/ of std::filesystem; save_to_json
    // refuses such names.
    EXPECT_EQ(create_full_path("out", "/abs/page", "json"), "/abs/page.json");
}

TEST(SaveToJson, WritesIndentedAsciiAndReadsBack) {
    zt_test::TempDir dir;
    // Neither level exists yet, so saving has to create both.
    std::string folder = dir.file("out/nested");
    std::string path = save_to_json(Value::array(), folder, "empty");
    EXPECT_EQ(path, folder + "/empty.json");
    EXPECT_EQ(fs::read_file(path), "[]");

    // The raw string hands the escape to the parser, which decodes it to one character; the writer
    // must turn it back into ASCII.
    Value elements = Value::parse(R"([{"text": "caf\u00e9", "n": [], "m": {"k": 1.5}}])");
    path = save_to_json(elements, folder, "page");
    EXPECT_EQ(fs::read_file(path),
              "[\n    {\n        \"text\": \"caf\\u00e9\",\n        \"n\": [],\n        \"m\": {\n            \"k\": 1.5\n        }\n    }\n]");
    EXPECT_EQ(read_json_file(path), elements);

    // Saving under the same name replaces the longer file completely, which leaves two files:
    // empty.json and page.json.
    save_to_json(Value::object(), folder, "page");
    EXPECT_EQ(fs::read_file(path), "{}");
    // Only the final file remains: nothing half-written beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

TEST(SaveToJson, RefusesNamesThatLeaveTheFolder) {
    zt_test::TempDir dir;
    for (const char* name : {"../escape", "a/b", "/etc/x"})
        EXPECT_THROW(save_to_json(Value::array(), dir.str(), name), ValueError) << name;
    EXPECT_FALSE(fs::exists(dir.file("../escape.json")));
}

TEST(FileHelpers, FolderAndReadFailures) {
    EXPECT_THROW(create_folder(""), FileNotFoundError);
    // An empty folder is an error here, although create_full_path accepts one.
    EXPECT_THROW(save_to_json(Value::array(), "", "x"), FileNotFoundError);
    zt_test::TempDir dir;
    std::string plain = dir.write("plain", "x");
    create_folder(plain);  // something exists there: nothing happens
    // create_folder accepted the plain file in silence, so the problem only shows when saving
    // beneath it.
    EXPECT_THROW(save_to_json(Value::array(), plain, "x"), OSError);
    EXPECT_THROW(read_json_file(dir.file("missing.json")), FileNotFoundError);
    EXPECT_THROW(read_json_file(dir.write("bad.json", "{nope")), ValueError);
    // Unlike save_to_json, save_file does not create missing folders.
    EXPECT_THROW(save_file("x", dir.file("no/such/folder.txt")), FileNotFoundError);
    save_file("content", dir.file("f.txt"));
    EXPECT_EQ(fs::read_file(dir.file("f.txt")), "content");
}

TEST(SaveToCsv, ColumnsInFirstAppearanceOrderWithEscapes) {
    zt_test::TempDir dir;
    Value rows = Value::parse(R"([
        {"text": "a,b", "structure": "he said \"hi\""},
        {"text": "back\\slash", "metadata": {"source": "a.pdf", "n": 1.5, "x": null, "t": true}},
        {"text": "line\nbreak", "structure": null}
    ])");
    save_to_csv(rows, dir.str(), "out");
    // The first row supplies text and structure, the second adds metadata. A missing key and a
    // null both become an empty field. Commas, quotes and newlines cause quoting, backslashes are
    // doubled, and a nested object is written in Python style, with None and True.
    EXPECT_EQ(fs::read_file(dir.file("out.csv")),
              "text,structure,metadata\n"
              "\"a,b\",\"he said \"\"hi\"\"\",\n"
              "back\\\\slash,,\"{'source': 'a.pdf', 'n': 1.5, 'x': None, 't': True}\"\n"
              "\"line\nbreak\",,\n");
}
