#include "net/crawl/sitemap.hpp"

#include <gtest/gtest.h>

#include "common/crawl_site.hpp"

namespace zanth_tessel::net::crawl {
namespace {

std::vector<SitemapEntry> read_all_entries(Sitemap& sitemap) {
    std::vector<SitemapEntry> out;
    for (auto& entry : sitemap.entries()) out.push_back(std::move(entry));
    return out;
}

TEST(Sitemap, ReadsTypeEntriesAndAlternatesAsTheTreeWalkDid) {
    const std::string xml =
        "<?xml version=\"1.0\"?><!DOCTYPE u [<!ENTITY e \"EXPANDED\">]>"
        "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" xmlns:x=\"http://www.w3.org/1999/xhtml\">"
        "<url><loc> http://a.test/1?a=1&amp;b=2 </loc><lastmod>2024</lastmod>"
        "<x:link rel=\"alternate\" hreflang=\"de\" href=\"http://a.test/de/1\"/></url>"
        "<url><loc><![CDATA[http://a.test/2]]>&e;<b>child</b>tail</loc></url>"
        "<url><lastmod>no loc</lastmod></url>"
        "<url><loc>http://a.test/3</loc><loc>http://a.test/3b</loc></url></urlset>";
    for (bool gzip : {false, true}) {
        std::string body = gzip ? zt_test::gzip(xml) : xml;
        Sitemap sitemap(body, gzip, 0, "http://a.test/s.xml");
        EXPECT_EQ(sitemap.type(), "urlset");
        auto entries = read_all_entries(sitemap);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].fields.at("loc"), "http://a.test/1?a=1&b=2");
        EXPECT_EQ(entries[0].fields.at("lastmod"), "2024");
        EXPECT_EQ(entries[0].alternate, std::vector<std::string>{"http://a.test/de/1"});
        EXPECT_EQ(entries[1].fields.at("loc"), "http://a.test/2");  // no entity expanded, text before the child
        EXPECT_EQ(entries[2].fields.at("loc"), "http://a.test/3b");
        EXPECT_EQ(sitemap.error(), "");
    }
    Sitemap index("<sitemapindex><sitemap><loc>http://a.test/s.xml</loc></sitemap></sitemapindex>", false, 0, "i");
    EXPECT_EQ(index.type(), "sitemapindex");
    Sitemap html("<html><body>no</body></html>", false, 0, "h");
    EXPECT_EQ(html.type(), "html");
    Sitemap empty("", false, 0, "e");
    EXPECT_EQ(empty.type(), "");
    EXPECT_TRUE(read_all_entries(empty).empty());
}

// Reading that stops early keeps the entries before and says why: gzip data cut short or
// damaged, more decoded bytes than allowed, an entry over its byte bound.
TEST(Sitemap, ReadingThatStopsEarlySaysWhy) {
    std::string xml = "<urlset>";
    for (int i = 0; i < 20000; ++i) xml += "<url><loc>http://a.test/" + std::to_string(i) + "</loc></url>";
    xml += "</urlset>";
    std::string packed = zt_test::gzip(xml);

    Sitemap cut(std::string_view(packed).substr(0, packed.size() / 2), true, 0, "cut");
    auto kept = read_all_entries(cut);
    EXPECT_GT(kept.size(), 1000u);
    EXPECT_LT(kept.size(), 20000u);
    EXPECT_EQ(cut.error(), "its gzip data ends early");

    std::string damaged = packed;
    damaged[damaged.size() - 8] ^= 1;  // the CRC of the data
    Sitemap bad(damaged, true, 0, "bad");
    read_all_entries(bad);
    EXPECT_EQ(bad.error(), "its gzip data is damaged");

    Sitemap bounded(packed, true, 100000, "bounded");
    kept = read_all_entries(bounded);
    EXPECT_GT(kept.size(), 100u);
    EXPECT_LT(kept.size(), 100000u / 20);
    EXPECT_EQ(bounded.error(), "it decodes to more than 100000 bytes (DOWNLOAD_MAXSIZE)");

    std::string members = packed + zt_test::gzip("");
    Sitemap whole(members, true, 0, "two members");
    EXPECT_EQ(read_all_entries(whole).size(), 20000u);
    EXPECT_EQ(whole.error(), "");

    std::string big = "<urlset><url><loc>http://a.test/big</loc><p>" + std::string(Sitemap::kMaxEntryBytes, 'x') +
                      "</p></url><url><loc>http://a.test/ok</loc></url></urlset>";
    Sitemap large(big, false, 0, "large");
    kept = read_all_entries(large);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].fields.at("loc"), "http://a.test/ok");
    EXPECT_EQ(large.skipped(), 1u);

    std::string extra = "<urlset><url><loc>http://a.test/1</loc></url></urlset><urlset>" + std::string(70000, ' ') + "x";
    Sitemap trailing(extra, false, 0, "trailing");
    EXPECT_EQ(read_all_entries(trailing).size(), 1u);
    EXPECT_NE(trailing.error().find("the XML parser stopped at line 1: "), std::string::npos) << trailing.error();
}

// Each field counts its name and its room against the entry's bound, so an entry of 100,000
// distinct empty fields is skipped like one of too much text (the next entry stands); an entry
// keeps at most kMaxEntryFields fields of distinct names, its loc among them; and reading stops
// once the crawl's time bound has passed.
TEST(Sitemap, EntriesOfEndlessFieldsAndTheTimeBound) {
    std::string xml = "<urlset><url><loc>http://a.test/many</loc>";
    for (int i = 0; i < 100000; ++i) xml += "<f" + std::to_string(i) + "/>";
    xml += "</url><url><loc>http://a.test/some</loc>";
    for (int i = 0; i < 40; ++i) xml += "<g" + std::to_string(i) + ">v</g" + std::to_string(i) + ">";
    xml += "</url><url><loc>http://a.test/next</loc></url></urlset>";
    Sitemap fields(xml, false, 0, "fields");
    auto kept = read_all_entries(fields);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(fields.skipped(), 1u);
    EXPECT_EQ(kept[0].fields.at("loc"), "http://a.test/some");
    EXPECT_EQ(kept[0].fields.size(), Sitemap::kMaxEntryFields);
    EXPECT_EQ(kept[1].fields.at("loc"), "http://a.test/next");

    Sitemap late(xml, false, 0, "late");
    late.set_deadline(std::chrono::steady_clock::now());
    EXPECT_LT(read_all_entries(late).size(), 2u);
    EXPECT_EQ(late.error(), "the crawl's time bound (CLOSESPIDER_TIMEOUT) passed");
}

TEST(Sitemap, RobotsSitemapLinesInTextOrder) {
    std::vector<std::string> urls;
    for (auto& url : sitemap_urls_from_robots("User-agent: *\r\n  SITEMAP: /a.xml\rsitemap:http://b.test/b.xml\n"
                                              "Disallow: /x\x0bSitemap: c.xml\nSitemaps: /no\n",
                                              "http://a.test/robots.txt"))
        urls.push_back(url);
    EXPECT_EQ(urls, (std::vector<std::string>{"http://a.test/a.xml", "http://b.test/b.xml", "http://a.test/c.xml"}));
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
