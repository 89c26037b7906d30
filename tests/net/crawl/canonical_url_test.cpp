/*
 * Compares canonicalize_url and safe_url_string with the expected strings of a JSON fixture, each
 * URL under several flag combinations.
 */
#include "net/crawl/canonical_url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace zanth_tessel::net::crawl {
namespace {

TEST(CanonicalUrl, MatchesTheReferenceLibrary) {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/net/crawl/url_golden.json");
    const auto cases = nlohmann::json::parse(in);
    // An empty list would run the loop zero times and let the test pass with nothing compared.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        std::string url = c["url"];
        SCOPED_TRACE(url);
        EXPECT_EQ(canonicalize_url(url), c["canonical"].get<std::string>());
        EXPECT_EQ(canonicalize_url(url, true, true), c["canonical_keep_fragments"].get<std::string>());
        EXPECT_EQ(canonicalize_url(url, false), c["canonical_no_blank"].get<std::string>());
        EXPECT_EQ(safe_url_string(url), c["safe"].get<std::string>());
    }
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
