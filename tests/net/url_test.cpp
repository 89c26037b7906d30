#include "net/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/errors.hpp"

namespace zanth_tessel::net {
namespace {

const nlohmann::json& golden() {
    static const nlohmann::json g = [] {
        std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/net/url_golden.json");
        return nlohmann::json::parse(in);
    }();
    return g;
}

nlohmann::json split_row(const SplitResult& r) {
    nlohmann::json port;
    try {
        auto p = r.port();
        port = p ? nlohmann::json(*p) : nlohmann::json();
    } catch (const ValueError& e) {
        port = std::string("ValueError: ") + e.what();
    }
    auto host = r.hostname();
    return {r.scheme, r.netloc, r.path, r.query, r.fragment, host ? nlohmann::json(*host) : nlohmann::json(), port};
}

TEST(UrlSplit, MatchesPython) {
    for (const auto& c : golden()["split"]) {
        std::string url = c["url"];
        SCOPED_TRACE(url);
        if (c.contains("error")) {
            try {
                urlsplit(url, "", c["allow_fragments"].get<bool>());
                ADD_FAILURE() << "no error";
            } catch (const ValueError& e) {
                EXPECT_EQ(e.what(), c["error"].get<std::string>());
            }
            continue;
        }
        EXPECT_EQ(split_row(urlsplit(url, "", c["allow_fragments"].get<bool>())), c["ok"]);
    }
}

TEST(UrlSplit, DefaultSchemeAndUnsplit) {
    const auto& g = golden();
    for (const auto& c : g["split_default_scheme"]) {
        auto r = urlsplit(c["url"].get<std::string>(), c["scheme"].get<std::string>());
        EXPECT_EQ(nlohmann::json({r.scheme, r.netloc, r.path, r.query, r.fragment}), c["ok"]) << c["url"];
    }
    for (const auto& c : g["unsplit"]) {
        const auto& p = c["parts"];
        SplitResult parts{p[0], p[1], p[2], p[3], p[4]};
        EXPECT_EQ(urlunsplit(parts), c["url"].get<std::string>()) << p.dump();
    }
}

TEST(UrlJoin, MatchesPython) {
    for (const auto& c : golden()["join"]) {
        std::string base = c["base"], ref = c["url"];
        SCOPED_TRACE(base + " + " + ref);
        if (c.contains("error")) {
            EXPECT_THROW(urljoin(base, ref), ValueError);
            continue;
        }
        EXPECT_EQ(urljoin(base, ref), c["ok"].get<std::string>());
    }
}

}  // namespace
}  // namespace zanth_tessel::net
