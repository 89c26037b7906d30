/*
 * Checks the metadata a chunk gains from the elements it was made of. Media are merged for the
 * document types tested, while the chunk's own source type decides whether positions or
 * transcripts are added. Sources are read in order, and that order shows in the resulting lists.
 * The two helpers build elements and media entries so that each test states only the fields that
 * matter.
 */
#include "zanth_tessel/chunker/structured_element/chunk_enricher.hpp"

#include <gtest/gtest.h>

namespace zt = zanth_tessel;
using zt::Value;
using zt::model::Element;
using zt::model::ElementMetadata;
namespace ce = zt::chunker::chunk_enricher;

namespace {

Element make(std::string text, const std::string& source_type, Value extra = Value::object()) {
    ElementMetadata metadata("doc", source_type, "2024-01-01 00:00:00");
    for (auto& [key, value] : extra.items()) metadata.set(key, value);
    return Element(std::move(text), std::move(metadata));
}

// The id is derived from the content alone, so entries of different content types can share one
// id.
Value image(const std::string& content, const std::string& type = "base64") {
    return Value{{"media_type", "image"}, {"media_content", content}, {"media_content_type", type},
                 {"media_id", "image_" + content}};
}

}  // namespace

TEST(ChunkEnricher, MergesMediaOnceInFirstAppearanceOrder) {
    // Holds the same fields as image("a") but inserted in another order; it must still count as a
    // duplicate.
    Value reordered = Value::object();
    reordered["media_id"] = "image_a";
    reordered["media_content_type"] = "base64";
    reordered["media_content"] = "a";
    reordered["media_type"] = "image";
    std::vector<Element> sources = {
        make("x", "docx", {{"media", Value::array({image("a"), image("b"), image("a")})}}),
        make("y", "docx"),
        make("z", "docx", {{"media", Value::array({reordered, image("a", "url"), image("c")})}}),
    };
    Element chunk = ce::enrich_chunk(make("chunk", "docx"), sources);
    const Value& media = chunk.metadata.at("media");
    // Six entries go in and four remain: the second "a" and the reordered one are dropped. The
    // "url" entry stays despite having the same media_id, so the id alone does not make a
    // duplicate.
    ASSERT_EQ(media.size(), 4u);
    EXPECT_EQ(media[0], image("a"));
    EXPECT_EQ(media[1], image("b"));
    EXPECT_EQ(media[2], image("a", "url"));
    EXPECT_EQ(media[3], image("c"));
    EXPECT_FALSE(chunk.metadata.contains("position"));

    // Without any media the key is left out, not set to an empty array.
    EXPECT_FALSE(ce::enrich_chunk(make("chunk", "docx"), std::vector<Element>{make("y", "docx")}).metadata.contains("media"));
}

TEST(ChunkEnricher, PdfChunksGetThePositionsOfTheirElements) {
    Value coordinates = Value::array({10, 20, 30, 40});
    std::vector<Element> sources = {
        make("a", "pdf", {{"coordinates", coordinates}, {"page_number", 1}}),
        make("b", "pdf", {{"page_number", 1}}),
        make("c", "pdf", {{"coordinates", nullptr}, {"page_number", 2}, {"media", Value::array({image("m")})}}),
    };
    Element chunk = ce::enrich_chunk(make("chunk", "pdf"), sources);
    // What counts is that the coordinates key is present: "b" lacks it and is skipped, while the
    // null in "c" still yields an entry.
    Value expected = Value::array({Value{{"coordinates", coordinates}, {"page_number", 1}},
                                   Value{{"coordinates", nullptr}, {"page_number", 2}}});
    EXPECT_EQ(chunk.metadata.at("position"), expected);
    // Media come before the positions.
    EXPECT_EQ(chunk.metadata.extra().begin().key(), "media");

    EXPECT_FALSE(ce::enrich_chunk(make("chunk", "pdf"), std::vector<Element>{make("b", "pdf", {{"page_number", 1}})})
                     .metadata.contains("position"));
    // The source type is matched with case, so "PDF" gets no positions even from pdf sources.
    EXPECT_FALSE(ce::enrich_chunk(make("chunk", "PDF"), sources).metadata.contains("position"));
}

TEST(ChunkEnricher, AudioAndVideoChunksGetTranscripts) {
    std::vector<Element> sources = {
        make("hello", "audio", {{"start_time", 0.0}, {"end_time", 1.5}, {"lang_id", "en"}}),
        make("world", "audio", {{"start_time", 1.5}, {"end_time", 3}, {"lang_id", nullptr}}),
        make("again", "audio", {{"end_time", 4}}),
    };
    // The chunk's type selects the transcripts, even though it is "video" and the sources are
    // "audio". Each pair of newlines shrinks to one from left to right: two become one, three
    // become two and four become two.
    Element chunk = ce::enrich_chunk(make("hello\n\nworld\n\n\nagain\n\n\n\n", "video"), sources);
    EXPECT_EQ(chunk.text, "hello\nworld\n\nagain\n\n");
    const Value& transcripts = chunk.metadata.at("transcripts");
    ASSERT_EQ(transcripts.size(), 3u);
    EXPECT_EQ(transcripts[0], (Value{{"text", "hello"}, {"start_time", 0.0}, {"end_time", 1.5}, {"lang_id", "en"}}));
    EXPECT_TRUE(transcripts[1]["lang_id"].is_null());
    // A missing timing reads as null instead of failing the whole chunk call.
    EXPECT_TRUE(transcripts[2]["start_time"].is_null());
    EXPECT_EQ(transcripts[2]["end_time"], 4);

    // With no sources the key is still written, as an empty array, unlike media and position.
    EXPECT_EQ(ce::enrich_audio_chunk(make("a", "audio"), {}).metadata.at("transcripts"), Value::array());
}
