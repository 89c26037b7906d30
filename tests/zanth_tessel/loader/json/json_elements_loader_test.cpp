/*
 * Exercises a loader that reads a JSON file of stored elements back into an element list, with
 * each test writing its input to a temporary directory. The tests cover plain reading, records
 * handed over in advance through reuse, the errors for unusable input, and the rewriting of ids
 * when a file_id is passed. What reuse stores lasts only until the next load, so the order of
 * calls on one loader matters.
 */
#include "zanth_tessel/loader/json/json_elements_loader.hpp"

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "zanth_tessel/loader/exception.hpp"
#include "zanth_tessel/loader/json.hpp"

namespace zanth_tessel::loader {
namespace {

// Fields in extra are copied after the three defaults, so a test can add a metadata field or
// replace a default; {} leaves the defaults alone.
Value element(Value extra) {
    Value metadata = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-03-05 09:07:02"}};
    for (const auto& [k, v] : extra.items()) metadata[k] = v;
    return {{"text", "t"}, {"structure", "paragraph"}, {"metadata", metadata}};
}

TEST(JSONElementsLoader, ReturnsTheStoredElements) {
    zt_test::TempDir dir;
    JSONElementsLoader loader;
    // The second record has no structure and carries an unknown top-level key: loading fills in
    // "uncategorized" and drops the key.
    Value stored = Value::array({element({{"page_number", 1}}), Value{{"text", "u"}, {"metadata", element({})["metadata"]}, {"extra", 1}}});
    std::string path = dir.write("DATA.JSON", stored.dump());
    Value earlier = Value::array({element({})});
    // Neither extra argument shows in the result: the earlier element is not joined on, so the
    // size stays 2, and source stays "a.pdf" despite original_source.
    Value result = loader.load(path, earlier, {{"original_source", "ignored"}});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], stored[0]);
    EXPECT_EQ(result[1]["structure"], "uncategorized");
    EXPECT_FALSE(result[1].contains("extra"));
    EXPECT_EQ(loader.load(dir.write("empty.Json", "[]")), Value::array());
    EXPECT_EQ(loader.load(dir.file("empty.Json"), nullptr, {{"file_id", "f"}}), Value::array());
}

TEST(JSONElementsLoader, RecordsReadAlreadyServeOneLoadOfTheSameUnchangedFile) {
    zt_test::TempDir dir;
    std::string path = dir.write("a.json", Value::array({element({})}).dump());
    std::string other = dir.write("b.json", "[]");
    // The text differs from the "t" on disk, so each expectation shows which source served the
    // load. The stamp is taken when the lambda runs, so the file must already exist.
    auto read_already = [&](const std::string& source) {
        model::Element element("from the router", model::ElementMetadata("a.pdf", "pdf", "2024-03-05 09:07:02"), "paragraph");
        return JSONElementsLoader::ReadAlready{source, *fs::file_stamp(source), {element}};
    };
    JSONElementsLoader loader;
    loader.reuse(read_already(path));
    EXPECT_EQ(loader.load(path, nullptr, {{"file_id", "f"}})[0]["text"], "from the router");
    EXPECT_EQ(loader.load(path)[0]["text"], "t");  // taken once
    loader.reuse(read_already(path));
    EXPECT_EQ(loader.load(other), Value::array());  // another file: read, and the records dropped
    EXPECT_EQ(loader.load(path)[0]["text"], "t");
    loader.reuse(read_already(path));
    // The stamp was taken while the file held one element; after this write it no longer fits, so
    // the file is read and 2 elements come back.
    dir.write("a.json", Value::array({element({}), element({})}).dump());  // changed since
    EXPECT_EQ(loader.load_elements(path).size(), 2u);
}

TEST(JSONElementsLoader, Failures) {
    zt_test::TempDir dir;
    JSONElementsLoader loader;
    try {
        // Only the last suffix counts, and it is checked before the file is looked for: this path
        // was never created, yet the error is about the extension.
        loader.load("data.json.bak");
        ADD_FAILURE();
    } catch (const UnsupportedFileExtensionError& e) {
        EXPECT_EQ(e.message(), "File extension 'bak' is not supported for 'JSON Elements Loader'");
    }
    EXPECT_THROW(loader.load("/tmp/elements"), UnsupportedFileExtensionError);
    EXPECT_THROW(loader.load(dir.file("missing.json")), FileNotFoundError);
    EXPECT_THROW(loader.load(dir.write("bad.json", "[{")), JSONDecodeError);
    // A lone 0xE9 byte is "é" in Latin-1 but not valid UTF-8, so decoding fails before the JSON is
    // judged.
    EXPECT_THROW(loader.load(dir.write("latin.json", "[\"\xe9\"]")), UnicodeDecodeError);
    EXPECT_THROW(loader.load(dir.write("nometa.json", R"([{"text": "x"}])")), KeyError);
}

// The rewrite moves only ids equal to the former id or starting with it and "-".
TEST(JSONElementsLoader, FileIdRewrite) {
    zt_test::TempDir dir;
    JSONElementsLoader loader;
    // The former id is taken per element: the second has none, so its "a1-1" stays. In the third,
    // "a1a1-2" lacks the "-" right after "a1", and "a1-a1-1" loses only its leading "a1". The
    // fourth has an empty former id, which must not match "-1".
    Value stored = Value::array({
        element({{"file_id", "a1"}, {"chunk_id", "a1-TableChunker-4000-0-markdown-2"}, {"previous_chunk", nullptr},
                 {"next_chunk", "a1-x-3"}, {"parent_chunk", ""}, {"children_chunk", Value::array({"a1-c-1", "zz-1", "a1"})},
                 {"other", "a1-keep"}}),
        element({{"chunk_id", "a1-1"}}),
        element({{"file_id", "a1"}, {"chunk_id", "c3-7"}, {"next_chunk", "a1a1-2"}, {"previous_chunk", "a1-a1-1"}}),
        element({{"file_id", ""}, {"chunk_id", "-1"}}),
    });
    std::string path = dir.write("chunks.json", stored.dump());
    Value out = loader.load(path, nullptr, {{"file_id", "b2"}});
    EXPECT_EQ(out[0]["metadata"]["file_id"], "b2");
    EXPECT_EQ(out[0]["metadata"]["chunk_id"], "b2-TableChunker-4000-0-markdown-2");
    EXPECT_EQ(out[0]["metadata"]["previous_chunk"], nullptr);
    EXPECT_EQ(out[0]["metadata"]["next_chunk"], "b2-x-3");
    EXPECT_EQ(out[0]["metadata"]["parent_chunk"], "");
    // List entries are judged one by one: a prefixed id and a bare "a1" move, while "zz-1" stays.
    EXPECT_EQ(out[0]["metadata"]["children_chunk"], Value::array({"b2-c-1", "zz-1", "b2"}));
    EXPECT_EQ(out[0]["metadata"]["other"], "a1-keep");
    EXPECT_EQ(out[1]["metadata"]["file_id"], "b2");
    EXPECT_EQ(out[1]["metadata"]["chunk_id"], "a1-1");
    EXPECT_EQ(out[2]["metadata"]["chunk_id"], "c3-7");
    EXPECT_EQ(out[2]["metadata"]["next_chunk"], "a1a1-2");
    EXPECT_EQ(out[2]["metadata"]["previous_chunk"], "b2-a1-1");
    EXPECT_EQ(out[3]["metadata"]["chunk_id"], "-1");
    // No rewrite without a usable id; the stored file is never changed.
    EXPECT_EQ(loader.load(path, nullptr, {{"file_id", ""}}), stored);
    EXPECT_EQ(loader.load(path, nullptr, {{"file_id", "a1"}})[0]["metadata"]["chunk_id"], stored[0]["metadata"]["chunk_id"]);
    EXPECT_EQ(loader.load(path), stored);
    // Ids that are not strings raise an error instead of being converted: here a numeric chunk_id,
    // below a numeric file_id.
    EXPECT_THROW(loader.load(dir.write("n.json", Value::array({element({{"file_id", "a"}, {"chunk_id", 5}})}).dump()),
                             nullptr, {{"file_id", "b"}}),
                 AttributeError);
    EXPECT_THROW(loader.load(dir.write("m.json", Value::array({element({{"file_id", 3}, {"chunk_id", "3-1"}})}).dump()),
                             nullptr, {{"file_id", "b"}}),
                 TypeError);
}

}  // namespace
}  // namespace zanth_tessel::loader
