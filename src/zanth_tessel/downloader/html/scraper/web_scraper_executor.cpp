#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/crawl/engine.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/logger.hpp"
#include "zanth_tessel/downloader/html/exception/exception.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"

namespace zanth_tessel::downloader::html::scraper {

namespace {

std::mutex probe_mutex;
std::string& probe_url_storage() {
    static std::string url = "https://www.example.com/";
    return url;
}

enum Frame : char { kReady = 'R', kItem = 'I', kError = 'E', kEnd = 'N', kFatal = 'F' };

// How long a forked child may take to report that it has set itself up, and how often a child
// that never does is replaced. A child forked while another thread held a lock of the
// sanitizer's allocator (which, unlike glibc's malloc, is not reset in the child) blocks on its
// first allocations; without this it would hold the crawl until its overall deadline.
constexpr int kChildStartSeconds = 20;
constexpr int kChildStartAttempts = 3;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            _exit(3);  // the parent is gone
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void put_field(std::string& out, std::string_view field) {
    auto n = static_cast<std::uint32_t>(field.size());
    char len[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
                   static_cast<char>((n >> 24) & 0xff)};
    out.append(len, 4);
    out.append(field);
}

void send_frame(int fd, Frame type, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    std::string frame(1, static_cast<char>(type));
    put_field(frame, a);
    put_field(frame, b);
    put_field(frame, c);
    write_all(fd, frame.data(), frame.size());
}

// The parent's reader: frames out of the bytes as they arrive.
class FrameReader {
public:
    void feed(const char* data, std::size_t n) { buffer_.append(data, n); }
    // The type of the whole frame at the front, or '\0' while none has arrived.
    char front() const { return frame_size() > 0 ? buffer_[0] : '\0'; }
    bool next(char& type, std::string& a, std::string& b, std::string& c) {
        std::size_t size = frame_size();
        if (size == 0) return false;
        std::size_t pos = 1;
        for (std::string* field : {&a, &b, &c}) {
            std::uint32_t n = field_length(pos);
            *field = buffer_.substr(pos + 4, n);
            pos += 4 + n;
        }
        type = buffer_[0];
        buffer_.erase(0, size);
        return true;
    }

private:
    std::uint32_t field_length(std::size_t pos) const {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(buffer_[pos + static_cast<std::size_t>(i)]);
        return n;
    }
    // The bytes of the first frame once it is whole, else 0.
    std::size_t frame_size() const {
        std::size_t pos = 1;
        if (buffer_.empty()) return 0;
        for (int field = 0; field < 3; ++field) {
            if (buffer_.size() < pos + 4) return 0;
            pos += 4 + field_length(pos);
            if (buffer_.size() < pos) return 0;
        }
        return pos;
    }

    std::string buffer_;
};

double deadline_seconds(const net::crawl::SpiderType& type, const Kwargs& kwargs) {
    net::crawl::Settings settings = net::crawl::Settings::with_defaults();
    settings.update(type.custom_settings, net::crawl::Priority::spider);
    if (const Value* custom = kwargs.find("custom_settings"); custom && custom->is_object())
        settings.update(*custom, net::crawl::Priority::spider);
    double timeout = 0;
    try {
        timeout = settings.get_double("CLOSESPIDER_TIMEOUT", 0);
    } catch (const std::exception&) {
        timeout = 0;
    }
    return timeout > 0 ? timeout + 120 : 0;  // 0: no bound asked for
}

[[noreturn]] void run_child(int fd, const net::crawl::SpiderType& type, Kwargs kwargs) {
    try {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        kwargs.set_object("callback", SpiderCallback([fd](const std::string& url, const Content& content) {
                              if (const auto* bytes = std::get_if<std::string>(&content)) {
                                  if (!bytes->empty()) send_frame(fd, kItem, url, *bytes);
                              } else {
                                  const auto& error = std::get<ErrorValue>(content);
                                  send_frame(fd, kError, url, error.kind, error.message);
                              }
                          }));
        send_frame(fd, kReady, "");  // after the child's first allocations
        net::crawl::crawl(type, kwargs);
        send_frame(fd, kEnd, "");
    } catch (...) {
        ErrorValue error = current_error_value();
        send_frame(fd, kFatal, error.kind, error.message);
    }
    ::close(fd);
    _exit(0);
}

// The crawl's child and the parent's end of its pipe. finish() closes the pipe and reaps the
// child; leaving early (a time-out, a sink that throws) kills its process group first.
struct ChildCrawl {
    ChildCrawl(pid_t p, int read_fd) : pid(p), fd(read_fd) {
        setpgid(pid, pid);  // also from here, so the group exists before any kill
    }
    ~ChildCrawl() {
        if (reaped) return;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        finish();
    }
    ChildCrawl(const ChildCrawl&) = delete;
    ChildCrawl& operator=(const ChildCrawl&) = delete;
    int finish() {
        ::close(fd);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        kill(-pid, SIGKILL);  // anything the crawl left in its group (a browser) goes with it
        return status;
    }
    pid_t pid;
    int fd;
    bool reaped = false;
};

// Forks the crawl's child (which never returns from here); the child's pid and the parent's end
// of its pipe.
std::pair<pid_t, int> start_child(const net::crawl::SpiderType& spider, const Kwargs& kwargs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw_os_error(errno, "pipe");
    // The child runs the crawl without exec: it must find no lock held by a thread it did not
    // inherit. The logging core is held across the fork and rebuilt in the child.
    logging::ForkGuard logging_guard;
    pid_t pid = fork();
    if (pid == 0) logging_guard.in_child();
    else logging_guard.in_parent();
    if (pid < 0) {
        int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw_os_error(err, "fork");
    }
    if (pid == 0) {
        ::close(fds[0]);
        run_child(fds[1], spider, kwargs);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Waits at most kChildStartSeconds for the child's first frame. False when none came in time.
// A ready frame is taken; any other (the child failed before it was ready) stays in `reader`.
bool wait_until_ready(const ChildCrawl& child, FrameReader& reader) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildStartSeconds);
    std::vector<char> buffer(4096);
    while (reader.front() == '\0') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{child.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(child.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;  // it ended early: the main loop reports how
        reader.feed(buffer.data(), static_cast<std::size_t>(n));
    }
    if (reader.front() == kReady) {
        char type;
        std::string a, b, c;
        reader.next(type, a, b, c);
    }
    return true;
}

std::string describe_status(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::string connectivity_probe_url() {
    std::lock_guard lock(probe_mutex);
    return probe_url_storage();
}

void set_connectivity_probe_url(std::string url) {
    std::lock_guard lock(probe_mutex);
    probe_url_storage() = std::move(url);
}

[[noreturn]] void raise_error_value(const ErrorValue& e) {
    using Thrower = std::function<void(const std::string&)>;
    static const std::unordered_map<std::string, Thrower> kinds = {
        {"ValueError", [](const std::string& m) { throw ValueError(m); }},
        {"UnicodeDecodeError", [](const std::string& m) { throw UnicodeDecodeError(m); }},
        {"TypeError", [](const std::string& m) { throw TypeError(m); }},
        {"KeyError", [](const std::string& m) { throw KeyError(m); }},
        {"IndexError", [](const std::string& m) { throw IndexError(m); }},
        {"AttributeError", [](const std::string& m) { throw AttributeError(m); }},
        {"RuntimeError", [](const std::string& m) { throw RuntimeError(m); }},
        {"NotImplementedError", [](const std::string& m) { throw NotImplementedError(m); }},
        {"OSError", [](const std::string& m) { throw OSError(m); }},
        {"FileNotFoundError", [](const std::string& m) { throw FileNotFoundError(m); }},
        {"PermissionError", [](const std::string& m) { throw PermissionError(m); }},
        {"TimeoutError", [](const std::string& m) { throw TimeoutError(m); }},
        {"ConnectionError", [](const std::string& m) { throw ConnectionError(m); }},
        {"Exception", [](const std::string& m) { throw Exception(m); }},
        {"ItemScrapeFailedException", [](const std::string& m) { throw exception::ItemScrapeFailedException(m); }},
        {"ZyteApiKeyNotProvidedException",
         [](const std::string& m) { throw exception::ZyteApiKeyNotProvidedException(m); }},
    };
    if (auto it = kinds.find(e.kind); it != kinds.end()) it->second(e.message);
    throw RuntimeError(e.kind + ": " + e.message);
}

WebScraperExecutor::WebScraperExecutor(std::vector<std::string> urls, Kwargs kwargs) : kwargs_(std::move(kwargs)) {
    spider_ = &spiders::ScrapeSpider::type();
    if (kwargs_.contains("spider_type")) {
        const auto* type = kwargs_.object<const net::crawl::SpiderType*>("spider_type");
        if (!type || !*type) throw TypeError("issubclass() arg 1 must be a class");
        spider_ = *type;
    }
    Value list = Value::array();
    for (auto& url : urls) list.push_back(std::move(url));
    kwargs_.set(spider_->derives_from(net::crawl::sitemap_spider_type()) ? "sitemap_urls" : "start_urls", std::move(list));
}

bool WebScraperExecutor::is_connected_to_internet() {
    std::string url = connectivity_probe_url();
    try {
        net::HttpClientOptions options;
        options.timeout = 5;
        options.connect_timeout = 5;
        net::HttpClient client(options);
        client.get(url);
        return true;
    } catch (const std::exception& e) {
        // The crawl then returns nothing: say why, or an offline machine's crawls end silently.
        zanth_core::LoggerManager().get_logger("WebScraperExecutor")
            ->warning("The connectivity probe %s failed, nothing is crawled: %s", net::redact_url(url), e.what());
        return false;
    }
}

std::vector<WebScraperExecutor::Pair> WebScraperExecutor::get_url_content_pairs() {
    std::vector<Pair> pairs;
    std::map<std::string, std::size_t> index;
    for_each_report([&](const std::string& url, Content content) {
        if (auto it = index.find(url); it != index.end()) {
            pairs[it->second].second = std::move(content);
        } else {
            index.emplace(url, pairs.size());
            pairs.emplace_back(url, std::move(content));
        }
    });
    return pairs;
}

bool WebScraperExecutor::for_each_report(const ReportSink& sink) {
    if (spider_ == &spiders::ZyteScrapeSpider::type()) {
        const Value* key = kwargs_.find("zyte_api_key");
        if (!key || key->is_null()) throw exception::ZyteApiKeyNotProvidedException();
    }
    if (!is_connected_to_internet()) return false;
    kwargs_.erase("callback");

    double limit = deadline_seconds(*spider_, kwargs_);
    net::crawl::prepare_libraries();
    FrameReader reader;
    std::optional<ChildCrawl> child;
    for (int attempt = 1; !child; ++attempt) {
        auto [pid, fd] = start_child(*spider_, kwargs_);
        child.emplace(pid, fd);
        if (wait_until_ready(*child, reader)) break;
        child.reset();  // kills and reaps it
        reader = FrameReader();
        if (attempt == kChildStartAttempts)
            throw RuntimeError("the crawl process did not start within " + std::to_string(kChildStartSeconds) +
                               " seconds, " + std::to_string(kChildStartAttempts) + " times");
        zanth_core::LoggerManager().get_logger("WebScraperExecutor")
            ->warning("The crawl process did not start within %d seconds; starting it again", kChildStartSeconds);
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(limit));
    std::optional<ErrorValue> fatal;
    bool ended = false;
    auto take_frames = [&] {
        char type;
        std::string a, b, c;
        while (!ended && reader.next(type, a, b, c)) {
            if (type == kItem) sink(a, Content(std::move(b)));
            else if (type == kError) sink(a, Content(ErrorValue{std::move(b), std::move(c)}));
            else if (type == kFatal) fatal = ErrorValue{std::move(a), std::move(b)}, ended = true;
            else if (type == kEnd) ended = true;
        }
    };
    take_frames();  // what came with the ready frame
    std::vector<char> buffer(65536);
    while (!ended) {
        int wait_ms = -1;
        if (limit > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw TimeoutError("the crawl did not end within " + std::to_string(static_cast<long long>(limit)) + " seconds");
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
        }
        pollfd p{child->fd, POLLIN, 0};
        int rc = poll(&p, 1, wait_ms);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) continue;
        ssize_t n = ::read(child->fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reader.feed(buffer.data(), static_cast<std::size_t>(n));
        take_frames();
    }
    int status = child->finish();
    if (fatal) raise_error_value(*fatal);
    if (!ended) throw RuntimeError("the crawl process ended without a result (" + describe_status(status) + ")");
    return true;
}

}  // namespace zanth_tessel::downloader::html::scraper
