/*
 * Fetches pages through WebScraperExecutor and writes each as a JSON record, or writes the URLs
 * that a sitemap crawl reports to one text file. Call options are first laid over the stored ones,
 * then the crawl reports pairs of a URL and either page text or an error, and record_of turns the
 * text into a record. The crawl and sitemap variants only choose a spider type before handing over
 * to download_from_multiple_urls. A call leaves the stored options as they were, and user info is
 * stripped from URLs before they reach a record, a file name or the list.
 */
#include "zanth_tessel/downloader/html/html_downloader.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>

#include "formats/html/markdown.hpp"
#include "net/crawl/settings.hpp"
#include "net/url.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/downloader/html/exception/exception.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"
#include "zanth_tessel/loader/html/utils/page_text.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/utils/file_utils.hpp"

namespace zanth_tessel::downloader::html {

HTMLDownloader::HTMLDownloader(Kwargs kwargs)
    : kwargs_(std::move(kwargs)), logger_(zanth_core::LoggerManager().get_logger(class_name())) {}

Value HTMLDownloader::settings() const { return kwargs_.values(); }

// Starts from the stored options and lets the call's win on equal names. Merging an already merged
// set again gives the same result for the names it holds, which download_crawl and
// download_sitemap rely on, since their options pass through here twice.
Kwargs HTMLDownloader::merged(const Kwargs& call) const {
    Kwargs out = kwargs_;  // values are copied deeply; objects (callables, spider types) are shared handles
    for (auto it = call.values().begin(); it != call.values().end(); ++it) out.set(it.key(), it.value());
    // Objects are not among the plain values, so they need this second pass. They are read back by
    // type, so an option of a further object type needs its own branch here.
    for (const auto& name : call.names()) {
        if (call.has_object(name)) {
            if (const auto* type = call.object<const net::crawl::SpiderType*>(name)) out.set_object(name, *type);
            else if (const auto* cb = call.object<scraper::SpiderCallback>(name)) out.set_object(name, *cb);
        }
    }
    return out;
}

bool HTMLDownloader::include_markdown(const Kwargs& merged) { return py::truthy(merged.get("include_markdown", false)); }

// Works out the limit from the crawl's defaults with "custom_settings" laid over them. Zero means
// no limit, and a "custom_settings" that is not an object is ignored.
std::size_t HTMLDownloader::markdown_limit(const Kwargs& merged) {
    net::crawl::Settings settings = net::crawl::Settings::with_defaults();
    if (const Value* custom = merged.find("custom_settings"); custom && custom->is_object())
        settings.update(*custom, net::crawl::Priority::spider);
    try {
        // Clamped before the cast: -5 becomes 0, no limit, where a bare cast to an unsigned type
        // would give a huge number.
        return static_cast<std::size_t>(std::max(0LL, settings.get_int("HTML_PARSE_MAXSIZE", 0)));
    } catch (const std::exception&) {
        return 0;  // the crawl itself reports a bad value
    }
}

// Chooses the spider in this order: the argument, then a "spider_type" already in the options,
// then the fallback. Only the address of the type is stored, so the type must outlive the crawl
// that uses these options.
Kwargs HTMLDownloader::with_spider(Kwargs merged, const net::crawl::SpiderType* spider_type,
                                   const net::crawl::SpiderType& fallback) const {
    if (spider_type) merged.set_object("spider_type", spider_type);
    const auto* stored = merged.object<const net::crawl::SpiderType*>("spider_type");
    if (!stored || !*stored) {
        // A null value or a null pointer counts as not set. A plain value that is not null stays
        // in place, and the fallback is then not used.
        if (!merged.has_value("spider_type") || merged.at("spider_type").is_null()) {
            merged.erase("spider_type");
            merged.set_object("spider_type", &fallback);
        }
    }
    return merged;
}

// Handles exactly one page and reports failure by throwing, unlike download_from_multiple_urls,
// which logs a failed URL and goes on. The URL is checked before any crawl starts.
std::vector<std::string> HTMLDownloader::download(const std::string& source, const std::string& output,
                                                  const Kwargs& kwargs) {
    if (!utils::is_valid_url(source))
        throw exception::ItemScrapeFailedException("The provided source does not appear to be a valid URL.");
    Kwargs all = merged(kwargs);
    auto pairs = scraper::WebScraperExecutor({source}, all).get_url_content_pairs();
    if (pairs.empty()) throw exception::ItemScrapeFailedException("Failed to download web content.");
    // Only the first pair is used, even if the chosen spider reports more. Its URL is the one the
    // crawl reported, and that one names the record and its file.
    const auto& [url, content] = pairs.front();
    if (const auto* error = std::get_if<scraper::ErrorValue>(&content))
        throw exception::ItemScrapeFailedException("Failed to download web content from " + net::redact_url(url) + " due to " +
                                                   error->message);
    Value record = record_of(url, std::get<std::string>(content), include_markdown(all), markdown_limit(all));
    return {zanth_tessel::utils::save_to_json(record, output, utils::generate_filename_from_url(utils::without_user_info(url)))};
}

std::vector<std::string> HTMLDownloader::download_from_multiple_urls(const std::vector<std::string>& urls,
                                                                     const std::string& output, const Kwargs& kwargs) {
    Kwargs all = merged(kwargs);
    bool markdown = include_markdown(all);
    std::size_t limit = markdown_limit(all);
    // Each record is written as its report arrives, so no page waits in memory for the crawl to
    // end. A URL reported again replaces its record (the last report wins); only URLs and paths
    // are kept.
    std::map<std::string, std::string> written;  // URL -> record path
    std::map<std::string, std::string> failed;   // URL -> error text, warned about at the end
    auto write = [&](const std::string& url, scraper::Content content) {
        // The old file goes before the new report is looked at, so a page followed by an error for
        // the same URL ends with no record and one warning. An error followed by a page ends with
        // the record alone.
        if (auto old = written.find(url); old != written.end()) {
            std::filesystem::remove(old->second);
            written.erase(old);
        }
        failed.erase(url);
        if (const auto* error = std::get_if<scraper::ErrorValue>(&content)) {
            failed.emplace(url, error->message);
            return;
        }
        try {
            // The page text is moved, not copied, so a large page is not held twice on its way
            // into the record.
            Value record = record_of(url, std::move(std::get<std::string>(content)), markdown, limit);
            written.emplace(url, zanth_tessel::utils::save_to_json(record, output, utils::generate_filename_from_url(utils::without_user_info(url))));
        } catch (const ValueError& e) {
            failed.emplace(url, e.what());  // a page that cannot be made a record fails alone
        } catch (const std::bad_alloc&) {
            failed.emplace(url, "out of memory while writing its record");  // so does one too large for memory
        }
    };
    bool write_failed = false;
    try {
        scraper::WebScraperExecutor(urls, all).for_each_report([&](const std::string& url, scraper::Content content) {
            try {
                write(url, std::move(content));
            } catch (...) {
                // Tells the outer handler which side failed. The exception crosses the crawl on
                // its way out, so its type alone would not show whether it came from writing or
                // from crawling.
                write_failed = true;  // a file-system error: the records written so far stay
                throw;
            }
        });
    } catch (...) {
        // An error that stops the crawl leaves no record behind, as when records came at the end.
        if (write_failed) throw;
        // Removal errors are swallowed so that the caller sees the error that stopped the crawl,
        // not one from tidying up.
        std::error_code ignored;
        for (const auto& [url, path] : written) std::filesystem::remove(path, ignored);
        throw;
    }
    // Reached only when the crawl ran to its end. A URL is in `failed` or in `written`, not in
    // both, since each report clears its earlier entries first.
    for (const auto& [url, message] : failed)
        logger_->warning("Failed to download web content from %s: %s", net::redact_url(url), message);
    std::vector<std::string> created;
    created.reserve(written.size());
    // The map is sorted by URL, so the paths come back in that order, not in the order of `urls`
    // or of arrival.
    for (auto& [url, path] : written) created.push_back(std::move(path));
    return created;
}

std::vector<std::string> HTMLDownloader::download_crawl(const std::vector<std::string>& urls, const std::string& output,
                                                        const net::crawl::SpiderType* spider_type,
                                                        const Kwargs& kwargs) {
    // The spider is settled after merging, so one named in the constructor's options is kept and
    // the fallback is used only if neither side named one.
    Kwargs all = with_spider(merged(kwargs), spider_type, scraper::spiders::CrawlBaseSpider::type());
    return download_from_multiple_urls(urls, output, all);
}

std::vector<std::string> HTMLDownloader::download_sitemap(const std::vector<std::string>& urls, const std::string& output,
                                                          const net::crawl::SpiderType* spider_type,
                                                          const Kwargs& kwargs) {
    Kwargs all = with_spider(merged(kwargs), spider_type, scraper::spiders::CrawlSitemapSpider::type());
    return download_from_multiple_urls(urls, output, all);
}

// Takes no options of its own, so the stored ones are used as they are. Only the URL half of each
// pair is read, and the lines keep the order of the pairs.
void HTMLDownloader::download_sitemap_links(const std::vector<std::string>& urls, const std::string& output,
                                            const net::crawl::SpiderType* spider_type) {
    Kwargs all = with_spider(kwargs_, spider_type, scraper::spiders::CrawlSitemapLinkSpider::type());
    auto pairs = scraper::WebScraperExecutor(urls, all).get_url_content_pairs();
    std::vector<std::string> lines;
    // A listed URL's user info stays out of the list, as out of the page records.
    for (const auto& pair : pairs) lines.push_back(utils::without_user_info(pair.first));
    // The name comes from the local time, as the list belongs to no single URL. The file is
    // written even when there are no lines.
    std::string path = zanth_tessel::utils::create_full_path(output, time::local_now("%Y_%m_%d_%H_%M_%S") + "_sitemap_links", "txt");
    zanth_tessel::utils::save_file(text::join(lines, "\n"), path);
}

// There are no call options here, so the Markdown limit comes from the constructor's
// "custom_settings" or the crawl's default.
Value HTMLDownloader::convert_to_json(const std::string& url, const std::string& html_content,
                                      bool with_markdown) const {
    return record_of(url, html_content, with_markdown, markdown_limit(kwargs_));
}

// The one place where page records are built, shared by the crawling methods and convert_to_json.
// The HTML is taken by value so that a caller done with it can move it in. The limit shortens only
// the Markdown's input, and "content" keeps the full page.
Value HTMLDownloader::record_of(const std::string& url, std::string html_content, bool with_markdown,
                                std::size_t limit) const {
    model::ElementMetadata metadata(utils::without_user_info(url), std::string(model::element_metadata::HTML),
                                    time::local_now());
    Value record = Value::object();
    record["element_metadata"] = metadata.to_dict();
    // The spiders report a page decoded by its reply's charset already; bytes that are not UTF-8
    // are read as a saved page is. A valid page moves in whole rather than being copied.
    if (text::is_valid_utf8(html_content)) record["content"] = std::move(html_content);
    else record["content"] = loader::PageText::decode(std::move(html_content));
    if (with_markdown) {
        // A page that unpacked to hundreds of megabytes would become a tree many times that.
        std::string_view html = record["content"].get_ref<const std::string&>();
        // The view borrows the string held in the record, so "content" must stay untouched until
        // the conversion is over.
        if (limit > 0 && html.size() > limit) {
            // html[cut] is the first byte left out, and while it continues a character the cut
            // moves back. With a limit of 5 and "abcdé", whose last letter takes bytes 4 and 5,
            // byte 5 is a continuation, so the cut becomes 4 and "abcd" remains.
            std::size_t cut = limit;
            while (cut > 0 && text::is_continuation_byte(html[cut])) --cut;  // a whole character
            logger_->warning("The Markdown of %s is made from its first %zu bytes of %zu (HTML_PARSE_MAXSIZE)",
                             net::redact_url(url), cut, html.size());
            html = html.substr(0, cut);
        }
        std::string markdown;
        try {
            markdown = zanth_tessel::html::convert_to_markdown(html);
        } catch (const ValueError& e) {
            // A page the converter refuses (nested past the parser's limit, a tag of too many
            // attributes) keeps its record.
            logger_->warning("The Markdown of %s could not be made, its record has none: %s", net::redact_url(url), e.what());
        }
        // Set even when the converter refused the page, then as an empty string, so the key is
        // present whenever Markdown was asked for.
        record["markdown"] = std::move(markdown);
    }
    return record;
}

// Saves HTML the caller already has, with no crawl. The file is named by the same rule as a
// downloaded page's.
std::string HTMLDownloader::save_web_content(const std::string& url, const std::string& html_content,
                                             const std::string& output, bool with_markdown) const {
    Value record = convert_to_json(url, html_content, with_markdown);
    return zanth_tessel::utils::save_to_json(record, output, utils::generate_filename_from_url(utils::without_user_info(url)));
}

}  // namespace zanth_tessel::downloader::html
