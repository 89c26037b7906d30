/*
 * Pins the tag vocabulary and the lookup from a tag name to a structure label. The lookup is exact
 * and case-sensitive, so h3 gives "heading 3" while H3 gives nothing, and a tag without a label
 * yields an empty optional rather than an empty string.
 */
#include "zanth_tessel/utils/html_constants.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zanth_tessel::utils::html_constants;

TEST(HtmlConstants, StructureOfTags) {
    struct Case {
        const char* tag;
        std::optional<std::string_view> structure;
    } cases[] = {
        {"h3", "heading 3"}, {"h1", "heading 1"}, {"h6", "heading 6"}, {"H3", std::nullopt},
        {"h7", std::nullopt}, {"h", std::nullopt}, {"", std::nullopt}, {"img", "image"},
        {"svg", "image"}, {"audio", "audio"}, {"video", "video"}, {"footer", "footer"},
        {"header", "header"}, {"title", "title"}, {"table", "table"}, {"iframe", std::nullopt},
        {"embed", std::nullopt}, {"p", std::nullopt}, {"li", std::nullopt}, {"a", std::nullopt},
        {"text", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Structure::get_structure(c.tag), c.structure) << c.tag;
}

TEST(HtmlConstants, Vocabulary) {
    // Heading names are indexed by level, so slot 0 holds no tag and must be tested before its
    // value is read.
    EXPECT_FALSE(HTMLTags::H[0].has_value());
    EXPECT_EQ(HTMLTags::H[6], "h6");
    EXPECT_EQ(HTMLTags::MEDIA_TAGS.front(), "img");
    EXPECT_EQ(HTMLTags::MEDIA_TAGS.back(), "embed");
    for (auto absent : {"source", "input", "table"})
        EXPECT_EQ(std::count(HTMLTags::MEDIA_TAGS.begin(), HTMLTags::MEDIA_TAGS.end(), absent), 0);
    EXPECT_EQ(MetaDataKeys::TITLE, HTMLTags::TITLE);
    EXPECT_EQ(ContentDataKeys::TABLE, HTMLTags::TABLE);
    // The braces mark where the text goes: with q, the word hi becomes "hi" with its quotes.
    EXPECT_EQ(formatting_template("q"), "\"{}\"");
    EXPECT_EQ(formatting_template("samp"), "```{}```");
    EXPECT_EQ(FORMATTING_TAGS.back().first, "blockquote");
    EXPECT_EQ(SPACING, "    ");
    EXPECT_EQ(TableConstants::MAX_CHAR_COUNT_PER_COLUMN, "max_char_count_per_column");
}
