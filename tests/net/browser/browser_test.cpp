/*
 * Drives a real Chrome through launch, contexts and pages against servers on the loopback address,
 * and checks results, exact failure texts and what is left on disk. Blocking calls such as goto_
 * return once their condition is met or throw. The asynchronous navigation reports through a
 * callback, and the test itself has to turn the browser's loop with step or run_until until that
 * callback has run. Failures are mostly turned into one string, so that kind and message are
 * compared together.
 */
#include "net/browser/browser.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/gone_process.hpp"
#include "common/local_http_server.hpp"
#include "common/local_https_server.hpp"
#include "common/temp_dir.hpp"
#include "net/browser/browser_context.hpp"
#include "net/browser/browser_error.hpp"
#include "net/browser/page.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/owned_folder.hpp"
#include "support/process.hpp"

namespace zanth_tessel::net::browser {
namespace {

using namespace std::chrono_literals;

// A port that was free a moment ago: nothing listens there.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays zero from the initialisation, which asks the kernel to pick a free one at
    // bind; getsockname then reads back which.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Passed in as the size of the buffer and overwritten with the size of the address.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The kernel stores the port in network byte order.
    return ntohs(addr.sin_port);
}

// The bound of every wait that only a hang should reach: a browser on a quarter of a busy core
// takes tens of seconds for what takes it milliseconds alone. Only the waits a held server or a
// stopped browser makes certain to time out get short ones.
constexpr long kHang = 120'000;

// Gives a slow machine three minutes to start the browser. Tests that expect a launch to time out
// build their own options instead.
LaunchOptions patient_launch() {
    LaunchOptions options;
    options.launch_timeout = std::chrono::minutes(3);
    return options;
}

PdfOptions patient_pdf() {
    PdfOptions options;
    options.timeout_ms = kHang;
    return options;
}

// Runs the callable and returns its failure as a prefix and message, or "no failure". Handlers are
// tried in order, so TimeoutError must stay ahead of Error to keep its own prefix. An exception
// that matches neither passes through and fails the test.
template <class F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const TimeoutError& e) {
        return std::string("TimeoutError: ") + e.what();
    } catch (const Error& e) {
        return std::string("Error: ") + e.what();
    }
    return "no failure";
}

// The web site the browser visits. Its handlers run on the server's threads and share the flags
// below with the test: slow_done_ tells the test that the picture was served, closing_ tells a
// held request to let go.
class Site {
public:
    Site() {
        auto& s = http_.server();
        s.Get("/script", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<!DOCTYPE html><html><head><title>t</title></head><body><div id='root'></div><script>"
                          "document.getElementById('root').innerHTML = '<p class=\"made\">built by script</p>';"
                          "</script></body></html>",
                          "text/html");
        });
        // Offers one element for each visibility case: #hidden has text but is not visible, #empty
        // has no content and so no height, #inner sits in an open shadow root, and #late is added
        // 300 ms after the script runs.
        s.Get("/late", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<html><body><div id='hidden' style='visibility:hidden'>h</div><div id='empty'></div>"
                          "<div id='host'></div><script>"
                          "setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; p.textContent = 'x';"
                          " document.body.appendChild(p); }, 300);"
                          "document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = '<b id=\"inner\">s</b>';"
                          "</script></body></html>",
                          "text/html");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("<html><body>gone</body></html>", "text/html");
        });
        s.Get("/empty404", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<html><body><img src='/slow.png'></body></html>", "text/html");
        });
        s.Get("/slow.png", [this](const httplib::Request&, httplib::Response& r) {
            // The delay comes before the flag, so a navigation that returns too early finds the
            // flag still false.
            std::this_thread::sleep_for(800ms);
            slow_done_ = true;
            r.set_content("", "image/png");
        });
        // Answers only when the site closes (or after a minute), so every time-out fires first.
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& r) {
            for (int i = 0; i < 6000 && !closing_; ++i) std::this_thread::sleep_for(10ms);
            r.set_content("<html></html>", "text/html");
        });
        s.Get("/sized", [](const httplib::Request& q, httplib::Response& r) {
            // The body text is exactly the requested number of x characters, which lets a test
            // compare its length in the page with the query.
            r.set_content("<html><body>" + std::string(std::stoul(q.get_param_value("bytes")), 'x') + "</body></html>",
                          "text/html");
        });
        s.Get("/ua", [this](const httplib::Request& q, httplib::Response& r) {
            user_agent_ = q.get_header_value("User-Agent");
            r.set_content("<html><body>ua</body></html>", "text/html");
        });
        // Started after all the routes are registered, so no request can arrive while the table of
        // handlers is still being filled.
        http_.start();
    }
    // A destructor's body runs before its members are destroyed, so a handler waiting in /stall
    // sees the flag within about 10 ms, before the server is torn down. Without it the shutdown
    // could wait up to a minute for that handler.
    ~Site() { closing_ = true; }
    std::string url(const std::string& path) const { return http_.url() + path; }
    std::atomic<bool> slow_done_{false};
    std::atomic<bool> closing_{false};
    std::string user_agent_;

private:
    zt_test::LocalHttpServer http_;  // last: its threads use the members above
};

// One browser session from launch to close. The steps share a page, so each navigation replaces
// the document of the step before, and the order matters to the checks that read the page.
TEST(Browser, PagesOfAHeadlessBrowser) {
    Site site;
    auto browser = Browser::launch(patient_launch());
    // Copied now because the path is needed once more after close, to check that the folder is
    // gone.
    std::string profile = browser->profile_dir();
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    EXPECT_NE(browser->version().find("Chrome"), std::string::npos);

    auto context = browser->new_context(ContextOptions{"zt-agent/1.0"});
    auto page = context->new_page();
    EXPECT_EQ(context->pages().size(), 1u);

    // Content built by a script, with its doctype; the main response.
    auto response = page->goto_(site.url("/script"), "load", kHang);
    // Stops the test here if there is no response, since the lines below dereference it.
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->headers.value("Content-Type", ""), "text/html");
    std::string html = page->content();
    // A search from the end limited to position 0 matches only at the start, so this is a prefix
    // test.
    EXPECT_EQ(html.rfind("<!DOCTYPE html><html>", 0), 0u) << html;
    EXPECT_NE(html.find("<p class=\"made\">built by script</p>"), std::string::npos);
    EXPECT_EQ(page->url(), site.url("/script"));

    // The context's user agent and the 1280x720 viewport.
    page->goto_(site.url("/ua"), "domcontentloaded", kHang);
    EXPECT_EQ(site.user_agent_, "zt-agent/1.0");
    EXPECT_EQ(page->evaluate("[innerWidth, innerHeight, navigator.userAgent]"),
              Value::parse(R"([1280, 720, "zt-agent/1.0"])"));

    // An error status loads like any page, with or without a body.
    EXPECT_EQ(page->goto_(site.url("/missing"), "load", kHang)->status, 404);
    EXPECT_NE(page->content().find("gone"), std::string::npos);
    EXPECT_EQ(page->goto_(site.url("/empty404"), "load", kHang)->status, 404);

    // networkidle waits for the slow picture.
    site.slow_done_ = false;
    page->goto_(site.url("/slow"), "networkidle", kHang);
    EXPECT_TRUE(site.slow_done_);

    // Visible matches only; open shadow roots are searched; a hidden or empty one times out.
    page->goto_(site.url("/late"), "load", kHang);
    // The element may appear only after the load event, so the wait has to notice later changes to
    // the document and not just look once.
    page->wait_for_selector("#late", kHang);
    page->wait_for_selector("#inner", kHang);
    EXPECT_EQ(failure_of([&] { page->wait_for_selector("#hidden", 300); }),
              "TimeoutError: page.wait_for_selector: Timeout 300ms exceeded.");
    EXPECT_EQ(failure_of([&] { page->wait_for_selector("#empty", 200); }),
              "TimeoutError: page.wait_for_selector: Timeout 200ms exceeded.");
    // A malformed selector must fail at once: with the long bound, waiting for a match would show
    // up as a time-out with a different message. Only the start is compared, as the rest is the
    // browser's own wording.
    EXPECT_NE(failure_of([&] { page->wait_for_selector("[[", kHang); }).find("Error: page.wait_for_selector: SyntaxError"),
              std::string::npos);

    // Network failures and time-outs.
    std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    EXPECT_EQ(failure_of([&] { page->goto_(refused, "load", kHang); }), "Error: page.goto: net::ERR_CONNECTION_REFUSED at " + refused);
    // Port 1 is on the browser's list of blocked ports, so this error comes from the browser
    // itself and not from a refused connection.
    EXPECT_EQ(failure_of([&] { page->goto_("http://127.0.0.1:1/", "load", kHang); }),
              "Error: page.goto: net::ERR_UNSAFE_PORT at http://127.0.0.1:1/");
    EXPECT_EQ(failure_of([&] { page->goto_(site.url("/stall"), "load", 300); }),
              "TimeoutError: page.goto: Timeout 300ms exceeded.");
    // The unknown word is rejected with the list of accepted ones.
    EXPECT_EQ(failure_of([&] { page->goto_(site.url("/script"), "sometime"); }),
              "Error: page.goto: waitUntil: expected one of (load|domcontentloaded|networkidle|commit)");
    page->goto_(site.url("/script"), "commit", kHang);  // the page recovers

    // A PDF with the default settings.
    page->goto_(site.url("/script"), "load", kHang);
    EXPECT_EQ(page->pdf(patient_pdf()).rfind("%PDF-", 0), 0u);
    // A browser that stops answering cannot hold a print for ever.
    ::kill(-browser->pid(), SIGSTOP);  // its whole process group
    PdfOptions bounded;
    bounded.timeout_ms = 500;
    // The text is kept and compared only after SIGCONT, so the process group is running again
    // before any check is made.
    std::string stalled = failure_of([&] { page->pdf(bounded); });
    ::kill(-browser->pid(), SIGCONT);
    EXPECT_EQ(stalled, "TimeoutError: page.pdf: Timeout 500ms exceeded.");
    EXPECT_EQ(page->pdf(patient_pdf()).rfind("%PDF-", 0), 0u);  // the late answer is dropped, the page goes on

    // Kept pages hold their place until closed.
    auto second = context->new_page();
    EXPECT_EQ(context->pages().size(), 2u);
    page->close();
    EXPECT_TRUE(page->is_closed());
    EXPECT_EQ(context->pages().size(), 1u);
    // Calls on a closed page fail with the name of the method that was called.
    EXPECT_EQ(failure_of([&] { page->content(); }), "Error: page.content: Target page, context or browser has been closed");

    // The loop driven from outside, as the crawler's poll loop does.
    bool finished = false;
    std::exception_ptr error;
    // Only starts the navigation. The callback receives a null exception pointer on success, and
    // it runs from within the loop below, on this thread, so the two locals need no locking.
    second->goto_async(site.url("/script"), "load", kHang, [&](std::exception_ptr e, std::optional<Response>) {
        finished = true;
        error = e;
    });
    while (!finished) {
        // Rebuilt on every round, because the descriptors and the wish to write can change with
        // each step.
        std::vector<pollfd> fds;
        for (int fd : browser->poll_fds()) fds.push_back({fd, POLLIN, 0});
        // Asked for only when there is output waiting: a writable descriptor is ready almost all
        // the time, and polling for it without need would turn this into a busy loop.
        if (browser->wants_write()) fds.push_back({browser->write_fd(), POLLOUT, 0});
        int wait = 1000;
        // The wait ends at the next timer but stays within 0 and 1000 ms: a timer due in 250 ms
        // gives 250, one 40 ms overdue gives 0 and one 5 seconds away gives 1000. A negative value
        // would make poll wait without limit.
        if (auto next = browser->next_timer())
            wait = static_cast<int>(std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*next - Browser::Clock::now()).count(), 0, 1000));
        ::poll(fds.data(), fds.size(), wait);
        // Called even when poll saw no ready descriptor, since the wait may have ended because a
        // timer is due.
        browser->step();
    }
    EXPECT_FALSE(error);

    context->close();
    // Closing the context closes the page still open in it.
    EXPECT_TRUE(second->is_closed());
    browser->close();
    EXPECT_FALSE(std::filesystem::exists(profile));
    EXPECT_FALSE(browser->is_connected());
}

// Covers the failures that need special surroundings: a name that does not resolve, a certificate
// nobody vouches for, and a browser killed in the middle of a navigation.
TEST(Browser, NameCertificateAndCrash) {
    // A self-signed certificate made now, for a TLS server on 127.0.0.1.
    zt_test::TempDir keys;
    ProcessOptions make_cert;
    // The subject on the command line and the unencrypted key keep openssl from prompting, which
    // would hang the test.
    make_cert.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                      "-days", "1", "-keyout", keys.file("key.pem"), "-out", keys.file("cert.pem")};
    ASSERT_TRUE(run_process(make_cert).ok());
    zt_test::LocalHttpsServer tls(keys.file("cert.pem"), keys.file("key.pem"));
    tls.server().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("<html></html>", "text/html"); });
    tls.start();

    LaunchOptions options = patient_launch();
    // The rule makes the browser itself report the name as not found, so the result does not
    // depend on the DNS of the machine.
    options.args = {"--host-resolver-rules=MAP nowhere.zt-test ~NOTFOUND"};
    auto browser = Browser::launch(options);
    auto page = browser->new_context()->new_page();
    EXPECT_EQ(failure_of([&] { page->goto_("http://nowhere.zt-test/", "load", kHang); }),
              "Error: page.goto: net::ERR_NAME_NOT_RESOLVED at http://nowhere.zt-test/");
    std::string secure = tls.url() + "/";
    // The certificate is its own issuer, which no trust store knows, so the authority is what the
    // browser objects to.
    EXPECT_EQ(failure_of([&] { page->goto_(secure, "load", kHang); }),
              "Error: page.goto: net::ERR_CERT_AUTHORITY_INVALID at " + secure);

    // The browser dies: the pending navigation fails, the process is reaped.
    Site site;
    bool finished = false;
    std::exception_ptr error;
    // The server holds this request, so the navigation is still pending when the browser is
    // killed. The expected text is the one for a closed browser, so the time-out of 0 must not
    // fire.
    page->goto_async(site.url("/stall"), "load", 0, [&](std::exception_ptr e, std::optional<Response>) {
        finished = true;
        error = e;
    });
    browser->step();
    ::kill(-browser->pid(), SIGKILL);
    // Turns the loop until the callback has stored its exception; losing the browser has to
    // complete the pending call, or this would never return normally.
    browser->run_until([&] { return finished; });
    EXPECT_EQ(failure_of([&] { std::rethrow_exception(error); }),
              "Error: page.goto: Target page, context or browser has been closed");
    // The condition is never true, so the only way out is the exception for a browser that is
    // gone.
    EXPECT_THROW(browser->run_until([] { return false; }), Error);
    EXPECT_FALSE(browser->is_connected());
    EXPECT_TRUE(page->is_closed());
    // The folder is still there to be removed after a crash: close has to clean up even though the
    // process is dead.
    std::string profile = browser->profile_dir();
    browser->close();
    EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(Browser, AReplyOverTheMessageBoundFailsAlone) {
    Site site;
    LaunchOptions options = patient_launch();
    // 64 * 1024 is the 65536 named in the expected message. The 200000 characters of the big page
    // cannot fit in one reply, while the script page fits easily.
    options.max_message_bytes = 64 * 1024;
    auto browser = Browser::launch(options);
    auto context = browser->new_context();
    auto big = context->new_page();
    auto small = context->new_page();
    // Loading the big page succeeds under the same bound; it is content() that asks for the whole
    // document in one message.
    big->goto_(site.url("/sized?bytes=200000"), "load", kHang);
    small->goto_(site.url("/script"), "load", kHang);
    EXPECT_EQ(failure_of([&] { big->content(); }), "Error: page.content: browser message exceeds 65536 bytes");
    // The stream goes on after the skipped message: the browser and its other page still answer.
    EXPECT_TRUE(browser->is_connected());
    EXPECT_NE(small->content().find("built by script"), std::string::npos);
    // The page whose reply was dropped is still usable: the same document answers when only its
    // length, a short reply, is asked for.
    EXPECT_EQ(big->evaluate("document.body.textContent.length").get<long long>(), 200000);
    browser->close();
}

TEST(Browser, ADocumentOverItsBoundStopsAndFailsItsNavigation) {
    Site site;
    auto browser = Browser::launch(patient_launch());
    auto page = browser->new_context()->new_page();
    // The limit lies between the two sizes used below: 2000000 bytes go over it, and 50000 stay
    // under it even with the surrounding tags.
    page->limit_document_bytes(100000);
    std::string big = site.url("/sized?bytes=2000000");
    EXPECT_EQ(failure_of([&] { page->goto_(big, "load", kHang); }),
              "Error: page.goto: response larger than 100000 bytes at " + big);
    // The same page loads again after the failure, so the bound applies to each document and what
    // was received before does not count against the next.
    EXPECT_EQ(failure_of([&] { page->goto_(site.url("/sized?bytes=50000"), "load", kHang); }), "no failure");
    EXPECT_EQ(page->evaluate("document.body.textContent.length").get<long long>(), 50000);
    browser->close();
}

TEST(Browser, LaunchFailures) {
    zt_test::TempDir dir;
    // Writes a small shell script and makes it executable for its owner, to stand in for the
    // browser program.
    auto script = [&](const std::string& name, const std::string& body) {
        std::string path = dir.write(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    LaunchOptions hang;
    // With exec the shell becomes the sleep, so there is one process to end and no child left
    // sleeping behind it.
    hang.executable = script("hang", "exec sleep 30");
    hang.launch_timeout = 300ms;
    // A launch that runs out of time is reported as a plain Error, unlike the page calls, which
    // throw TimeoutError.
    EXPECT_EQ(failure_of([&] { Browser::launch(hang); }), "Error: browserType.launch: Timeout 300ms exceeded.");

    LaunchOptions dies;
    dies.executable = script("dies", "echo boom >&2; exit 1");
    // What the program wrote to its standard error is appended to the message.
    EXPECT_EQ(failure_of([&] { Browser::launch(dies); }), "Error: browserType.launch: Browser closed.\nboom\n");

    LaunchOptions missing;
    missing.executable = "zt-no-such-browser";
    EXPECT_THROW(Browser::launch(missing), FileNotFoundError);

    LaunchOptions headed = patient_launch();
    headed.headless = false;
    // An empty optional takes the variable away from the browser, so the check holds even where
    // the tests run under a desktop.
    headed.env["DISPLAY"] = std::nullopt;
    EXPECT_EQ(failure_of([&] { Browser::launch(headed); }),
              "Error: browserType.launch: Looks like you launched a headed browser without having a XServer running.");
}

// A process killed outright leaves its profile folder; the next launch sweeps it, and only it: a
// folder whose owner runs (this process), a link, and folders of other names (the old mkdtemp form
// among them) stay.
TEST(Browser, LaunchSweepsProfileFoldersOfGoneOwners) {
    // Supplies the process id and start time of a process that has ended. Both go into the folder
    // name, so a reused id alone does not make an old folder look owned.
    const zt_test::GoneProcess gone = zt_test::gone_process();
    zt_test::TempDir tmp;
    // Points the temporary folder at this test's own for the length of the scope, so the launch
    // looks for leftovers there and not among those of other programs.
    EnvironmentScope scope{{"TMPDIR", tmp.str()}};
    const std::filesystem::path root = tmp.path();
    const std::string owner = std::to_string(gone.pid) + "-" + std::to_string(gone.start);
    const std::string dead = "zt-browser-" + owner + "-Ab3dE9";
    // The folder is given contents, so the sweep has to delete a whole tree and not just an empty
    // directory.
    std::filesystem::create_directories(root / dead / "Default");
    std::ofstream(root / dead / "Default" / "Preferences") << "{}";
    const std::string live = owned_folder::name_prefix("zt-browser-") + "Live00";
    const std::string linked = "zt-browser-" + owner + "-Link00";
    // Differs from the stale name only in its ending, eight characters where the others have six.
    const std::string misnamed = "zt-browser-" + owner + "-toolong1";
    const std::string old_form = "zt-browser-Qx81Lm";
    for (const std::string& name : {live, misnamed, old_form, std::string("target")}) std::filesystem::create_directory(root / name);
    std::filesystem::create_directory_symlink(root / "target", root / linked);

    auto browser = Browser::launch(patient_launch());
    EXPECT_FALSE(std::filesystem::exists(root / dead));
    // The check looks at the link itself without following it, so a removed link is not hidden by
    // its target. The target is in the list too, to show that the sweep did not reach through the
    // link.
    for (const std::string& name : {live, linked, misnamed, old_form, std::string("target")})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(root / name))) << name;
    // Its own folder is named after this process, so a later launch tells it is in use.
    const std::filesystem::path profile = browser->profile_dir();
    EXPECT_EQ(profile.parent_path(), root);
    EXPECT_EQ(profile.filename().string().rfind(owned_folder::name_prefix("zt-browser-"), 0), 0u) << profile;
    // The 6 is the length of the ending after the last dash, as in the names above.
    EXPECT_FALSE(owned_folder::is_stale(profile.filename().string(), {"zt-browser-", 6}));
    browser->close();
    EXPECT_FALSE(std::filesystem::exists(profile));
}

// Runs the browser with a window on a virtual X server that picks its own display number and
// reports it through a pipe.
TEST(Browser, HeadedUnderXvfb) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ProcessOptions x;
    x.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    // The write end of the pipe becomes descriptor 3 in the server, the number given to -displayfd
    // above.
    x.extra_fds = {{fds[1], 3}};
    x.timeout = 600s;  // only a hang reaches it: the test ends the server
    // Declared before the browser, so it is destroyed after it and the display outlives the
    // window.
    Process xvfb(x);
    ::close(fds[1]);
    // The number arrives as digits ended by a newline. This process has closed its copy of the
    // write end by now, so if the server dies without writing, read returns 0 and the text stays
    // empty instead of the loop hanging.
    std::string display;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    ASSERT_FALSE(display.empty()) << xvfb.result().stderr_text;

    Site site;
    LaunchOptions options = patient_launch();
    options.headless = false;
    // The server reports only the number, so 99 becomes the display name :99.
    options.env["DISPLAY"] = ":" + display;
    auto browser = Browser::launch(options);
    auto page = browser->new_context()->new_page();
    page->goto_(site.url("/script"), "load", kHang);
    EXPECT_NE(page->content().find("built by script"), std::string::npos);
    // The page area is the same as in headless mode, even though a window also has its own frame
    // and bars.
    EXPECT_EQ(page->evaluate("[innerWidth, innerHeight]"), Value::parse("[1280, 720]"));
    browser->close();
}

}  // namespace
}  // namespace zanth_tessel::net::browser
