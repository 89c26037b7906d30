/*
 * Runs WebScraperExecutor with different spider types against local servers and checks the pairs
 * of URL and content it returns, the requests that arrive and the lines it logs. A run probes the
 * connection first, then crawls, and each report carries either a page body or an ErrorValue. The
 * keyword arguments choose the spider and override its settings; without a spider type the listed
 * addresses themselves are fetched. The fixture starts a site with a few shared pages and points
 * the probe at it before each test, and the tests add the pages they need afterwards.
 */
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>
#include <filesystem>
#include <fstream>

#include <map>

#include <zlib.h>

#include "common/crawl_site.hpp"
#include "common/local_https_server.hpp"
#include "common/raw_http_server.hpp"
#include "common/test_certificates.hpp"
#include "common/temp_dir.hpp"
#include "net/crawl/engine.hpp"
#include "net/http_client.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/downloader/html/exception/exception.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"

namespace zanth_tessel::downloader::html::scraper {
namespace {

using zt_test::CrawlSite;
using Map = std::map<std::string, Content>;

// Given to the crawling spiders to fetch pages by plain HTTP, so those tests need no browser and
// see the body exactly as the site sent it.
const Value kPlainHandlers = {{"http", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"},
                              {"https", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"}};

// The first content wins when a URL occurs twice, so a test for duplicates has to look at the
// pairs and not at this map.
Map as_map(const std::vector<WebScraperExecutor::Pair>& pairs) {
    Map out;
    for (const auto& [url, content] : pairs) out.emplace(url, content);
    return out;
}

// An error becomes a marker text, so a wrong result shows up as a failed comparison and not as an
// exception from std::get.
std::string bytes(const Content& c) { return std::holds_alternative<std::string>(c) ? std::get<std::string>(c) : "<error>"; }

class ExecutorTest : public ::testing::Test {
protected:
    // The shared pages cover one case each: a normal page, a type that is not HTML, an HTML type
    // in capitals, a header byte that is not UTF-8, and a redirect. The link to /deep leads
    // nowhere until a test adds that page.
    void SetUp() override {
        site.html("/page", "<html><body>page <a href=\"/deep\">d</a></body></html>");
        site.page("/doc", {200, {{"Content-Type", "application/pdf"}}, "%PDF-1.4"});
        site.page("/upper", {200, {{"Content-Type", "TEXT/HTML"}}, "<html>x</html>"});
        site.page("/badtype", {200, {{"Content-Type", "text/html\xff"}}, "<html>x</html>"});
        site.page("/moved", {302, {{"Location", "/page"}}, ""});
        site.start();
        set_connectivity_probe_url(site.url("/probe"));  // a 404 still counts as connected
    }
    // Returns when the crawl is over. Each call builds a new executor, so nothing is carried from
    // one crawl to the next except the probe address and the site's hit counts.
    std::vector<WebScraperExecutor::Pair> run(std::vector<std::string> urls, Kwargs kwargs = {}) {
        return WebScraperExecutor(std::move(urls), std::move(kwargs)).get_url_content_pairs();
    }
    CrawlSite site;
};

TEST_F(ExecutorTest, ScrapeSpiderReportsHtmlBodiesAndErrors) {
    auto pairs = run({site.url("/page"), site.url("/doc"), site.url("/upper"), site.url("/badtype"), "no-scheme/x",
                      site.url("/missing")});
    auto map = as_map(pairs);
    // Six addresses give two entries. The PDF is not HTML, TEXT/HTML does not pass because its
    // case counts, and the address without a scheme and the missing page report nothing.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(bytes(map[site.url("/page")]), "<html><body>page <a href=\"/deep\">d</a></body></html>");
    ASSERT_TRUE(std::holds_alternative<ErrorValue>(map[site.url("/badtype")]));
    EXPECT_EQ(std::get<ErrorValue>(map[site.url("/badtype")]).kind, "UnicodeDecodeError");
    // The header value text/html takes positions 0 to 8, so the bad byte stands at 9. Searching
    // backwards from position 0 makes this a test of the message's beginning.
    EXPECT_EQ(std::get<ErrorValue>(map[site.url("/badtype")]).message.rfind("'utf-8' codec can't decode byte 0xff in position 9", 0), 0u);
}

TEST_F(ExecutorTest, RedirectsReportTheFinalUrlAndDuplicatesCollapse) {
    // Both addresses end at /page: one through the redirect, the other directly. The pairs are
    // checked without as_map, which would hide a duplicate.
    auto pairs = run({site.url("/moved"), site.url("/page")});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, site.url("/page"));
}

TEST_F(ExecutorTest, ProbeZyteKeyAndCrawlErrors) {
    set_connectivity_probe_url("http://127.0.0.1:1/");
    EXPECT_TRUE(run({site.url("/page")}).empty());
    // Shows that the probe comes first: after it fails, no page is requested.
    EXPECT_EQ(site.hits("/page"), 0);
    Kwargs zyte;
    // The probe still points at the dead port, so the exception below also shows that a missing
    // key is reported and not hidden behind an empty result.
    zyte.set_object("spider_type", &spiders::ZyteScrapeSpider::type());
    EXPECT_THROW(run({site.url("/page")}, zyte), exception::ZyteApiKeyNotProvidedException);
    // The probe has to succeed again, or the next crawl would end before it reads its settings.
    set_connectivity_probe_url(site.url("/probe"));
    // An error that stops the crawl comes back with its kind and message.
    EXPECT_THROW(run({site.url("/page")}, Kwargs{{"custom_settings", "not a mapping"}}), TypeError);
    // The spider type has to be the type object set through set_object. Its name as a string is
    // refused by the constructor, before anything runs.
    Kwargs bad_type{{"spider_type", "ScrapeSpider"}};
    EXPECT_THROW(WebScraperExecutor({}, bad_type), TypeError);
}

TEST_F(ExecutorTest, ASinkThatThrowsStopsTheCrawl) {
    // The second start URL never answers: returning at all shows the crawl was stopped.
    zt_test::RawHttpServer silent([](const zt_test::RawRequest&, zt_test::RawConnection& c) { c.stall(600000); });
    // One request at a time, and a time-out long enough that the silent server's request cannot
    // end by itself while the test waits.
    Kwargs kwargs{{"custom_settings", {{"CONCURRENT_REQUESTS", 1}, {"DOWNLOAD_TIMEOUT", 600}}}};
    WebScraperExecutor executor({site.url("/page"), silent.url() + "/held"}, kwargs);
    // The exception passes from the sink through the crawl to the caller with its type intact.
    EXPECT_THROW(executor.for_each_report([](const std::string&, Content) { throw ValueError("sink full"); }), ValueError);
}

// The crawl runs while other threads of the host log all the time.
TEST_F(ExecutorTest, ACrawlWhileOtherThreadsLogEnds) {
    std::atomic<bool> stop{false};
    // Each thread counts down once its logger exists, so the crawl does not start before all eight
    // are running.
    std::latch logging(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            zanth_tessel::logging::Logger log("busy." + std::to_string(i));
            logging.count_down();
            while (!stop.load()) log.debug("busy %d", i);
        });
    logging.wait();
    // The time-out only catches a hang: the caller gives up 120 s after CLOSESPIDER_TIMEOUT.
    Kwargs kwargs{{"custom_settings", {{"CLOSESPIDER_TIMEOUT", 30}}}};
    std::vector<WebScraperExecutor::Pair> pairs;
    try {
        // An exception must not leave this function while the threads run, because destroying a
        // std::thread that can still be joined ends the program. Both ways out therefore set stop
        // and join before they go on.
        pairs = run({site.url("/page")}, kwargs);
    } catch (...) {
        stop = true;
        for (auto& t : threads) t.join();
        throw;
    }
    stop = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, site.url("/page"));
}

// A crawl of an https site starts while eight other threads of the host make HTTPS requests
// without pause: it must never wait on a TLS library lock one of them holds (scripts/
// crawl-tls-stress repeats this fifty times).
TEST_F(ExecutorTest, ACrawlEndsWhileOtherThreadsMakeHttpsRequests) {
    // The certificates are made for this test. The clients below are given their authority through
    // ca_file, so their handshakes can succeed while the crawl's are refused.
    zt_test::TestCertificates certificates;
    zt_test::LocalHttpsServer tls(certificates.server_certificate(), certificates.server_key());
    tls.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>tls</html>", "text/html"); });
    tls.start();
    std::atomic<bool> stop{false};
    std::latch requesting(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            net::HttpClientOptions options;
            options.timeout = 30;
            options.ca_file = certificates.ca_file();
            net::HttpClient client(options);
            // Each thread makes one whole request before it counts down, so all eight have already
            // been through the TLS library when the crawl starts.
            auto get = [&] {
                try {
                    client.get(tls.url() + "/");
                } catch (const std::exception&) {  // a busy server's time-out is not what this test checks
                }
            };
            get();
            requesting.count_down();
            while (!stop.load()) get();
        });
    // Stops and joins the threads on every way out, also when a check throws. It is declared after
    // stop and threads, which it refers to, so it is destroyed before them.
    struct Joiner {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Joiner() {
            stop = true;
            for (auto& t : threads) t.join();
        }
    } joiner{stop, threads};
    requesting.wait();
    // The crawl does not trust the test authority: every crawl ends in the same logged TLS failure.
    Kwargs kwargs{{"custom_settings", {{"CLOSESPIDER_TIMEOUT", 30}, {"RETRY_ENABLED", false}}}};
    // Whether the crawl meets a held lock is a matter of timing, so it is started five times. Each
    // round has its own log capture, so an error logged in one round cannot satisfy the check of
    // another.
    for (int round = 0; round < 5; ++round) {
        zanth_core::LogCapture logs;
        EXPECT_TRUE(run({tls.url() + "/"}, kwargs).empty());
        EXPECT_TRUE(logs.contains(zanth_core::LogLevel::error, "SSL certificate problem")) << round;
    }
}

TEST_F(ExecutorTest, SiteCrawlReportsLinkedPagesButNotStartPages) {
    site.html("/start", "<html><a href=\"/page\">p</a><a href=\"/doc\">d</a><a href=\"/start\">s</a>"
                        "<a href=\"http://localhost:" + std::to_string(site.port()) + "/page\">o</a></html>");
    // With the shared /page these form a chain, /start to /page to /deep to /deeper, so the crawl
    // has to follow links three steps down.
    site.html("/deep", "<html>deep <a href=\"/deeper\">x</a></html>");
    site.html("/deeper", "<html>deeper</html>");
    Kwargs kwargs{{"custom_settings", {{"DOWNLOAD_HANDLERS", kPlainHandlers}}},
                  {"allowed_domains", Value::array({"127.0.0.1"})}};
    kwargs.set_object("spider_type", &spiders::CrawlBaseSpider::type());
    auto map = as_map(run({site.url("/start")}, kwargs));
    // The start page links to itself and is still not reported.
    EXPECT_EQ(map.count(site.url("/start")), 0u);
    EXPECT_EQ(map.count(site.url("/page")), 1u);
    EXPECT_EQ(map.count(site.url("/deep")), 1u);
    EXPECT_EQ(map.count(site.url("/deeper")), 1u);
    EXPECT_EQ(map.size(), 3u);  // the PDF link is an ignored extension, the other host is offsite
}

TEST_F(ExecutorTest, SitemapSpidersWalkRobotsIndexesAndUrlsets) {
    std::string base = site.url("");
    // The sitemap address is relative and has to be resolved against the address of robots.txt.
    site.page("/robots.txt", {200, {{"Content-Type", "text/plain"}}, "User-agent: *\nDisallow: /secret\nSitemap: /index.xml\n"});
    // The index names a packed sitemap, itself and an HTML page. Its own entry must not start a
    // loop, and the HTML page must add nothing.
    site.page("/index.xml", {200, {{"Content-Type", "application/xml"}},
                             "<?xml version=\"1.0\"?><sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                             "<sitemap><loc>" + base + "/a.xml.gz</loc></sitemap><sitemap><loc>" + base + "/index.xml</loc></sitemap>"
                             "<sitemap><loc>" + base + "/notasitemap</loc></sitemap></sitemapindex>"});
    // The sitemap is served as plain binary data, so it has to be recognised as gzip. One location
    // has blanks round it that must be trimmed, and the last entry has no location and is passed
    // over.
    site.page("/a.xml.gz", {200, {{"Content-Type", "application/octet-stream"}},
                            zt_test::gzip("<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                                          "<url><loc> " + base + "/page </loc></url><url><loc>" + base + "/doc</loc></url>"
                                          "<url><loc>" + base + "/secret</loc></url><url><lastmod>x</lastmod></url></urlset>")});
    site.html("/notasitemap", "<html>no</html>");
    site.html("/secret", "<html>secret</html>");
    Kwargs kwargs{{"custom_settings", {{"DOWNLOAD_HANDLERS", kPlainHandlers}, {"AUTOTHROTTLE_ENABLED", false}}}};
    kwargs.set_object("spider_type", &spiders::CrawlSitemapSpider::type());
    auto map = as_map(run({site.url("/robots.txt")}, kwargs));
    EXPECT_EQ(map.size(), 1u);  // /doc is not HTML, /secret is forbidden by robots.txt
    EXPECT_EQ(bytes(map[site.url("/page")]).substr(0, 6), "<html>");
    // One hit although the index also lists itself.
    EXPECT_EQ(site.hits("/index.xml"), 1);
    EXPECT_EQ(site.hits("/secret"), 0);

    Kwargs links{{"custom_settings", {{"AUTOTHROTTLE_ENABLED", false}}}};
    links.set_object("spider_type", &spiders::CrawlSitemapLinkSpider::type());
    // The crawl above may already have asked for this page, so the listing is measured against the
    // count so far.
    int doc_hits = site.hits("/doc");
    auto pairs = run({site.url("/index.xml")}, links);
    std::vector<std::string> urls;
    for (const auto& [url, content] : pairs) {
        urls.push_back(url);
        EXPECT_EQ(bytes(content), "link");
    }
    // The locations come in the order of the sitemap. The one robots.txt forbids is among them, as
    // listing it does not request it.
    EXPECT_EQ(urls, (std::vector<std::string>{site.url("/page"), site.url("/doc"), site.url("/secret")}));
    EXPECT_EQ(site.hits("/doc"), doc_hits);  // listing mode fetches no page

    // The cap keeps the first two of the three locations, so the second entry is /doc.
    Kwargs capped{{"custom_settings", {{"AUTOTHROTTLE_ENABLED", false}, {"SITEMAP_LISTED_URLS_MAX", 2}}}};
    capped.set_object("spider_type", &spiders::CrawlSitemapLinkSpider::type());
    auto listed = run({site.url("/index.xml")}, capped);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].first, site.url("/doc"));
}

// A sitemap crawl queues at most SITEMAP_CRAWLED_URLS_MAX locations from all its sitemaps
// together, and says so once.
TEST_F(ExecutorTest, SitemapCrawlsQueueAtMostTheCrawlCap) {
    std::string base = site.url("");
    // Registers three pages and returns the sitemap that lists them. Two such sitemaps hold six
    // locations, more than the cap of 4 but fewer than 4 each, so the cap is reached only if it
    // counts across both.
    auto urlset = [&](const std::string& prefix) {
        std::string xml = "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
        for (int i = 0; i < 3; ++i) {
            std::string path = "/" + prefix + std::to_string(i);
            site.html(path, "<html>" + path + "</html>");
            xml += "<url><loc>" + base + path + "</loc></url>";
        }
        return CrawlSite::Page{200, {{"Content-Type", "application/xml"}}, xml + "</urlset>"};
    };
    site.page("/a.xml", urlset("a"));
    site.page("/b.xml", urlset("b"));
    site.page("/index.xml", {200, {{"Content-Type", "application/xml"}},
                             "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><sitemap><loc>" + base +
                                 "/a.xml</loc></sitemap><sitemap><loc>" + base + "/b.xml</loc></sitemap></sitemapindex>"});
    Kwargs kwargs{{"custom_settings", {{"DOWNLOAD_HANDLERS", kPlainHandlers}, {"AUTOTHROTTLE_ENABLED", false},
                                       {"ROBOTSTXT_OBEY", false}, {"SITEMAP_CRAWLED_URLS_MAX", 4}}}};
    kwargs.set_object("spider_type", &spiders::CrawlSitemapSpider::type());
    zanth_core::LogCapture logs;
    EXPECT_EQ(run({site.url("/index.xml")}, kwargs).size(), 4u);
    // Which sitemap is read first is left open. The hits of all six pages are therefore added up,
    // and no single page is expected.
    int fetched = 0;
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < 3; ++i) fetched += site.hits("/" + std::string(prefix) + std::to_string(i));
    EXPECT_EQ(fetched, 4);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Queued 4 sitemap locations (SITEMAP_CRAWLED_URLS_MAX)"));
}

// Sitemaps named by an index or a robots.txt count against SITEMAP_FOLLOWED_URLS_MAX across the
// crawl, with one warning; a sitemap that decodes past DOWNLOAD_MAXSIZE keeps the locations read
// before the bound, and the warning says where reading stopped.
TEST_F(ExecutorTest, SitemapListsStopAtTheirCapsAndSayWhy) {
    std::string base = site.url("");
    std::string index = "<sitemapindex>";
    std::string robots = "User-agent: *\n";
    // Each of the six sitemaps holds one location, so the number of listed URLs equals the number
    // of sitemaps read. The index names them by full address, robots.txt by relative path.
    for (int i = 0; i < 6; ++i) {
        std::string path = "/s" + std::to_string(i) + ".xml";
        site.page(path, {200, {{"Content-Type", "application/xml"}},
                         "<urlset><url><loc>" + base + "/p" + std::to_string(i) + "</loc></url></urlset>"});
        index += "<sitemap><loc>" + base + path + "</loc></sitemap>";
        robots += "Sitemap: " + path + "\n";
    }
    site.page("/index.xml", {200, {{"Content-Type", "application/xml"}}, index + "</sitemapindex>"});
    site.page("/robots.txt", {200, {{"Content-Type", "text/plain"}}, robots});
    // Runs a listing crawl from one start address and returns its URLs in order. The settings are
    // taken by value, so the delay-free setting can be added without touching the caller's.
    auto listed = [&](const std::string& start, Value custom) {
        custom["AUTOTHROTTLE_ENABLED"] = false;
        Kwargs kwargs{{"custom_settings", custom}};
        kwargs.set_object("spider_type", &spiders::CrawlSitemapLinkSpider::type());
        std::vector<std::string> urls;
        for (const auto& [url, content] : run({site.url(start)}, kwargs)) urls.push_back(url);
        return urls;
    };
    zanth_core::LogCapture logs;
    EXPECT_EQ(listed("/index.xml", {{"SITEMAP_FOLLOWED_URLS_MAX", 2}}).size(), 2u);
    EXPECT_EQ(listed("/robots.txt", {{"SITEMAP_FOLLOWED_URLS_MAX", 3}}).size(), 3u);
    // This has to stand before the uncapped crawl below, which reads all six sitemaps. Until then
    // the caps of 2 and 3 have stopped short of the last one.
    EXPECT_EQ(site.hits("/s5.xml"), 0);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Followed 2 sitemaps named by sitemap indexes and robots.txt "
                                                             "files (SITEMAP_FOLLOWED_URLS_MAX): the rest are not read"));
    EXPECT_EQ(listed("/index.xml", {}).size(), 6u);

    std::string many = "<urlset>";
    for (int i = 0; i < 50000; ++i) many += "<url><loc>" + base + "/many/" + std::to_string(i) + "</loc></url>";
    std::string packed = zt_test::gzip(many + "</urlset>");
    site.page("/many.xml.gz", {200, {{"Content-Type", "application/octet-stream"}}, packed});
    // Twice the packed size lets the download pass the limit, so that what stops the reading is
    // the decoded text.
    long long bound = static_cast<long long>(packed.size()) * 2;  // the body fits, its decoded text does not
    // Makes sure the decoded text is more than twice the bound. Reading to the bound then covers
    // less than half of it, which is why fewer than 25000 of the 50000 locations are expected
    // below.
    ASSERT_GT(many.size(), static_cast<std::size_t>(bound) * 2);
    auto capped = listed("/many.xml.gz", {{"DOWNLOAD_MAXSIZE", bound}});
    EXPECT_GT(capped.size(), 1000u);
    EXPECT_LT(capped.size(), 50000u / 2);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning,
                              "Stopped reading sitemap " + site.url("/many.xml.gz") + ": it decodes to more than " +
                                  std::to_string(bound) + " bytes (DOWNLOAD_MAXSIZE); the locations before are kept"));
}

// One gzip member of exactly `size` bytes holding `text` padded with spaces: stored blocks, so
// its size is known without compressing.
std::string stored_gzip_member(std::string text, std::size_t size) {
    // The length field of a stored block has 16 bits, so a block holds at most 65535 bytes.
    const std::size_t block = 65535;
    // A member has a 10-byte header and an 8-byte trailer, and each stored block adds 5 bytes. For
    // a size of 1048576 this leaves 1048558 bytes, which need 16 blocks; taking off 80 gives
    // 1048478 bytes of text.
    std::size_t length = size - 18;
    length -= 5 * ((length + block - 1) / block);
    // The block count came from the length before the block headers were taken off, so near a
    // block boundary it can be one too high. Then the sum misses the size and the result is empty,
    // as it is when the text does not fit. The caller checks the size of what it gets.
    if (length < text.size() || 18 + length + 5 * ((length + block - 1) / block) != size) return "";
    text.resize(length, ' ');
    // The gzip header: two identifying bytes, 8 for deflate, no flags, a time of zero, no extra
    // flags, and 255 for an unknown system.
    std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
    for (std::size_t at = 0; at < text.size(); at += block) {
        std::size_t n = std::min(block, text.size() - at);
        // The first byte of a block holds the mark of the last block in its lowest bit; the type
        // bits stay zero, which means stored.
        out += static_cast<char>(at + n == text.size() ? 1 : 0);
        // The length is followed by its complement, each with the low byte first, as a reader
        // compares the two.
        for (std::size_t v : {n, n ^ 0xffff}) out += {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
        out += text.substr(at, n);
    }
    // The trailer covers the unpacked text, padding included: its checksum and then its length,
    // four bytes each, low byte first.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    for (uLong v : {crc, static_cast<uLong>(text.size())})
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// A gzip sitemap of two members is read whole wherever the first ends, also on the last bytes of
// the reader's 1 MiB slice; bytes after the last member that begin none are named in a warning.
TEST_F(ExecutorTest, GzipSitemapsAreReadAcrossTheirMembers) {
    std::string base = site.url("");
    // The first part never closes the urlset element, so the XML is complete only when both
    // members are joined. Each location is at least as long as the one before, so once one no
    // longer fits, all later ones go to the second part and the order is kept.
    std::string first = "<urlset>", second;
    for (int i = 0; i < 20000; ++i) {
        std::string loc = "<url><loc>" + base + "/m/" + std::to_string(i) + "</loc></url>";
        (first.size() + loc.size() < 1000000 ? first : second) += loc;
    }
    second = zt_test::gzip(second + "</urlset>");
    // 1048576 is 1 MiB, so the first member ends two bytes before the end of the slice, one byte
    // before it, and exactly on it.
    for (std::size_t end : {1048574u, 1048575u, 1048576u}) {
        std::string member = stored_gzip_member(first, end);
        ASSERT_EQ(member.size(), end);
        site.page("/m" + std::to_string(end) + ".xml.gz", {200, {{"Content-Type", "application/octet-stream"}}, member + second});
    }
    // The trailing word has 7 bytes, the number the warning has to give.
    site.page("/tail.xml.gz", {200, {{"Content-Type", "application/octet-stream"}},
                               zt_test::gzip("<urlset><url><loc>" + base + "/t</loc></url></urlset>") + "garbage"});
    Kwargs kwargs{{"custom_settings", {{"AUTOTHROTTLE_ENABLED", false}, {"ROBOTSTXT_OBEY", false}}}};
    kwargs.set_object("spider_type", &spiders::CrawlSitemapLinkSpider::type());
    zanth_core::LogCapture logs;
    for (std::size_t end : {1048574u, 1048575u, 1048576u})
        EXPECT_EQ(run({site.url("/m" + std::to_string(end) + ".xml.gz")}, kwargs).size(), 20000u) << end;
    // Checked before the crawl with trailing bytes, which logs such a warning on purpose.
    EXPECT_FALSE(logs.contains(zanth_core::LogLevel::warning, "sitemap"));
    EXPECT_EQ(run({site.url("/tail.xml.gz")}, kwargs).size(), 1u);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Ignored 7 bytes after the gzip data of sitemap " +
                                                                 site.url("/tail.xml.gz") + ": they begin no gzip member"));
}

TEST_F(ExecutorTest, ZyteHandlerSpeaksTheServiceProtocol) {
    CrawlSite service;
    std::vector<std::string> auth;
    // The handler runs on the service's side while the crawl sends several requests, so the two
    // records it writes share one lock.
    std::mutex mutex;
    std::map<std::string, int> tries;  // per page URL
    service.dynamic("/v1/extract", [&](const httplib::Request& req, int) {
        auto body = nlohmann::json::parse(req.body);
        std::string url = body["url"];
        int hit = 0;
        {
            std::lock_guard lock(mutex);
            auth.push_back(req.get_header_value("Authorization"));
            // The value before the increment is 0 on the first request, so /busy and /down are
            // refused once each and served on the second try.
            hit = tries[url]++;
        }
        // Answers 400 unless the request asks for rendered HTML, so each page delivered below also
        // proves that the handler asked for it.
        if (!body["browserHtml"].get<bool>()) return CrawlSite::Page{400, {}, "{}"};
        if (req.get_header_value("Authorization") == "Basic YmFkOg==") return CrawlSite::Page{401, {}, "{}"};  // "bad:"
        if (url.ends_with("/busy") && hit == 0) return CrawlSite::Page{429, {}, "{}"};
        if (url.ends_with("/down") && hit == 0) return CrawlSite::Page{520, {}, "{}"};
        // The service reports another address than the one asked for, and the pair must carry the
        // reported one.
        if (url.ends_with("/moved"))
            return CrawlSite::Page{200, {}, nlohmann::json{{"url", url + "/final"}, {"statusCode", 200}, {"browserHtml", "<p>moved</p>"}}.dump()};
        return CrawlSite::Page{200, {}, nlohmann::json{{"url", url}, {"statusCode", 200}, {"browserHtml", "<p>rendered " + url + "</p>"}}.dump()};
    });
    service.start();
    // The setting ends in /v1/ and the service listens on /v1/extract, so the handler adds the
    // last part itself.
    Kwargs kwargs{{"zyte_api_key", "secret-key"}, {"custom_settings", {{"ZYTE_API_URL", service.url("/v1/")}, {"AUTOTHROTTLE_ENABLED", false}}}};
    kwargs.set_object("spider_type", &spiders::ZyteScrapeSpider::type());
    auto map = as_map(run({"http://site.test/a", "http://site.test/busy", "http://site.test/moved", "http://site.test/down"}, kwargs));
    EXPECT_EQ(bytes(map["http://site.test/down"]), "<p>rendered http://site.test/down</p>");  // after a back-off wait
    EXPECT_EQ(bytes(map["http://site.test/a"]), "<p>rendered http://site.test/a</p>");
    EXPECT_EQ(bytes(map["http://site.test/busy"]), "<p>rendered http://site.test/busy</p>");
    EXPECT_EQ(bytes(map["http://site.test/moved/final"]), "<p>moved</p>");
    EXPECT_EQ(auth.front(), "Basic c2VjcmV0LWtleTo=");  // "secret-key:"
    EXPECT_EQ(tries["http://site.test/busy"], 2);
    EXPECT_EQ(tries["http://site.test/down"], 2);

    // With one request at a time, the refusal arrives before the second page can be sent. That
    // makes the single entry counted below exact.
    Kwargs refused{{"zyte_api_key", "bad"}, {"custom_settings", {{"ZYTE_API_URL", service.url("/v1/")}, {"CONCURRENT_REQUESTS", 1}}}};
    refused.set_object("spider_type", &spiders::ZyteScrapeSpider::type());
    EXPECT_TRUE(run({"http://site.test/a", "http://site.test/b", "http://site.test/c"}, refused).empty());
    EXPECT_EQ(auth.back(), "Basic YmFkOg==");
    EXPECT_EQ(std::count(auth.begin(), auth.end(), "Basic YmFkOg=="), 1);  // the refusal ends the crawl

    // The local service above was accepted over plain http; a host that is not local raises an
    // error.
    Kwargs remote{{"zyte_api_key", "k"}, {"custom_settings", {{"ZYTE_API_URL", "http://api.example.com/v1/"}}}};
    remote.set_object("spider_type", &spiders::ZyteScrapeSpider::type());
    EXPECT_THROW(run({"http://site.test/a"}, remote), ValueError);
}

// The browser spiders wait five seconds on every page (their fixed page method), so each runs
// one crawl that covers its cases.
TEST_F(ExecutorTest, BrowserScrapeSpiderDeliversThePageAfterItsScripts) {
    // The first script line runs at once and the second after nine seconds, past the fixed
    // five-second wait, so the page is delivered with one change and without the other.
    site.html("/js", "<html><body><p id='a'>static</p><p id='b'>none</p><script>"
                     "document.getElementById('a').textContent = 'early';"
                     "setTimeout(() => { document.getElementById('b').textContent = 'late'; }, 9000);</script></body></html>");
    Kwargs kwargs{{"custom_settings", {{"AUTOTHROTTLE_ENABLED", false}}}};
    kwargs.set_object("spider_type", &spiders::PlaywrightScrapeSpider::type());
    auto map = as_map(run({site.url("/js"), site.url("/js"), site.url("/doc"), "no-scheme"}, kwargs));
    ASSERT_EQ(map.size(), 1u);  // the PDF is not HTML: its empty content is dropped
    std::string body = bytes(map[site.url("/js")]);
    // The source quotes the id with single quotes. Double quotes in the result show that it is the
    // browser's tree written out and not the served text.
    EXPECT_NE(body.find("<p id=\"a\">early</p>"), std::string::npos) << body;
    EXPECT_NE(body.find("<p id=\"b\">none</p>"), std::string::npos) << body;  // written after the wait
    EXPECT_EQ(site.hits("/js"), 1);  // listed twice, requested once
}

TEST_F(ExecutorTest, PdfSpiderPrintsLinkedHtmlPagesWithoutReplacingFiles) {
    // The path alone is longer than 60 characters, so the file name made from it is cut.
    const std::string long_path = "/a-page-with-a-rather-long-name-that-goes-past-sixty-characters";
    site.html("/start", "<html><a href=\"" + long_path + "\">a</a><a href=\"/short?x=1\">s</a><a href=\"/doc\">d</a>"
                        "<a href=\"/upper\">u</a><a href=\"/gone\">g</a>"
                        "<a href=\"/start\">self</a><a href=\"" + long_path + "\">again</a>"
                        "<a href=\"http://localhost:" + std::to_string(site.port()) + "/short?x=1\">other host</a></html>");
    site.html(long_path, "<html><body>long <a href=\"/deep\">deeper</a></body></html>");
    site.html("/short?x=1", "<html><body>short</body></html>");
    site.page("/gone", {404, {{"Content-Type", "text/html"}}, "<html>gone</html>"});
    site.html("/deep", "<html>deep</html>");
    zt_test::TempDir dir;
    // The expected names follow the same steps as the captures: the cleaned address, cut to 60
    // characters. The short address is below that length and stays whole.
    std::string long_stem = utils::clean_url(site.url(long_path)).substr(0, 60);
    std::string short_stem = utils::clean_url(site.url("/short?x=1"));
    { std::ofstream(dir.file(long_stem + ".pdf")) << "keep me"; }
    // The working directory belongs to the whole process. It is put back on both ways out, since
    // later tests would otherwise run in a directory that is deleted with this one.
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // captures land in the crawl's working directory
    Kwargs kwargs{{"custom_settings", {{"AUTOTHROTTLE_ENABLED", false}}}, {"allowed_domains", Value::array({"127.0.0.1"})}};
    kwargs.set_object("spider_type", &spiders::CrawlPDFSpider::type());
    Map map;
    try {
        map = as_map(run({site.url("/start")}, kwargs));
    } catch (...) {
        std::filesystem::current_path(before);
        throw;
    }
    std::filesystem::current_path(before);

    EXPECT_EQ(map.count(site.url("/start")), 0u);
    // The empty head element is not in the served page: the browser adds it when it builds the
    // tree, so the content comes from the rendered page.
    EXPECT_EQ(bytes(map[site.url(long_path)]), "<html><head></head><body>long <a href=\"/deep\">deeper</a></body></html>");
    EXPECT_EQ(bytes(map[site.url("/short?x=1")]), "<html><head></head><body>short</body></html>");
    EXPECT_EQ(map.size(), 2u);  // /doc and /upper report empty contents, /gone fails, /deep is two links away
    EXPECT_EQ(site.hits("/deep"), 0);
    // The page is linked twice and requested once.
    EXPECT_EQ(site.hits(long_path), 1);
    std::ifstream kept(dir.file(long_stem + ".pdf"));
    // The file that was there first keeps its text, and the new capture takes the same name with
    // _2 added.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {long_stem + ".pdf", long_stem + "_2.pdf", short_stem + ".pdf"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    std::ifstream printed(dir.file(long_stem + "_2.pdf"));
    // A PDF file begins with these five characters, which tells a real capture from an empty or
    // HTML file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), {}).substr(0, 5), "%PDF-");
}

}  // namespace
}  // namespace zanth_tessel::downloader::html::scraper
