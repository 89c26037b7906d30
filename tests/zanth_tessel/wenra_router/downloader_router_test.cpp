/*
 * Checks how a source string is sorted into a downloader type. An accepted input_type decides at
 * once, then local files and URL patterns are recognised without the network, and the remaining
 * http and https addresses are probed with a HEAD request whose headers separate a file from a web
 * page. Failed probes count as web pages. Pattern tests replace the probe with a recorder, while
 * the others talk to local servers, including one over TLS to follow the choice of CA bundle and
 * its retry.
 */
#include "zanth_tessel/wenra_router/downloader_router.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "common/local_http_server.hpp"
#include "common/local_https_server.hpp"
#include "common/raw_http_server.hpp"
#include "common/temp_dir.hpp"
#include "common/test_certificates.hpp"
#include "net/http_client.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::wenra_router {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;

// Records the addresses that would be probed instead of probing them.
class RecordingRouter : public DownloaderRouter {
public:
    // Mutable because the probe being overridden is a const method.
    mutable std::vector<std::string> probed;
    mutable std::vector<std::string> ca_paths;

protected:
    // The probe is virtual, so overriding it keeps these tests off the network. Answering false
    // makes each probed address a web_page_url.
    bool is_direct_file_url(const std::string& source, const std::string& ca_certs_path) const override {
        probed.push_back(source);
        ca_paths.push_back(ca_certs_path);
        return false;
    }
};

// Passes the source as the single positional argument and picks the chosen type out of the
// returned object.
std::string type_of(DownloaderRouter& router, const std::string& source, const Kwargs& kwargs = {}) {
    return router.route({source}, kwargs)["downloader_type"].get<std::string>();
}

TEST(DownloaderRouter, PatternsAndBypassesWithoutTheNetwork) {
    // The scheme must be written in lower case at the very start, while the host may be in either
    // case. A YouTube host has to be followed by a slash or the end, so a port or a bare query
    // falls through to the probe. Drive links need an id after file/d/, and for uc the id must
    // come first in the query.
    const struct {
        const char* source;
        const char* type;
        bool probed;
    } cases[] = {
        {"https://www.youtube.com/watch?v=abc", "youtube_url", false},
        {"https://youtu.be/abc", "youtube_url", false},
        {"https://m.youtube.com", "youtube_url", false},
        {"https://YOUTUBE.COM/watch", "youtube_url", false},
        {"https://music.youtube.com/watch", "web_page_url", true},
        {"https://youtube.com:443/watch", "web_page_url", true},
        {"https://youtube.com?v=1", "web_page_url", true},
        {"HTTPS://www.youtube.com/watch", "uncategorized", false},
        {" https://www.youtube.com/watch", "uncategorized", false},
        {"ftp://www.youtube.com/watch", "uncategorized", false},
        {"www.youtube.com/watch", "uncategorized", false},
        {"https://drive.google.com/file/d/1AbC_-x/view?usp=sharing", "google_drive_url", false},
        {"https://drive.google.com/open?id=1AbC", "google_drive_url", false},
        {"https://drive.google.com/uc?id=1AbC&export=download", "google_drive_url", false},
        {"https://docs.google.com/document/d/1AbC/edit", "google_drive_url", false},
        {"https://docs.google.com/spreadsheets/d/1AbC/edit", "google_drive_url", false},
        {"https://docs.google.com/presentation/d/1AbC/edit", "google_drive_url", false},
        {"https://docs.google.com/drawings/d/1AbC/edit", "google_drive_url", false},
        {"http://DRIVE.GOOGLE.COM/FILE/D/x", "google_drive_url", false},
        {"https://drive.google.com/uc?export=download&id=1AbC", "web_page_url", true},
        {"https://drive.google.com/drive/folders/1AbC", "web_page_url", true},
        {"https://docs.google.com/forms/d/1AbC/edit", "web_page_url", true},
        {"https://drive.google.com/file/d/", "web_page_url", true},
        {"https://example.com/report.pdf", "web_page_url", true},
        {"http://", "web_page_url", true},
        {"", "uncategorized", false},
        {"example.com", "uncategorized", false},
    };
    for (const auto& c : cases) {
        // A new router per row keeps the recorded probes of one address from counting for the
        // next.
        RecordingRouter router;
        EXPECT_EQ(type_of(router, c.source), c.type) << c.source;
        EXPECT_EQ(router.probed.size(), c.probed ? 1u : 0u) << c.source;
    }

    RecordingRouter router;
    for (const char* source : {"", "anything", "https://example.com/x"}) {
        // These two input types are returned as they are, whatever the source, even an empty one.
        EXPECT_EQ(type_of(router, source, {{"input_type", "youtube_url"}}), "youtube_url");
        EXPECT_EQ(type_of(router, source, {{"input_type", "vetra_crawl"}}), "vetra_crawl");
    }
    EXPECT_TRUE(router.probed.empty());
    // Other values are ignored instead of rejected, including a different case or a trailing
    // space. The source is then judged by itself, and without a scheme it stays uncategorized.
    for (const char* other : {"web_page_url", "local_file", "YOUTUBE_URL", "vetra_crawl "})
        EXPECT_EQ(type_of(router, "www.youtube.com/watch", {{"input_type", other}}), "uncategorized") << other;
    // The CA path is handed on to the probe, and unknown keyword arguments are ignored.
    EXPECT_EQ(type_of(router, "https://example.com/x", {{"ca_certs_path", "/ca.pem"}, {"other", 1}}), "web_page_url");
    EXPECT_EQ(router.ca_paths.back(), "/ca.pem");
    // Positional arguments after the first are ignored too, whatever their type; the first must be
    // present and be a string.
    EXPECT_EQ(router.route({"https://example.com/x", 5, "extra"})["downloader_type"], "web_page_url");
    EXPECT_THROW(router.route({5}), TypeError);
    EXPECT_THROW(router.route({}), TypeError);
    EXPECT_THROW(router.route({"x"}, {{"input_type", Value::array()}}), TypeError);
}

TEST(DownloaderRouter, LocalFiles) {
    zt_test::TempDir dir;
    std::string file = dir.write("a.txt", "x");
    // A link to a regular file counts as a local file, whereas a directory does not.
    std::filesystem::create_symlink(file, dir.file("link"));
    RecordingRouter router;
    LogCapture logs;
    EXPECT_EQ(type_of(router, file, {{"ca_certs_path", "/ca.pem"}}), "local_file");
    EXPECT_EQ(type_of(router, dir.file("link")), "local_file");
    EXPECT_EQ(type_of(router, dir.str()), "uncategorized");
    EXPECT_EQ(type_of(router, dir.file("missing")), "uncategorized");
    // The zero byte belongs to the name. Cut off as a C string, it would name the existing file
    // and give local_file.
    EXPECT_EQ(type_of(router, file + std::string(1, '\0')), "uncategorized");
    // A name of one mebibyte is longer than the system accepts as a path; it must give a plain
    // answer and not an exception.
    EXPECT_EQ(type_of(router, std::string(1 << 20, 'a')), "uncategorized");
    // A local file is never probed, so the CA path given above is not announced in the log.
    EXPECT_FALSE(logs.contains(LogLevel::info, "Using CA certificates file"));
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Successfully routed source: " + file + " to downloader type: local_file"));
}

TEST(DownloaderRouter, HeaderRules) {
    // The match ignores case and needs "attachment" plus a file name. A quote after the equals
    // sign is enough, even with nothing between the quotes, but an unquoted value may not be empty
    // or begin with white space. Bytes 0xA0 and 0x1C count as white space; their literals are
    // split because the escape would otherwise swallow the following letter a.
    const std::pair<const char*, bool> dispositions[] = {
        {"attachment; filename=\"report.pdf\"", true},
        {"ATTACHMENT; FILENAME=report.pdf", true},
        {"attachment; filename=\"\"", true},
        {"attachment; filename=''", true},
        {"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", true},
        {"attachment; filename*=iso-8859-1'en'a.pdf", true},
        {"attachment; filename=\"unclosed", true},
        {"attachment; filename=", false},
        {"attachment; filename=;", false},
        {"attachment; filename= a.pdf", false},
        {"attachment; filename=\xA0" "a.pdf", false},
        {"attachment; filename=\x1C" "a.pdf", false},
        {"attachment; filename*", false},
        {"attachment", false},
        {"inline; filename=a.pdf", false},
        {"", false},
    };
    for (const auto& [value, expected] : dispositions)
        EXPECT_EQ(downloader_router::is_attachment_with_filename(value), expected) << value;

    // Everything except text/html and an empty value counts as a file, so application/xhtml+xml
    // and even text/htm do. The comparison ignores case, parameters after the semicolon and
    // surrounding white space, including bytes 0xA0 and 0x85.
    const std::pair<const char*, bool> types[] = {
        {"text/html", false},        {"text/html; charset=utf-8", false}, {"  TEXT/HTML  ", false},
        {"\xA0text/html\x85", false}, {"", false},                       {" \t", false},
        {"\xA0", false},             {"application/json", true},          {"application/octet-stream", true},
        {"text/plain", true},        {"application/xhtml+xml", true},     {"text/htm", true},
    };
    for (const auto& [value, expected] : types) EXPECT_EQ(downloader_router::is_file_content_type(value), expected) << value;
}

// A HEAD endpoint that sends the headers named in its query: ct (Content-Type), cd
// (Content-Disposition), status.
void serve_headers(httplib::Server& server) {
    // httplib also uses its Get handlers to answer HEAD requests, so one registration serves the
    // probe.
    server.Get("/h", [](const httplib::Request& request, httplib::Response& response) {
        if (request.has_param("status")) response.status = std::stoi(request.get_param_value("status"));
        if (request.has_param("cd")) response.set_header("Content-Disposition", request.get_param_value("cd"));
        if (request.has_param("ct")) response.set_header("Content-Type", request.get_param_value("ct"));
    });
}

// Header values hold spaces, quotes and semicolons, which have to be encoded to pass through a
// query string intact.
std::string query(const std::string& text) { return httplib::detail::encode_query_param(text); }

// The router accepts only a client that reports errors of the requests family, as the last test
// shows. The CA file given here is the client's own trust, separate from the bundle passed with a
// call.
std::shared_ptr<net::HttpClient> client(const std::string& ca_file = "") {
    net::HttpClientOptions options;
    options.errors = net::ErrorFamily::requests;
    options.ca_file = ca_file;
    return std::make_shared<net::HttpClient>(options);
}

TEST(DownloaderRouter, ProbeAgainstALocalServer) {
    // The server appends to the list from its own threads, so each access to it takes this lock.
    std::mutex mutex;
    std::vector<std::string> methods;
    zt_test::LocalHttpServer http;
    serve_headers(http.server());
    http.server().set_pre_routing_handler([&](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex);
        methods.push_back(request.method);
        // Returning Unhandled lets the request continue to its normal handler after being
        // recorded.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.server().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/h?ct=application/pdf");
    });
    http.server().Get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
    http.server().Get("/ftp", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("ftp://127.0.0.1/file.pdf");
    });
    http.start();
    const std::string base = http.url();

    // A disposition with a file name outweighs text/html, while one without leaves the content
    // type to decide. The status is not consulted, so a 404 with JSON is still a file. No headers
    // at all mean a web page. Redirects are followed and the last response is judged: /moved ends
    // at a PDF.
    const std::pair<std::string, const char*> cases[] = {
        {"/h?ct=application/pdf", "direct_file_url"},
        {"/h?ct=" + query("text/html; charset=utf-8"), "web_page_url"},
        {"/h?ct=" + query("  TEXT/HTML "), "web_page_url"},
        {"/h?ct=application/json&status=404", "direct_file_url"},
        {"/h?ct=text/html&cd=" + query("attachment; filename=\"a.pdf\""), "direct_file_url"},
        {"/h?ct=text/html&cd=" + query("attachment; filename="), "web_page_url"},
        {"/h?ct=text/html&cd=" + query("inline; filename=a.pdf"), "web_page_url"},
        {"/h?cd=" + query("attachment; filename=''"), "direct_file_url"},
        {"/h", "web_page_url"},
        {"/moved", "direct_file_url"},
        {"/loop", "web_page_url"},
        {"/ftp", "web_page_url"},
    };
    DownloaderRouter router(client());
    for (const auto& [path, type] : cases) {
        LogCapture logs;
        EXPECT_EQ(type_of(router, base + path), type) << path;
        // Selects /loop and /ftp, where the probe itself fails. The /h rows are web pages by their
        // headers and need no warning.
        if (std::string(type) == "web_page_url" && path.find("/h") != 0) {
            EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to inspect URL " + base + path + ": ")) << path;
        }
    }
    std::lock_guard lock(mutex);
    // The probe never falls back to GET, so no body is downloaded just to classify an address.
    for (const auto& method : methods) EXPECT_EQ(method, "HEAD");
}

TEST(DownloaderRouter, RepeatedHeadersAreJoinedAndRawBytesKept) {
    zt_test::RawHttpServer raw([](const zt_test::RawRequest& request, zt_test::RawConnection& connection) {
        if (request.target == "/two") {
            // Read alone, the second header would make this a file. The expected answer is a web
            // page, so the first value must not be lost.
            connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Type: application/pdf\r\n"
                            "Content-Length: 0\r\n\r\n");
        } else {
            // The same bytes as in the header rules above, now sent over a socket: they must reach
            // the check undecoded and unchanged.
            connection.send("HTTP/1.1 200 OK\r\nContent-Type: \xA0text/html\x85\r\nContent-Length: 0\r\n\r\n");
        }
    });
    DownloaderRouter router(client());
    EXPECT_EQ(type_of(router, raw.url() + "/two"), "web_page_url");
    EXPECT_EQ(type_of(router, raw.url() + "/latin1"), "web_page_url");
    for (const auto& request : raw.requests()) EXPECT_EQ(request.method, "HEAD");
}

// Yields a port on which nothing listens: the zeroed port number lets the system pick a free one,
// getsockname reads it back, and closing the socket makes later connections fail.
int refused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(DownloaderRouter, SilenceAndRefusalAreWebPages) {
    zt_test::RawHttpServer silent([](const zt_test::RawRequest&, zt_test::RawConnection& connection) {
        // Two minutes is longer than the upper bound checked below, so a probe that waited for the
        // server would fail the test.
        connection.stall(120000);  // ends when the server closes
    });
    DownloaderRouter router(client());
    LogCapture logs;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(type_of(router, silent.url() + "/slow"), "web_page_url");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 4.5);  // the probe's own time-out
    EXPECT_LT(seconds, 60.0); // only a probe without a time-out waits this long
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to inspect URL " + silent.url() + "/slow: "));

    // The query carries a marker word. The warning must still name the host, but no captured
    // record at any level may contain the marker, and that includes the debug line about routing.
    std::string refused = "http://127.0.0.1:" + std::to_string(refused_port()) + "/x?token=secret";
    EXPECT_EQ(type_of(router, refused), "web_page_url");
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to inspect URL http://127.0.0.1:"));
    for (const auto& record : logs.records()) EXPECT_EQ(record.message.find("secret"), std::string::npos);
}

class TlsProbe : public ::testing::Test {
protected:
    void SetUp() override {
        serve_headers(https_.server());
        https_.start();
        url_ = https_.url() + "/h?ct=application/pdf";
    }
    // Declared before the server because members are initialised in this order and the server
    // needs its certificate and key.
    zt_test::TestCertificates trusted_;
    // A second, separate authority, used as a valid bundle that does not vouch for the server.
    zt_test::TestCertificates other_;
    std::string url_;
    zt_test::LocalHttpsServer https_{trusted_.server_certificate(), trusted_.server_key()};
};

TEST_F(TlsProbe, TheBundleDecidesAndAnSslFailureIsRetriedOnce) {
    // The trust store named in this text is whatever the client was built with, which the tests
    // below change through the CA file.
    const std::string ssl_warning = "SSL verification failed for " + url_ +
                                    "; retrying HEAD without custom CA bundle (default trust store)";
    {
        LogCapture logs;
        // This client has no trust in the test authority, so success must come from the path given
        // with the call. A single file and a folder are both accepted.
        DownloaderRouter router(client());
        EXPECT_EQ(type_of(router, url_, {{"ca_certs_path", trusted_.ca_file()}}), "direct_file_url");
        EXPECT_EQ(type_of(router, url_, {{"ca_certs_path", trusted_.ca_folder()}}), "direct_file_url");
        EXPECT_TRUE(logs.contains(LogLevel::info, "Using CA certificates file: " + trusted_.ca_file()));
        EXPECT_FALSE(logs.contains(LogLevel::warning, ssl_warning));
    }
    {
        // The wrong bundle fails; the retry with the client's own trust succeeds.
        LogCapture logs;
        DownloaderRouter router(client(trusted_.ca_file()));
        // The first attempt uses the other authority and fails. The retry drops the bundle and
        // relies on the client's own CA file, so a good result comes with the SSL warning but
        // without the general one.
        EXPECT_EQ(type_of(router, url_, {{"ca_certs_path", other_.ca_file()}}), "direct_file_url");
        EXPECT_TRUE(logs.contains(LogLevel::warning, ssl_warning));
        EXPECT_FALSE(logs.contains(LogLevel::warning, "Failed to inspect URL"));
    }
    {
        // Without a trust that knows the server both attempts fail.
        LogCapture logs;
        DownloaderRouter router(client(other_.ca_file()));
        EXPECT_EQ(type_of(router, url_, {{"ca_certs_path", other_.ca_file()}}), "web_page_url");
        EXPECT_TRUE(logs.contains(LogLevel::warning, ssl_warning));
        EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to inspect URL " + url_ + ": "));
        // Cleared so that the next check sees the second call alone: an SSL failure is retried
        // even if no bundle was passed.
        logs.clear();
        EXPECT_EQ(type_of(router, url_), "web_page_url");
        EXPECT_TRUE(logs.contains(LogLevel::warning, ssl_warning));
    }
    {
        // A bundle path that names nothing is no TLS failure: no retry.
        LogCapture logs;
        DownloaderRouter router(client(trusted_.ca_file()));
        // The client itself trusts the server, so a retry would have reported a direct file. The
        // web page result therefore shows that the bad path ended the probe.
        EXPECT_EQ(type_of(router, url_, {{"ca_certs_path", "/no/such/ca.pem"}}), "web_page_url");
        EXPECT_FALSE(logs.contains(LogLevel::warning, ssl_warning));
        EXPECT_TRUE(logs.contains(LogLevel::warning, "invalid path: /no/such/ca.pem"));
    }
}

TEST(DownloaderRouterClient, NeedsRequestsErrorKinds) {
    // A client with default options reports errors of another family, and the constructor refuses
    // it at once instead of letting a probe fail later.
    EXPECT_THROW(DownloaderRouter(std::make_shared<net::HttpClient>()), ValueError);
}

}  // namespace
}  // namespace zanth_tessel::wenra_router
