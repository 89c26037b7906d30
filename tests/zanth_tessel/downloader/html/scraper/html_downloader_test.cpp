/*
 * Runs HTMLDownloader from page to file: a local CrawlSite serves the pages, the downloader crawls
 * them, and the tests parse the files it leaves in a temporary directory. Each test starts its
 * site and then points the connectivity probe at it before downloading, because a crawl whose
 * probe fails returns nothing. The probe address is set through a free function and not through
 * the downloader, so it is shared by all of them. A single download raises an exception when its
 * page fails, while the calls that take several pages leave the failed one out.
 */
#include "zanth_tessel/downloader/html/html_downloader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "common/crawl_site.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "common/temp_dir.hpp"
#include "support/json.hpp"
#include "zanth_tessel/downloader/html/exception/exception.hpp"
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"

namespace zanth_tessel::downloader::html {
namespace {

// Returns the raw text, so a test can look at the escapes in the file as well as parse it. A file
// that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HTMLDownloader, WritesPageRecordsWithOptionalMarkdown) {
    zt_test::CrawlSite site;
    site.html("/page", "<html><body><h1>Title</h1><p>caf\xc3\xa9 \xff text</p></body></html>");
    site.page("/doc", {200, {{"Content-Type", "application/pdf"}}, "%PDF"});
    site.start();
    // Keeps the probe on the local site, so no outside network is needed. No page is registered at
    // this path, and none has to be, as a 404 also counts as connected.
    scraper::set_connectivity_probe_url(site.url("/"));
    zt_test::TempDir dir;
    HTMLDownloader downloader(Kwargs{{"include_markdown", true}});
    auto paths = downloader.download(site.url("/page"), dir.str());
    ASSERT_EQ(paths.size(), 1u);
    auto record = json::loads(slurp(paths[0]));
    // The keys are gathered in iteration order, since the place of markdown after content is part
    // of what is checked.
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"element_metadata", "content", "markdown"}));
    EXPECT_EQ(record["element_metadata"]["source"], site.url("/page"));
    EXPECT_EQ(record["element_metadata"]["source_type"], "html");
    // Served as UTF-8: the stray byte shows as U+FFFD.
    EXPECT_EQ(record["content"], "<html><body><h1>Title</h1><p>caf\xc3\xa9 \xef\xbf\xbd text</p></body></html>");
    EXPECT_EQ(record["markdown"], "# Title\n\ncaf\xc3\xa9 \xef\xbf\xbd text\n");
    EXPECT_NE(slurp(paths[0]).find("caf\\u00e9"), std::string::npos);

    // The option given here overrides the constructor's for this call alone. Two addresses give
    // one file, because the PDF is dropped without an exception.
    auto more = downloader.download_from_multiple_urls({site.url("/page"), site.url("/doc")}, dir.str(),
                                                       Kwargs{{"include_markdown", false}});
    ASSERT_EQ(more.size(), 1u);
    EXPECT_FALSE(json::loads(slurp(more[0])).contains("markdown"));
    EXPECT_TRUE(downloader.kwargs().at("include_markdown").get<bool>());

    // The PDF skipped in the list above raises when it is the only page asked for.
    try {
        downloader.download(site.url("/doc"), dir.str());
        ADD_FAILURE() << "no error";
    } catch (const exception::ItemScrapeFailedException& e) {
        EXPECT_EQ(e.message, "Failed to download web content.");
    }
    // An address without a scheme gets a message of its own, different from that of a page that
    // could not be fetched.
    try {
        downloader.download("example.com/page", dir.str());
        ADD_FAILURE() << "no error";
    } catch (const exception::ItemScrapeFailedException& e) {
        EXPECT_STREQ(e.what(), "The provided source does not appear to be a valid URL.");
    }
    EXPECT_STREQ(exception::ItemScrapeFailedException().what(), "Item failed to be scraped.");
}

// A page the Markdown converter cannot take keeps its record, without Markdown, with a warning
// naming it (nested past the parser's limit, a tag of too many attributes); the links of its tree
// are still followed. A failed probe says which address it tried.
// A crawled page is read by its byte-order mark, then its reply's charset, then its <meta>, then
// the web's default, as a saved page is; a charset browsers refuse fails that page alone.
TEST(HTMLDownloader, PagesAreReadInTheCharsetTheyAreServedIn) {
    // The rows set the sources of a charset against each other. In /header-over-meta the bytes are
    // KOI8-R as the reply says, although the page's own tag claims UTF-8, and the quotes round the
    // name are not part of it. The UTF-16 body passes its length of 18, since its zero bytes would
    // end a C string. Literals are split where the next letter would count as a hex digit, as in
    // \xdf before e.
    struct Case {
        const char* path;
        const char* content_type;
        std::string body;
        std::string text;  // found in the record's content; "" for a page that fails
    } cases[] = {
        {"/meta-1252", "text/html", "<html><head><meta charset=\"windows-1252\"></head><p>Gr\xfc\xdf" "e aus K\xf6ln</p></html>",
         "Gr\u00fc\u00df" "e aus K\u00f6ln"},
        {"/header-1251", "text/html; charset=windows-1251", "<html><p>\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0</p></html>",
         "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"},
        {"/header-over-meta", "text/html; charset=\"KOI8-R\"",
         "<html><head><meta charset=\"utf-8\"></head><p>\xf0\xd2\xc9\xd7\xc5\xd4</p></html>",
         "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"/utf16-bom", "text/html",
         std::string("\xff\xfe<\0p\0>\0\xfc\0<\0/\0p\0>\0", 18), "<p>\u00fc</p>"},
        {"/undeclared", "text/html", "<html><p>caf\xe9</p></html>", "caf\u00e9"},
        {"/refused", "text/html; charset=iso-2022-kr", "<html><p>x</p></html>", ""},
    };
    zt_test::CrawlSite site;
    // The start page links to each case, as the crawl reports the pages it finds through links.
    std::string start = "<html><body>";
    for (const Case& c : cases) {
        site.page(c.path, {200, {{"Content-Type", c.content_type}}, c.body});
        start += std::string("<a href=\"") + c.path + "\">x</a>";
    }
    site.html("/start", start + "</body></html>");
    site.start();
    scraper::set_connectivity_probe_url(site.url("/"));
    zt_test::TempDir dir;
    // The plain handler passes on the bytes as served. A browser would decode the page and write
    // it out again, and the charset rules would go untested.
    const Value plain = {{"http", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"}};
    HTMLDownloader downloader(Kwargs{{"custom_settings", {{"DOWNLOAD_HANDLERS", plain}}}});
    zanth_core::LogCapture logs;
    // Records are looked up by their source, so the test does not depend on the order in which the
    // pages finish.
    std::map<std::string, Value> records;
    for (const auto& path : downloader.download_crawl({site.url("/start")}, dir.str())) {
        Value record = json::loads(slurp(path));
        records[record["element_metadata"]["source"].get<std::string>()] = record;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.text.empty()) {
            // The refused page leaves no record, while the rows before it still have theirs from
            // the same crawl.
            EXPECT_EQ(records.count(site.url(c.path)), 0u);
            EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "charset 'iso-2022-kr', which browsers refuse"));
            continue;
        }
        // Checked before the lookup below, because operator[] would insert an empty record for a
        // missing page.
        ASSERT_EQ(records.count(site.url(c.path)), 1u);
        const std::string content = records[site.url(c.path)]["content"].get<std::string>();
        EXPECT_NE(content.find(c.text), std::string::npos) << content;
    }
}

TEST(HTMLDownloader, OneBadPageFailsAloneAndAFailedProbeIsLogged) {
    zt_test::CrawlSite site;
    // The link stands before the nested elements, in the same tree the converter refuses, so
    // finding /after-deep shows that the links were still read.
    std::string deep = "<html><body><a href=\"/after-deep\">x</a>";
    for (int i = 0; i < 300; ++i) deep += "<div>";
    deep += "<p>deep text</p>";
    std::string crowded = "<html><body><p";  // more attributes in one tag than the parser takes
    // The names run from a0 to a1000 and all differ, because HTML drops an attribute that repeats
    // a name.
    for (int i = 0; i < 1001; ++i) crowded += " a" + std::to_string(i);
    crowded += ">x</p></body></html>";
    site.html("/start", "<html><a href=\"/deep\">d</a><a href=\"/fine\">f</a><a href=\"/crowded\">c</a></html>");
    site.html("/deep", deep);
    site.html("/crowded", crowded);
    site.html("/fine", "<html><body><p>fine</p></body></html>");
    site.html("/after-deep", "<html><body><p>after</p></body></html>");
    site.start();
    scraper::set_connectivity_probe_url(site.url("/"));
    zt_test::TempDir dir;
    const Value plain = {{"http", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"},
                         {"https", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"}};
    HTMLDownloader downloader(Kwargs{{"include_markdown", true}, {"custom_settings", {{"DOWNLOAD_HANDLERS", plain}}}});
    zanth_core::LogCapture logs;
    auto paths = downloader.download_crawl({site.url("/start")}, dir.str());
    std::map<std::string, Value> records;
    for (const auto& path : paths) {
        Value record = json::loads(slurp(path));
        records[record["element_metadata"]["source"].get<std::string>()] = record;
    }
    // The four are /deep, /crowded, /fine and /after-deep; the start page itself is not reported.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[site.url("/deep")]["content"], deep);
    // The key is still present with an empty text, so a reader of the record need not handle its
    // absence.
    EXPECT_EQ(records[site.url("/deep")]["markdown"], "");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "The Markdown of " + site.url("/deep") + " could not be made"));
    EXPECT_EQ(records[site.url("/crowded")]["content"], crowded);
    EXPECT_EQ(records[site.url("/crowded")]["markdown"], "");
    EXPECT_EQ(records[site.url("/fine")]["markdown"], "fine\n");
    EXPECT_EQ(records.count(site.url("/after-deep")), 1u);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "The Markdown of " + site.url("/crowded") + " could not be made"));

    // The site is still up here, so the empty result comes from the failed probe and not from the
    // pages.
    scraper::set_connectivity_probe_url("http://127.0.0.1:1/probe");
    EXPECT_TRUE(downloader.download_crawl({site.url("/start")}, dir.str()).empty());
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "The connectivity probe http://127.0.0.1:1/probe failed"));
    // The address outlives this test, so it is not left on the failing port.
    scraper::set_connectivity_probe_url(site.url("/"));
}

// The Markdown of a page past HTML_PARSE_MAXSIZE is made from its first bytes (cut on a whole
// character); the record's content stays whole.
TEST(HTMLDownloader, MarkdownOfAHugePageComesFromItsFirstBytes) {
    zt_test::CrawlSite site;
    std::string page = "<html><body><p>first \xc3\xa9</p>" + std::string(5000, ' ') + "<p>last</p></body></html>";
    site.html("/big", page);
    site.start();
    scraper::set_connectivity_probe_url(site.url("/"));
    zt_test::TempDir dir;
    // The two bytes of the accented letter stand at 21 and 22, so the limit is 22 and would keep
    // half of it. The cut moves back to 21 bytes, which is the limit - 1 named in the warning.
    std::size_t limit = page.find("\xa9");  // inside the two bytes of the é
    HTMLDownloader downloader(Kwargs{{"include_markdown", true}, {"custom_settings", {{"HTML_PARSE_MAXSIZE", limit}}}});
    zanth_core::LogCapture logs;
    auto paths = downloader.download(site.url("/big"), dir.str());
    ASSERT_EQ(paths.size(), 1u);
    auto record = json::loads(slurp(paths[0]));
    EXPECT_EQ(record["content"], page);
    // The cut leaves the paragraph open, and its text is still converted, without the blank at its
    // end.
    EXPECT_EQ(record["markdown"], "first\n");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "first " + std::to_string(limit - 1) + " bytes of"));
}

TEST(HTMLDownloader, SitemapLinksGoToOneTextFile) {
    zt_test::CrawlSite site;
    site.page("/s.xml", {200, {{"Content-Type", "text/xml"}},
                         "<urlset><url><loc>http://a.test/1</loc></url><url><loc>http://a.test/2</loc></url></urlset>"});
    site.start();
    scraper::set_connectivity_probe_url(site.url("/"));
    zt_test::TempDir dir;
    HTMLDownloader downloader;
    downloader.download_sitemap_links({site.url("/s.xml")}, dir.str());
    std::vector<std::string> files;
    // The file name is not known beforehand, so the directory is listed, which also shows that no
    // page record was written beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].ends_with("_sitemap_links.txt"));
    // The links are separated by line breaks, with none after the last.
    EXPECT_EQ(slurp(files[0]), "http://a.test/1\nhttp://a.test/2");
}

// A crawled URL's user info reaches neither the record's source nor its file name, and an error
// naming the page does not show it either.
TEST(HTMLDownloader, UserInfoStaysOutOfRecordsNamesAndErrors) {
    zt_test::CrawlSite site;
    site.html("/page.html", "<html><body><p>text</p></body></html>");
    site.page("/broken", {500, {}, "no"});
    site.start();
    scraper::set_connectivity_probe_url(site.url("/"));
    auto secret = [&](const std::string& path) {
        std::string url = site.url(path);
        return url.substr(0, 7) + "alice:s3cr3t@" + url.substr(7);
    };
    zt_test::TempDir dir;
    // Without retries the page that answers 500 fails after one request.
    HTMLDownloader downloader(Kwargs{{"custom_settings", {{"RETRY_TIMES", 0}}}});
    zanth_core::LogCapture logs;
    auto paths = downloader.download_from_multiple_urls({secret("/page.html")}, dir.str());
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].find("alice"), std::string::npos) << paths[0];
    Value record = json::loads(slurp(paths[0]));
    EXPECT_EQ(record["element_metadata"]["source"], site.url("/page.html"));
    // The raw text is searched, so a leak into any field of the record would show.
    EXPECT_EQ(slurp(paths[0]).find("s3cr3t"), std::string::npos);
    auto one = downloader.download(secret("/page.html"), dir.str());
    EXPECT_EQ(json::loads(slurp(one[0]))["element_metadata"]["source"], site.url("/page.html"));
    try {
        downloader.download(secret("/broken"), dir.str());
    } catch (const std::exception& e) {
        // The base type is caught because only the text of the error matters here.
        EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
    }
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("s3cr3t"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace zanth_tessel::downloader::html
