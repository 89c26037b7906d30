/*
 * Runs hand-built element lists through the chunk relation generator and reads the links back,
 * then checks the free functions that turn a model, prompts and JSON settings into a cache key and
 * invoker settings. The relation tests follow one file id from where it is found (the keyword, the
 * first element or a new one) into the chunk ids and neighbour links. The key tests need no
 * generator or server: they compare serialised text and hashes with fixed values, so a change in
 * escaping or key order shows as a mismatch.
 */
#include <gtest/gtest.h>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/data_generator.hpp"
#include "zanth_tessel/data_generator/generator_key.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::data_generator;
namespace rewrite = zanth_tessel::data_generator::llm_text_rewrite_data_generator;

namespace {

// Extras are copied after the defaults, so an extra named like a default, such as source, replaces
// it.
Value element(const std::string& text, const std::string& structure = "paragraph", Value extra = Value::object()) {
    Value metadata = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
    for (const auto& [k, v] : extra.items()) metadata[k] = v;
    return {{"text", text}, {"structure", structure}, {"metadata", metadata}};
}

static_assert(std::is_abstract_v<BaseDataGenerator>);

TEST(ChunkRelationMetadata, ChainsPositionsAndIds) {
    zanth_core::LogCapture logs;
    ChunkRelationMetadataDataGenerator generator;
    // The stored ids disagree on purpose: abc, zzz and none. The first element decides for the
    // whole list, so zzz has to be overwritten and the third element gets abc as well.
    Value in = Value::array({element("a", "paragraph", {{"file_id", "abc"}}), element("b", "table", {{"file_id", "zzz"}}),
                             element("c")});
    in[0]["extra"] = 1;
    Value out = generator.generate(in);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].size(), 3u);  // only text, structure, metadata
    const char* base = "abc-ChunkRelationMetadataDataGenerator-";
    // Chunk numbers start at 1 while i starts at 0: for i = 1 the chunk id ends in 2, the previous
    // one in 1 and the next one in 3. The two ends of the chain hold null.
    for (int i = 0; i < 3; ++i) {
        const Value& m = out[i]["metadata"];
        EXPECT_EQ(m["file_id"], "abc");
        EXPECT_EQ(m["chunk_id"], base + std::to_string(i + 1));
        EXPECT_EQ(m["previous_chunk"], i == 0 ? Value() : Value(base + std::to_string(i)));
        EXPECT_EQ(m["next_chunk"], i == 2 ? Value() : Value(base + std::to_string(i + 2)));
        EXPECT_TRUE(m["parent_chunk"].is_null() && m["children_chunk"].is_null());
        // The type needs its own check, because get<double>() would accept the integer 1 just as
        // well as 1.0.
        EXPECT_TRUE(m["order"].is_number_float());
        EXPECT_EQ(m["order"].get<double>(), i + 1.0);
    }
    // The keyword beats the id stored in the elements, so abc gives way to F.
    EXPECT_EQ(generator.generate(in, Kwargs{{"file_id", "F"}})[1]["metadata"]["chunk_id"],
              "F-ChunkRelationMetadataDataGenerator-2");
    // An empty keyword falls through; an empty stored file id is taken as it is.
    Value empty_id = Value::array({element("a", "p", {{"file_id", ""}})});
    EXPECT_EQ(generator.generate(empty_id, Kwargs{{"file_id", ""}})[0]["metadata"]["chunk_id"],
              "-ChunkRelationMetadataDataGenerator-1");
    // Has to stand before the calls without any id below, since those do log this message into the
    // same capture.
    EXPECT_FALSE(logs.contains(zanth_core::LogLevel::info, "No file_id provided"));
    // No id anywhere: a new 32-digit one per call.
    Value bare = Value::array({element("x")});
    std::string id1 = generator.generate(bare)[0]["metadata"]["file_id"];
    std::string id2 = generator.generate(bare)[0]["metadata"]["file_id"];
    EXPECT_EQ(id1.size(), 32u);
    EXPECT_NE(id1, id2);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::info, "No file_id provided. Generated UUID: " + id1));
}

TEST(ChunkRelationMetadata, SkipsListsThatCarryTheKeysAndEmptyLists) {
    ChunkRelationMetadataDataGenerator generator;
    // Six relation keys on the first element are enough to skip the list, even though they are
    // null and the second element has none of them.
    Value all = Value::array({element("a", "p", {{"file_id", nullptr}, {"chunk_id", nullptr}, {"previous_chunk", nullptr},
                                                {"next_chunk", nullptr}, {"parent_chunk", nullptr}, {"children_chunk", nullptr}}),
                              element("b")});
    // A normal run drops unknown top-level keys, so finding this one again shows that the list
    // came back untouched.
    all[0]["other"] = true;
    EXPECT_EQ(generator.generate(all), all);
    Value five = all;
    // With one of the six keys gone the list is processed again, and the second element receives
    // its order, 2.0.
    five[0]["metadata"].erase("children_chunk");
    EXPECT_EQ(generator.generate(five)[1]["metadata"]["order"], 2.0);
    EXPECT_EQ(generator.generate(Value::array()), Value::array());
    EXPECT_THROW(generator.generate(Value::array({{{"text", "no metadata"}}})), KeyError);
}

TEST(GeneratorKey, MatchesPythonJsonAndSha256) {
    // Goldens from /usr/bin/python3: json.dumps(..., sort_keys=True, separators=(",", ":")), hashlib.sha256.
    EXPECT_EQ(configuration_key(rewrite::DEFAULT_MODEL_ID, rewrite::DEFAULT_SYSTEM_PROMPT, rewrite::DEFAULT_USER_PROMPT,
                                Value::object(), Value::object()),
              "8b32c2b7925bbc4e3368c557340b1975eac71d0c6641f024c79811cce0ce5ed8");
    // The two settings go in as already serialised strings, so they are encoded twice in the final
    // text. A length other than 1877 points to a changed prompt or changed escaping rather than to
    // the hash.
    Value array = Value::array({rewrite::DEFAULT_MODEL_ID, rewrite::DEFAULT_SYSTEM_PROMPT, rewrite::DEFAULT_USER_PROMPT,
                                compact_sorted_json(Value::object()), compact_sorted_json(Value::object())});
    EXPECT_EQ(compact_sorted_json(array).size(), 1877u);
    Value retry = Value::parse(R"({"b": 1, "a": 2.0, "c": {"z": null, "y": [true, 0.5]}})");
    Value hyper = Value::parse(R"({"temperature": 0.0, "stop": ["\n"]})");
    Value odd = Value::array({"openai/gpt-4o", "sys \u00e9 \U0001F600 \x7f", "u {text}", compact_sorted_json(retry),
                              compact_sorted_json(hyper)});
    EXPECT_EQ(compact_sorted_json(odd),
              R"(["openai/gpt-4o","sys \u00e9 \ud83d\ude00 \u007f","u {text}","{\"a\":2.0,\"b\":1,\"c\":{\"y\":[true,0.5],\"z\":null}}","{\"stop\":[\"\\n\"],\"temperature\":0.0}"])");
    EXPECT_EQ(configuration_key("openai/gpt-4o", "sys \u00e9 \U0001F600 \x7f", "u {text}", retry, hyper),
              "3a4de966db9de0efacad41b9c262401530ea22074915298269e51d7ceab3f0ba");
    // Insertion order does not matter; null and {} differ.
    EXPECT_EQ(configuration_key("m", "s", "u", Value::parse(R"({"a":2,"b":1})"), Value::object()),
              configuration_key("m", "s", "u", Value::parse(R"({"b":1,"a":2})"), Value::object()));
    // The two values serialise to different text, null and {}, so they give separate keys.
    EXPECT_NE(configuration_key("m", "s", "u", nullptr, Value::object()),
              configuration_key("m", "s", "u", Value::object(), Value::object()));
    Kwargs with_object;
    // An option stored as an object has no JSON form to build a key from. It must raise rather
    // than fall back to the default passed in.
    with_object.set_object("retry_config", 5);
    EXPECT_THROW(json_option(with_object, "retry_config", Value::object()), TypeError);
}

TEST(GeneratorKey, InvokerPartsOfAConfiguration) {
    const std::map<std::string, std::string> keys = {{"m", "k"}, {"blank", ""}};
    EXPECT_EQ(model_api_key(keys, "m"), "k");
    for (const Value& id : {Value("blank"), Value("other"), Value(5), Value()}) EXPECT_FALSE(model_api_key(keys, id)) << id;
    // The list holds the configured ids in map order, including one for which model_api_key finds
    // no key.
    EXPECT_EQ(model_ids(keys), Value::parse(R"(["blank", "m"])"));

    EXPECT_FALSE(lm_invoker_config(Value::object(), Value::object()));
    EXPECT_FALSE(lm_invoker_config(nullptr, nullptr));
    // One non-empty side is enough to get a configuration; the other side stays unset or an empty
    // object.
    auto hyper_only = lm_invoker_config(Value::object(), {{"temperature", 0.5}});
    ASSERT_TRUE(hyper_only);
    EXPECT_FALSE(hyper_only->retry_config);
    EXPECT_EQ(hyper_only->default_hyperparameters, Value({{"temperature", 0.5}}));
    auto retry_only = lm_invoker_config({{"max_retries", 1}}, Value::object());
    ASSERT_TRUE(retry_only && retry_only->retry_config);
    EXPECT_EQ(retry_only->retry_config->max_retries, 1);
    EXPECT_EQ(retry_only->default_hyperparameters, Value::object());
    // A misspelt setting is refused, not ignored, so max_retry cannot silently leave the retries
    // at their default.
    EXPECT_THROW(lm_invoker_config({{"max_retry", 1}}, Value::object()), ValidationError);
    EXPECT_THROW(text_option(5, "model_id"), TypeError);
}

}  // namespace
