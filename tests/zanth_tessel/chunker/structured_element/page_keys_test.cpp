/*
 * Checks how a chunk takes over the page or slide numbers of its source elements. The source type
 * selects the key, the first number goes under the singular key, and a plural list is added only
 * when the numbers differ. One table of cases drives the enrichment, and two direct checks cover
 * the predicate has_page_keys.
 */
#include "zanth_tessel/chunker/structured_element/page_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zanth_tessel::chunker::page_keys_test {

using page_keys::enrich_with_page_keys;
using page_keys::has_page_keys;

using model::Element;
using model::ElementMetadata;

// A null key builds an element without any page key, and the number is then ignored.
Element on(const std::string& source_type, const char* key, Value number) {
    ElementMetadata metadata("doc", source_type, "2024-01-01 00:00:00");
    if (key) metadata.set(key, std::move(number));
    return Element("text", std::move(metadata));
}

TEST(PageKeys, TheFirstPageOrSlideAndAllOfThemWhenSeveral) {
    struct Case {
        const char* name;
        std::vector<Element> sources;
        Element chunk;
        Value expected;  // the chunk's page or slide keys
    };
    // Repeats collapse, so 2, 2, 3 gives first page 2 and the list 2, 3. A null number is skipped,
    // which leaves the single page 4 without a list. A chunk that already has page 9 keeps it and
    // gains no list from sources 7 and 8.
    const std::vector<Case> cases = {
        {"pdf pages", {on("pdf", "page_number", 2), on("pdf", "page_number", 2), on("pdf", "page_number", 3)},
         on("pdf", nullptr, nullptr), {{"page_number", 2}, {"page_numbers", {2, 3}}}},
        {"one pdf page", {on("pdf", "page_number", 4), on("pdf", "page_number", nullptr)}, on("pdf", nullptr, nullptr),
         {{"page_number", 4}}},
        {"pptx slides", {on("pptx", "slide_number", 1), on("pptx", "slide_number", 5)}, on("pptx", nullptr, nullptr),
         {{"slide_number", 1}, {"slide_numbers", {1, 5}}}},
        {"a table piece keeps its page", {on("pdf", "page_number", 7), on("pdf", "page_number", 8)},
         on("pdf", "page_number", 9), {{"page_number", 9}}},
        {"docx has none", {on("docx", "page_number", 1)}, on("docx", nullptr, nullptr), Value::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Element chunk = enrich_with_page_keys(c.chunk, c.sources);
        Value keys = Value::object();
        // Gathering all four keys makes an unwanted plural or a key of the other kind fail the
        // comparison, while other metadata is ignored.
        for (const char* key : {"page_number", "page_numbers", "slide_number", "slide_numbers"})
            if (const Value* value = chunk.metadata.find(key)) keys[key] = *value;
        EXPECT_EQ(keys, c.expected);
    }
    // One pdf element among the sources is enough, and its type decides, as it carries no number.
    EXPECT_TRUE(has_page_keys(std::vector<Element>{on("docx", nullptr, nullptr), on("pdf", nullptr, nullptr)}));
    EXPECT_FALSE(has_page_keys(std::vector<Element>{on("docx", nullptr, nullptr), on("html", nullptr, nullptr)}));
}

}  // namespace zanth_tessel::chunker::page_keys_test
