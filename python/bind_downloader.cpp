// The downloader package: BaseDownloader, the retrying base and the file and service
// downloaders; the web-page fetchers, the crawler-driven HTML downloader with its executor and
// spider classes, and the URL helpers.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core.hpp"
#include "core/path_arg.hpp"
#include "bindings.hpp"
#include "core/errors.hpp"
#include "core/host_error.hpp"
#include "net/crawl/spider.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/downloader/base_downloader.hpp"
#include "zanth_tessel/downloader/direct_file_url_downloader.hpp"
#include "zanth_tessel/downloader/google_drive_downloader.hpp"
#include "zanth_tessel/downloader/html/firecrawl_downloader.hpp"
#include "zanth_tessel/downloader/html/html_downloader.hpp"
#include "zanth_tessel/downloader/html/playwright_downloader.hpp"
#include "zanth_tessel/downloader/html/requests_downloader.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"
#include "zanth_tessel/downloader/retryable_downloader.hpp"
#include "zanth_tessel/downloader/vetra_crawl_downloader.hpp"
#include "zanth_tessel/downloader/vetra_search_downloader.hpp"

namespace py = pybind11;
using zanth_tessel::Kwargs;
using zanth_tessel::Value;
namespace dl = zanth_tessel::downloader;
namespace html = zanth_tessel::downloader::html;
namespace spiders = zanth_tessel::downloader::html::scraper::spiders;
using zanth_tessel::net::crawl::SpiderType;

namespace zt_py {
namespace {

// A spider class travels as its type record, which lives as long as the library.
const SpiderType* spider_of(py::handle object) {
    // The check comes before the cast so that a wrong argument gets this message and not
    // pybind11's own cast error. None is no SpiderType either and raises here, which is why
    // optional arguments go through spider_or_null. The caller gets a borrowed pointer and must
    // not delete it.
    if (!py::isinstance<SpiderType>(object))
        throw py::type_error("spider_type must be one of the library's spider classes");
    return object.cast<const SpiderType*>();
}

// Passed to to_kwargs wherever spider_type may arrive among the free keywords, so that the spider
// stays a pointer to its type record and isn't converted like an ordinary value. The table is
// built once, on first use.
const KwargObjects& spider_adapters() {
    static const KwargObjects adapters = {{"spider_type", kwarg_object(spider_of)}};
    return adapters;
}

// For methods with spider_type as a named parameter. Null tells the library that the caller chose
// no spider.
const SpiderType* spider_or_null(const py::object& spider_type) {
    if (spider_type.is_none()) return nullptr;
    return spider_of(spider_type);
}

// std::monostate stands for "not given". An empty dict still goes through to_value, so the
// downloader can tell {} from None.
dl::RetryConfigArg retry_config_arg(const py::object& retry_config) {
    if (retry_config.is_none()) return std::monostate{};
    return to_value(retry_config);
}

// A Python subclass of BaseDownloader: its download runs wherever the library holds a downloader.
// The Python subclass's download of `self`, with the GIL taken.
std::vector<std::string> python_download(const dl::BaseDownloader* self, const std::string& source,
                                         const std::string& output, const Kwargs& kwargs) {
    // Both Python-facing classes below come through here, each passing itself as a BaseDownloader.
    // The arguments are converted inside the callback, since that is the part that runs with the
    // GIL.
    return call_override(self, "download", [&](py::function& override) {
        py::object result = override(source, output, **kwargs_to_python(kwargs));
        // None is what older downloaders answer for nothing downloaded.
        if (result.is_none()) return std::vector<std::string>{};
        // Another answer must convert to a list of strings. pybind11 refuses a bare str for a
        // list, so a subclass that returns "a.pdf" gets an error and not five one-letter paths.
        return result.cast<std::vector<std::string>>();
    });
}

// The Python class's name of `self`.
std::string python_class_name(const dl::BaseDownloader* self) {
    // The name is copied into a std::string inside with_host, so the caller can use it without
    // holding the GIL.
    return with_host([&] { return python_type_name(self); });
}

// Made only for Python subclasses, by the second factory in bind_base. It has no state of its own:
// both methods find the Python object from `this` and ask it, so an instance is of use only with a
// Python object behind it.
class PyBaseDownloader : public dl::BaseDownloader {
public:
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override {
        return python_download(this, source, output, kwargs);
    }
    std::string class_name() const override { return python_class_name(this); }
};

// A Python subclass of RetryableDownloader: its download and _should_retry run in Python, and
// _retry_executor runs its attempts under the library's retry policy.
class PyRetryableDownloader : public dl::RetryableDownloader {
public:
    explicit PyRetryableDownloader(const dl::RetryConfigArg& retry_config)
        : RetryableDownloader(retry_config, {}, "zanth_tessel.downloader.retryable_downloader") {}

    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override {
        return python_download(this, source, output, kwargs);
    }
    // A failure raised in Python is retried when the subclass's _should_retry says so; the
    // library's own failures as the base decides.
    bool should_retry(const std::exception& error) const override {
        // A HostError marks a failure that came from Python code and carries its exception object.
        // Other types were raised by the library itself.
        const auto* host = dynamic_cast<const HostError*>(&error);
        if (host == nullptr) return RetryableDownloader::should_retry(error);
        // py::bool_ applies Python's truth test, so a _should_retry that ends without a return
        // statement gives None and means no retry. The second lambda answers false, as the
        // _should_retry bound on the base class does.
        return call_override(
            static_cast<const dl::RetryableDownloader*>(this), "_should_retry",
            [&](py::function& override) { return static_cast<bool>(py::bool_(override(host->exception()))); },
            [] { return false; });
    }
    std::string class_name() const override { return python_class_name(this); }
    // Runs the Python `operation` until it succeeds or the policy stops; the last failure is
    // raised. Called with the GIL, which is released during the waits.
    py::object retry(const py::function& operation, const py::args& args, const py::kwargs& kwargs) {
        // Declared outside the loop so that the value of the successful attempt outlives the
        // lambda that produced it. A failed attempt throws before the assignment and leaves it
        // unset.
        HostObject result;
        // The GIL is given up around the whole retry loop and taken back by with_host for each
        // attempt. Other Python threads can therefore run while the policy waits between attempts,
        // and the operation itself still runs with the GIL held.
        call_released([&] {
            run_with_retry([&] { with_host([&] { result = HostObject(operation(*args, **kwargs)); }); });
        });
        // The GIL is held again here. The borrow takes a new reference for the caller before
        // `result` goes out of scope and drops its own.
        return py::reinterpret_borrow<py::object>(result.get());
    }
};

// download(source, output, **kwargs) for one concrete class.
template <class T, class Class>
void def_download(Class& cls) {
    // Each concrete class needs this call. The download bound on BaseDownloader ignores its
    // arguments and returns None, so a class left without its own would inherit that and do
    // nothing when called from Python.
    cls.def(
        "download",
        [](T& self, const PathArg& source, const PathArg& output, py::kwargs kwargs) {
            // Converted while the GIL is still held, because the download itself runs without it
            // and must not touch the py::kwargs.
            Kwargs options = to_kwargs(kwargs);
            return call_released([&] { return self.download(source, output, options); });
        },
        py::arg("source"), py::arg("output"), "Downloads `source` into the folder `output`; the paths written.");
}

// Registers the two classes that the other downloaders derive from, so it has to run before the
// functions that bind those: pybind11 needs a base to be known when a derived class is registered.
void bind_base(py::module_& root) {
    py::module_ module = module_at(root, "downloader.base_downloader");
    // pybind11 uses the first factory when the class itself is constructed and the second for a
    // Python subclass. So BaseDownloader() raises TypeError, as an abstract Python class would,
    // while a subclass gets a PyBaseDownloader. The second ignores its arguments, so a subclass
    // may pass anything to super().__init__.
    py::class_<dl::BaseDownloader, PyBaseDownloader, std::shared_ptr<dl::BaseDownloader>>(
        module, "BaseDownloader", "A downloader downloads documents into a directory so that later jobs can process them.")
        .def(py::init(
            [](const py::args&, const py::kwargs&) -> std::shared_ptr<dl::BaseDownloader> {
                throw py::type_error("Can't instantiate abstract class BaseDownloader with abstract method download");
            },
            [](const py::args&, const py::kwargs&) { return std::make_shared<PyBaseDownloader>(); }))
        .def("download", [](dl::BaseDownloader&, py::object, py::object, py::kwargs) -> py::object { return py::none(); },
             py::arg("source"), py::arg("output"));

    py::module_ retryable = module_at(root, "downloader.retryable_downloader");
    retryable.attr("DEFAULT_MAX_RETRIES") = dl::retryable_downloader::DEFAULT_MAX_RETRIES;
    // Uses the same pair of factories as BaseDownloader. With BaseDownloader named as its base,
    // Python's isinstance holds for both, and a RetryableDownloader can be passed where the
    // library takes a BaseDownloader.
    py::class_<dl::RetryableDownloader, PyRetryableDownloader, dl::BaseDownloader, std::shared_ptr<dl::RetryableDownloader>>(
        retryable, "RetryableDownloader",
        "The base of downloaders that ride out transient network failures. A subclass defines download and\n"
        "_should_retry(exc), calls super().__init__(retry_config=...) and runs each attempt through\n"
        "self._retry_executor(operation, *args, **kwargs).")
        .def(py::init(
                 [](const py::object&) -> std::shared_ptr<dl::RetryableDownloader> {
                     throw py::type_error(
                         "Can't instantiate abstract class RetryableDownloader with abstract method download");
                 },
                 [](const py::object& retry_config) {
                     // A subclass that calls super().__init__() without retry_config reaches the
                     // library as "not given", through retry_config_arg.
                     return std::make_shared<PyRetryableDownloader>(retry_config_arg(retry_config));
                 }),
             py::arg("retry_config") = py::none())
        .def(
            "_retry_executor",
            [](dl::RetryableDownloader& self, const py::function& operation, const py::args& args,
               const py::kwargs& kwargs) {
                // The library's own retrying downloaders inherit this method in Python too, but
                // they are not PyRetryableDownloader objects. For them the cast gives null and the
                // call ends in a TypeError.
                auto* host = dynamic_cast<PyRetryableDownloader*>(&self);
                if (host == nullptr) throw py::type_error("_retry_executor runs the attempts of a Python subclass");
                return host->retry(operation, args, kwargs);
            },
            py::arg("operation"))
        .def("_should_retry", [](const dl::RetryableDownloader&, py::handle) { return false; }, py::arg("exc"),
             "Whether a failure raised in Python is retried (a subclass decides; the base retries none).")
        .def_property_readonly_static("RETRYABLE_HTTP_STATUS_CODES",
                                      [](py::object) {
                                          // Built anew at each read from the C++ constants. The
                                          // frozenset keeps Python code from changing the codes it
                                          // gets.
                                          py::list codes;
                                          for (long c : dl::RetryableDownloader::RETRYABLE_HTTP_STATUS_CODES)
                                              codes.append(c);
                                          return py::frozenset(codes);
                                      })
        .def_property_readonly("retry_config",
                               [](const dl::RetryableDownloader& self) { return to_python(self.retry_config().model_dump()); })
        .def("cleanup_file_on_error", &dl::RetryableDownloader::cleanup_file_on_error, py::arg("file_path"),
             py::call_guard<GilRelease>());
}

// Registers four downloaders, each in a block of its own so that the names module, cls and c can
// be reused. Three derive from RetryableDownloader and so inherit retry_config and
// cleanup_file_on_error in Python; GoogleDriveDownloader derives straight from BaseDownloader and
// has neither.
void bind_file_downloaders(py::module_& root) {
    {
        py::module_ module = module_at(root, "downloader.direct_file_url_downloader");
        namespace c = dl::direct_file_url_downloader;
        module.attr("UNKNOWN_EXTENSION") = std::string(c::UNKNOWN_EXTENSION);
        module.attr("FALLBACK_EXTENSION") = std::string(c::FALLBACK_EXTENSION);
        module.attr("TMP_EXTENSION") = std::string(c::TMP_EXTENSION);
        py::class_<dl::DirectFileURLDownloader, dl::RetryableDownloader, std::shared_ptr<dl::DirectFileURLDownloader>> cls(
            module, "DirectFileURLDownloader",
            "The file behind a direct file link, streamed, resumed and named with a fitting extension.");
        // The buffer size is a std::size_t, so pybind11 refuses a negative number with a TypeError
        // before the constructor runs. Zero is passed on to the downloader.
        cls.def(py::init([](std::size_t stream_buffer_size, const py::object& retry_config) {
                    return std::make_shared<dl::DirectFileURLDownloader>(stream_buffer_size, retry_config_arg(retry_config));
                }),
                py::arg("stream_buffer_size") = 65536, py::arg("retry_config") = py::none());
        def_download<dl::DirectFileURLDownloader>(cls);
        // The guard gives up the GIL only while the C++ method runs. pybind11 converts the
        // argument before that and the result after it, both with the GIL held.
        cls.def("detect_extension_from_content", &dl::DirectFileURLDownloader::detect_extension_from_content,
                py::arg("file_path"), py::call_guard<GilRelease>());
    }
    {
        py::module_ module = module_at(root, "downloader.google_drive_downloader");
        py::class_<dl::GoogleDriveDownloader, dl::BaseDownloader, std::shared_ptr<dl::GoogleDriveDownloader>> cls(
            module, "GoogleDriveDownloader", "Google Drive and Docs files through the connector service.");
        // Unlike the other constructors in this function, this one runs with the GIL released. Its
        // arguments are C++ strings by then, so no Python object is touched.
        cls.def(py::init([](const std::string& api_key, const std::string& identifier, const std::string& secret,
                            const std::string& api_base_url) {
                    return call_released([&] {
                        return std::make_shared<dl::GoogleDriveDownloader>(api_key, identifier, secret, api_base_url);
                    });
                }),
                py::arg("api_key"), py::arg("identifier"), py::arg("secret"),
                py::arg("api_base_url") = std::string(kvconnectors::DEFAULT_API_BASE_URL));
        def_download<dl::GoogleDriveDownloader>(cls);
        cls.def("extract_file_id_from_source", &dl::GoogleDriveDownloader::extract_file_id_from_source, py::arg("source"));
    }
    {
        py::module_ module = module_at(root, "downloader.vetra_crawl_downloader");
        py::class_<dl::VetraCrawlDownloader, dl::RetryableDownloader, std::shared_ptr<dl::VetraCrawlDownloader>> cls(
            module, "VetraCrawlDownloader", "The crawled records of a set of domains within a time window.");
        // The names are gathered in a list, which can grow, and published as a tuple, so Python
        // code can't alter the class attribute in place.
        py::list optional;
        for (auto name : dl::VetraCrawlDownloader::OPTIONAL_QUERY_PARAMS) optional.append(std::string(name));
        cls.attr("OPTIONAL_QUERY_PARAMS") = py::tuple(optional);
        cls.def(py::init([](const std::string& endpoint_url, const py::object& retry_config) {
                    return std::make_shared<dl::VetraCrawlDownloader>(endpoint_url, retry_config_arg(retry_config));
                }),
                py::arg("endpoint_url"), py::arg("retry_config") = py::none());
        def_download<dl::VetraCrawlDownloader>(cls);
        cls.def_property_readonly("endpoint_url", &dl::VetraCrawlDownloader::endpoint_url);
    }
    {
        py::module_ module = module_at(root, "downloader.vetra_search_downloader");
        py::class_<dl::VetraSearchDownloader, dl::RetryableDownloader, std::shared_ptr<dl::VetraSearchDownloader>> cls(
            module, "VetraSearchDownloader", "One web page through the web-search service.");
        // Only base_url gets a property below; the token is passed to the downloader and can't be
        // read back through this class.
        cls.def(py::init([](const std::string& base_url, const std::string& token, const py::object& retry_config) {
                    return std::make_shared<dl::VetraSearchDownloader>(base_url, token, retry_config_arg(retry_config));
                }),
                py::arg("base_url"), py::arg("token"), py::arg("retry_config") = py::none());
        def_download<dl::VetraSearchDownloader>(cls);
        cls.def_property_readonly("base_url", &dl::VetraSearchDownloader::base_url);
        // Static, so a schema can be made without a URL or a token. The fields go in as a library
        // Value and the schema comes back as a Python object.
        cls.def_static(
            "fields_to_json_schema",
            [](const py::object& fields) { return to_python(dl::VetraSearchDownloader::fields_to_json_schema(to_value(fields))); },
            py::arg("fields"));
    }
}

// The helpers are defined in web_utils and published a second time on the utils package, so Python
// can import them from either place.
void bind_web_utils(py::module_& root) {
    py::module_ module = module_at(root, "downloader.html.utils.web_utils");
    module.def("is_valid_url", [](const std::string& url) { return html::utils::is_valid_url(url); }, py::arg("url"));
    module.def("clean_url", [](const std::string& url) { return html::utils::clean_url(url); }, py::arg("url"));
    module.def(
        "generate_filename_from_url",
        [](const std::string& url, int max_filename_len) { return html::utils::generate_filename_from_url(url, max_filename_len); },
        py::arg("url"), py::arg("max_filename_len") = 128);
    py::module_ package = module_at(root, "downloader.html.utils");
    // A new helper has to be added in three places: its def above, this list and the one in
    // set_all.
    export_names(package, module, {"is_valid_url", "clean_url", "generate_filename_from_url"});
    set_all(package, {"is_valid_url", "clean_url", "generate_filename_from_url"});
}

// These three classes derive straight from BaseDownloader, so they take no retry_config and have
// no _retry_executor. The first two have a max_retries setting of their own, while the Firecrawl
// one takes only its key and address.
void bind_page_fetchers(py::module_& root) {
    {
        py::module_ module = module_at(root, "downloader.html.requests_downloader");
        py::class_<html::RequestsDownloader, dl::BaseDownloader, std::shared_ptr<html::RequestsDownloader>> cls(
            module, "RequestsDownloader", "One web page by a plain GET, saved unrendered as a page record.");
        // None stays an empty optional for timeout and proxies, so the downloader itself decides
        // what an absent value means.
        cls.def(py::init([](int max_retries, std::optional<double> timeout, std::optional<html::Proxies> proxies) {
                    return std::make_shared<html::RequestsDownloader>(max_retries, timeout, std::move(proxies));
                }),
                py::arg("max_retries") = 3, py::arg("timeout") = py::none(), py::arg("proxies") = py::none());
        def_download<html::RequestsDownloader>(cls);
        // These settings are read-only, in contrast to those of PlaywrightDownloader below.
        cls.def_property_readonly("max_retries", &html::RequestsDownloader::max_retries)
            .def_property_readonly("timeout", &html::RequestsDownloader::timeout)
            .def_property_readonly("proxies", &html::RequestsDownloader::proxies)
            .def(
                "convert_to_json",
                [](const html::RequestsDownloader& self, const std::string& url, const std::string& html_content) {
                    return to_python(self.convert_to_json(url, html_content));
                },
                py::arg("url"), py::arg("html_content"));
    }
    {
        py::module_ module = module_at(root, "downloader.html.playwright_downloader");
        namespace c = html::playwright_downloader;
        // The constants serve as module attributes and as constructor defaults. pybind11 stores
        // the defaults at registration, so assigning to DEFAULT_TIMEOUT from Python doesn't change
        // what a later PlaywrightDownloader() uses.
        module.attr("DEFAULT_TIMEOUT") = c::DEFAULT_TIMEOUT;
        module.attr("DEFAULT_WAIT_UNTIL") = std::string(c::DEFAULT_WAIT_UNTIL);
        module.attr("DEFAULT_MAX_RETRIES") = c::DEFAULT_MAX_RETRIES;
        module.attr("DEFAULT_BACKOFF_FACTOR") = c::DEFAULT_BACKOFF_FACTOR;
        // A copy for Python to read: appending to this list doesn't add a pattern to the library's
        // own set.
        py::list patterns;
        for (auto p : c::NON_RETRYABLE_ERROR_PATTERNS) patterns.append(std::string(p));
        module.attr("NON_RETRYABLE_ERROR_PATTERNS") = patterns;
        py::class_<html::PlaywrightDownloader, dl::BaseDownloader, std::shared_ptr<html::PlaywrightDownloader>> cls(
            module, "PlaywrightDownloader", "One web page rendered by a headless browser, saved as a page record.");
        // The template types must match the C++ constructor's order, and the py::arg names are
        // paired with them by position. timeout and max_retries are both int, so exchanging their
        // names would compile and swap the two values.
        cls.def(py::init<bool, int, std::string, std::optional<std::string>, int, double>(), py::arg("headless") = true,
                py::arg("timeout") = c::DEFAULT_TIMEOUT, py::arg("wait_until") = std::string(c::DEFAULT_WAIT_UNTIL),
                py::arg("user_agent") = py::none(), py::arg("max_retries") = c::DEFAULT_MAX_RETRIES,
                py::arg("backoff_factor") = c::DEFAULT_BACKOFF_FACTOR);
        def_download<html::PlaywrightDownloader>(cls);
        // Python may change these settings after construction, and they are plain members of the
        // downloader. Set them between downloads: a download runs with the GIL released, so the
        // GIL doesn't order a write from another thread against the reads of a running download.
        cls.def_readwrite("headless", &html::PlaywrightDownloader::headless)
            .def_readwrite("timeout", &html::PlaywrightDownloader::timeout)
            .def_readwrite("wait_until", &html::PlaywrightDownloader::wait_until)
            .def_readwrite("user_agent", &html::PlaywrightDownloader::user_agent)
            .def_readwrite("max_retries", &html::PlaywrightDownloader::max_retries)
            .def_readwrite("backoff_factor", &html::PlaywrightDownloader::backoff_factor);
    }
    {
        py::module_ module = module_at(root, "downloader.html.firecrawl_downloader");
        py::class_<html::HTMLFirecrawlDownloader, dl::BaseDownloader, std::shared_ptr<html::HTMLFirecrawlDownloader>> cls(
            module, "HTMLFirecrawlDownloader", "One web page scraped by the Firecrawl service, saved as a page record.");
        // None and an empty string reach the constructor alike, so the downloader can't tell which
        // one the caller gave.
        cls.def(py::init([](const std::string& api_key, const std::optional<std::string>& api_url) {
                    return std::make_shared<html::HTMLFirecrawlDownloader>(api_key, api_url.value_or(""));
                }),
                py::arg("api_key"), py::arg("api_url") = py::none());
        def_download<html::HTMLFirecrawlDownloader>(cls);
    }
}

// Publishes one Python object for each spider's type record, both in the spider's own module and
// on the spiders package. Python code uses them like classes when it passes spider_type, but they
// are instances of SpiderType and can't be called to make a spider.
void bind_spiders(py::module_& root) {
    py::module_ spiders_module = module_at(root, "downloader.html.scraper.scraper.spiders");
    // A spider class is its type record: passed as spider_type, it chooses the crawl's spider.
    py::class_<SpiderType, std::unique_ptr<SpiderType, py::nodelete>> spider_type(spiders_module, "SpiderType");
    // Python calls __getattr__ only after the normal lookup has failed. An instance has no
    // __name__ of its own, so code that reads it from a class works here too. Other names must
    // raise AttributeError, because hasattr and getattr with a default rely on that exception.
    spider_type.def("__getattr__", [](const SpiderType& self, const std::string& attribute) -> py::object {
        if (attribute == "__name__") return py::str(self.class_name);
        throw py::attribute_error("'SpiderType' object has no attribute '" + attribute + "'");
    });
    spider_type.def_property_readonly("custom_settings", [](const SpiderType& self) { return to_python(self.custom_settings); })
        .def("__repr__", [](const SpiderType& self) { return "<class '" + self.class_name + "'>"; });

    // Holds a reference to the record and not a copy, so the address taken in the loop below is
    // that of the library's own record.
    struct Entry {
        const char* module;
        const char* name;
        const SpiderType& type;
    };
    // Module and published name are listed separately because one doesn't follow from the other:
    // CrawlBaseSpider lives in crawl_spider.
    const Entry entries[] = {
        {"scrape_spider", "ScrapeSpider", spiders::ScrapeSpider::type()},
        {"playwright_scrape_spider", "PlaywrightScrapeSpider", spiders::PlaywrightScrapeSpider::type()},
        {"zyte_scrape_spider", "ZyteScrapeSpider", spiders::ZyteScrapeSpider::type()},
        {"crawl_spider", "CrawlBaseSpider", spiders::CrawlBaseSpider::type()},
        {"crawl_sitemap_spider", "CrawlSitemapSpider", spiders::CrawlSitemapSpider::type()},
        {"crawl_sitemap_link_spider", "CrawlSitemapLinkSpider", spiders::CrawlSitemapLinkSpider::type()},
        {"crawl_pdf_spider", "CrawlPDFSpider", spiders::CrawlPDFSpider::type()},
    };
    std::vector<std::string> names;
    for (const auto& e : entries) {
        py::module_ module = module_at(root, std::string("downloader.html.scraper.scraper.spiders.") + e.module);
        // The reference policy makes a Python object that points at the library's record without
        // copying or owning it, and the nodelete holder keeps Python from freeing it. spider_of
        // later gets this same address back.
        module.attr(e.name) = py::cast(&e.type, py::return_value_policy::reference);
        // Takes the object just stored and doesn't cast again, so both places hold the same Python
        // object.
        spiders_module.attr(e.name) = module.attr(e.name);
        names.emplace_back(e.name);
    }
    set_all(spiders_module, names);
    // The two directories above the spiders offer nothing of their own.
    module_at(root, "downloader.html.scraper.scraper");
}

// The full name with the package prefix, as a Python import needs it; module_at takes the path
// below the root instead. It has to stay in step with the path used in bind_executor.
constexpr const char* kExecutorModule = "zanth_tessel.downloader.html.scraper.web_scraper_executor";

// The executor module's CONNECTIVITY_PROBE_URL, which a host may set, is the address the next
// crawl probes. Needs the GIL.
void use_host_probe_url() {
    // Read again before each crawl, because C++ isn't told when Python assigns to a module
    // attribute. The lookup needs the GIL, so callers do this before call_released.
    py::object url = py::module_::import(kExecutorModule).attr("CONNECTIVITY_PROBE_URL");
    if (!py::isinstance<py::str>(url)) throw py::type_error("CONNECTIVITY_PROBE_URL must be a str");
    // The setter is a free function and not tied to one executor or downloader, so the address
    // isn't a setting of a single object.
    html::scraper::set_connectivity_probe_url(url.cast<std::string>());
}

// An error value as the exception object of its kind, as the module's translator makes it.
py::object error_to_python(const html::scraper::ErrorValue& error) {
    // The error is thrown and caught at once so that python_exception can choose the Python type
    // from the C++ exception's own type. This relies on raise_error_value throwing for whatever it
    // is given, since there is no value to return after the try block.
    try {
        html::scraper::raise_error_value(error);
    } catch (const std::exception& raised) {
        return python_exception(raised);
    }
}

py::object content_to_python(const html::scraper::Content& content) {
    // A page body is returned as bytes and not as str, because it may be in an encoding other than
    // UTF-8 and decoding it here could fail.
    if (const auto* bytes = std::get_if<std::string>(&content)) return py::bytes(*bytes);
    // The error is returned as an exception object and not raised, so one page that failed doesn't
    // cost the caller the other pairs.
    return error_to_python(std::get<html::scraper::ErrorValue>(content));
}

void bind_executor(py::module_& root) {
    py::module_ module = module_at(root, "downloader.html.scraper.web_scraper_executor");
    // Shows the library's starting address to Python. From then on the attribute leads:
    // use_host_probe_url copies it back into the library before a crawl or a connectivity check.
    module.attr("CONNECTIVITY_PROBE_URL") = html::scraper::connectivity_probe_url();
    // No holder is named, so pybind11 uses its default std::unique_ptr, which matches the
    // make_unique in the factory. The class has no base in Python and is not a downloader.
    py::class_<html::scraper::WebScraperExecutor>(module, "WebScraperExecutor",
                                                 "Runs one crawl of one spider class and returns what it reported.")
        .def(py::init([](std::vector<std::string> urls, py::kwargs kwargs) {
                 return std::make_unique<html::scraper::WebScraperExecutor>(std::move(urls),
                                                                            to_kwargs(kwargs, spider_adapters()));
             }),
             py::arg("urls"))
        .def("get_url_content_pairs",
             [](html::scraper::WebScraperExecutor& self) {
                 use_host_probe_url();
                 // The crawl runs without the GIL and fills a C++ container. Only after it has
                 // returned, with the GIL held again, are the pairs turned into (url, bytes) or
                 // (url, exception) tuples.
                 auto pairs = call_released([&] { return self.get_url_content_pairs(); });
                 py::list out;
                 for (const auto& [url, content] : pairs) out.append(py::make_tuple(url, content_to_python(content)));
                 return out;
             })
        .def_static("is_connected_to_internet", [] {
            // The check needs no executor, but it probes the same address as a crawl does, so the
            // host's setting is applied first here too.
            use_host_probe_url();
            return call_released([] { return html::scraper::WebScraperExecutor::is_connected_to_internet(); });
        });
}

// Binds the crawl-driven downloader. Its crawling methods follow one order: convert the keywords,
// apply the host's probe address, then release the GIL and run. The first two steps read Python
// objects and would fail or misbehave after the release.
void bind_html_downloader(py::module_& root) {
    py::module_ module = module_at(root, "downloader.html.html_downloader");
    using html::HTMLDownloader;
    py::class_<HTMLDownloader, dl::BaseDownloader, std::shared_ptr<HTMLDownloader>> cls(
        module, "HTMLDownloader", "Web pages through a crawl into page records, or the URLs sitemaps list.");
    cls.attr("URL_INDEX") = HTMLDownloader::URL_INDEX;
    cls.attr("CONTENT_INDEX") = HTMLDownloader::CONTENT_INDEX;
    // The constructor takes keywords only. They pass through spider_adapters, so spider_type may
    // be given here as well as to a single call.
    cls.def(py::init([](py::kwargs kwargs) { return std::make_shared<HTMLDownloader>(to_kwargs(kwargs, spider_adapters())); }));
    // Written out instead of using def_download, because this download has to accept spider_type
    // among its keywords and apply the host's probe address before it crawls.
    cls.def(
        "download",
        [](HTMLDownloader& self, const PathArg& source, const PathArg& output, py::kwargs kwargs) {
            Kwargs options = to_kwargs(kwargs, spider_adapters());
            use_host_probe_url();
            return call_released([&] { return self.download(source, output, options); });
        },
        py::arg("source"), py::arg("output"), "One page through a crawl into a page record; the paths written.");
    // The addresses must come as a list: pybind11 refuses a bare str here, so one address has to
    // be wrapped as [url]. The output is a plain std::string, unlike in download, so a
    // pathlib.Path has to be turned into a str first.
    cls.def(
           "download_from_multiple_urls",
           [](HTMLDownloader& self, std::vector<std::string> urls, const std::string& output, py::kwargs kwargs) {
               Kwargs options = to_kwargs(kwargs, spider_adapters());
               use_host_probe_url();
               return call_released([&] { return self.download_from_multiple_urls(urls, output, options); });
           },
           py::arg("urls"), py::arg("output") = ".")
        .def(
            "download_crawl",
            [](HTMLDownloader& self, std::vector<std::string> urls, const std::string& output,
               const py::object& spider_type, py::kwargs kwargs) {
                // spider_type is a named parameter here, so pybind11 doesn't put it in kwargs as
                // well. A wrong type raises TypeError before the crawl starts.
                const SpiderType* spider = spider_or_null(spider_type);
                Kwargs options = to_kwargs(kwargs, spider_adapters());
                use_host_probe_url();
                return call_released([&] { return self.download_crawl(urls, output, spider, options); });
            },
            py::arg("urls"), py::arg("output") = ".", py::arg("spider_type") = py::none())
        .def(
            "download_sitemap",
            [](HTMLDownloader& self, std::vector<std::string> urls, const std::string& output,
               const py::object& spider_type, py::kwargs kwargs) {
                // None gives a null spider, as in download_crawl, and leaves the choice to the
                // library.
                const SpiderType* spider = spider_or_null(spider_type);
                Kwargs options = to_kwargs(kwargs, spider_adapters());
                use_host_probe_url();
                return call_released([&] { return self.download_sitemap(urls, output, spider, options); });
            },
            py::arg("urls"), py::arg("output") = ".", py::arg("spider_type") = py::none())
        .def(
            "download_sitemap_links",
            [](HTMLDownloader& self, std::vector<std::string> urls, const std::string& output,
               const py::object& spider_type) {
                // This method takes no free keywords, so an unknown one is refused by pybind11
                // with a TypeError.
                const SpiderType* spider = spider_or_null(spider_type);
                use_host_probe_url();
                // The result is not returned: Python gets None from this method, unlike from the
                // other crawling methods.
                call_released([&] { self.download_sitemap_links(urls, output, spider); });
            },
            py::arg("urls"), py::arg("output") = ".", py::arg("spider_type") = py::none())
        .def(
            "convert_to_json",
            [](const HTMLDownloader& self, const std::string& url, const std::string& html_content, bool include_markdown) {
                // The conversion to JSON runs without the GIL, and only the outer to_python, which
                // builds the Python result, runs with it. No crawl is involved, so the probe
                // address isn't applied.
                return to_python(call_released([&] { return self.convert_to_json(url, html_content, include_markdown); }));
            },
            py::arg("url"), py::arg("html_content"), py::arg("include_markdown") = false)
        .def(
            "save_web_content",
            [](const HTMLDownloader& self, const std::string& url, const std::string& html_content,
               const std::string& output, bool include_markdown) {
                return call_released([&] { return self.save_web_content(url, html_content, output, include_markdown); });
            },
            py::arg("url"), py::arg("html_content"), py::arg("output"), py::arg("include_markdown") = false);
}

}  // namespace

// Registers the whole downloader package. bind_base comes first because the later classes name
// BaseDownloader or RetryableDownloader as their base; the packages are filled once the modules
// they take their names from have been bound.
void bind_downloader(py::module_& root) {
    bind_base(root);
    bind_file_downloaders(root);
    py::module_ package = module_at(root, "downloader");
    // Pairs each public name with the module that defines it. The loop below uses a row both to
    // export the class and to list its name, so a new downloader needs one more row here besides
    // its binding.
    const std::vector<std::pair<const char*, const char*>> exported = {
        {"BaseDownloader", "downloader.base_downloader"},
        {"RetryableDownloader", "downloader.retryable_downloader"},
        {"DirectFileURLDownloader", "downloader.direct_file_url_downloader"},
        {"GoogleDriveDownloader", "downloader.google_drive_downloader"},
        {"VetraCrawlDownloader", "downloader.vetra_crawl_downloader"},
        {"VetraSearchDownloader", "downloader.vetra_search_downloader"},
    };
    std::vector<std::string> names;
    for (const auto& [name, from] : exported) {
        export_names(package, module_at(root, from), {name});
        names.emplace_back(name);
    }
    set_all(package, names);

    // The web-page package loads its URL helpers first, then the fetchers and the crawler.
    bind_web_utils(root);
    bind_page_fetchers(root);
    bind_spiders(root);
    // The returned module is dropped: the call is made only so that the package exists above the
    // executor's module.
    module_at(root, "downloader.html.scraper");
    bind_executor(root);
    bind_html_downloader(root);
    // These four classes are defined in modules of their own and shown on the package as well, so
    // a class and its exported name refer to the same object.
    py::module_ html_package = module_at(root, "downloader.html");
    export_names(html_package, module_at(root, "downloader.html.html_downloader"), {"HTMLDownloader"});
    export_names(html_package, module_at(root, "downloader.html.requests_downloader"), {"RequestsDownloader"});
    export_names(html_package, module_at(root, "downloader.html.firecrawl_downloader"), {"HTMLFirecrawlDownloader"});
    export_names(html_package, module_at(root, "downloader.html.playwright_downloader"), {"PlaywrightDownloader"});
    // The list has one entry more than the four exports above: utils is the sub-package that
    // bind_web_utils made, not a class.
    set_all(html_package, {"HTMLDownloader", "RequestsDownloader", "HTMLFirecrawlDownloader", "PlaywrightDownloader", "utils"});
}

}  // namespace zt_py
