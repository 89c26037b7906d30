/*
 * Runs the OCR loader against a local HTTP server and checks what it sends, what it returns and
 * which exceptions it throws. The server's handler records the headers and form parts of a
 * request, then replies with the answer and status the test has chosen. These must be set before
 * load is called, as the handler reads them while the request is open. One test compares the
 * recorded parts after a good load; the other goes through bad replies, a reply that comes too
 * late and paths that are refused.
 */
#include "zanth_tessel/loader/pdf/ostra_vision_ocr_loader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/fixtures.hpp"
#include "common/local_http_server.hpp"
#include "net/http_errors.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "zanth_tessel/loader/exception.hpp"

namespace zanth_tessel::loader {
namespace {

using zt_test::pdf::fixture;

class OcrService {
public:
    OcrService() {
        // The handler runs on the server's side while the test waits in load, so it takes the
        // mutex before touching the shared members. It records the request before it replies, so
        // the values are there once load returns.
        server_.server().Post("/ocr/v1/general-document", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            authorization_ = req.get_header_value("Authorization");
            api_key_ = req.get_header_value("x-api-key");
            if (req.has_file("image")) {
                image_ = req.get_file_value("image").content;
                filename_ = req.get_file_value("image").filename;
            }
            // A missing part is recorded as an empty string, so a value from an earlier request
            // cannot linger.
            table_ = req.has_file("table") ? req.get_file_value("table").content : "";
            // A held request answers only once the test releases it (or a minute passes).
            released_.wait_for(lock, std::chrono::seconds(60), [this] { return !held_; });
            res.status = status_;
            res.set_content(answer_, "application/json");
        });
        // The route is registered first, so no request can arrive before there is a handler for
        // it.
        server_.start();
    }
    std::mutex mutex_;
    std::string authorization_, api_key_, image_, filename_, table_;
    std::string answer_ = R"({"status":"SUCCESS","pages":[{"text":"hello"}]})";
    int status_ = 200;
    bool held_ = false;
    std::condition_variable released_;
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Last, so it stops (and its handlers end) before the members they use go.
    zt_test::LocalHttpServer server_;
};

TEST(OstraVisionOCRLoader, SendsOneMultipartRequestAndReturnsTheAnswer) {
    OcrService service;
    OstraVisionOCRLoader loader("user", "", "key-1", service.server_.url());
    const std::string pdf = fixture("figure.pdf");
    Value out = loader.load(pdf, Value::array({"ignored"}), {{"original_source", "x"}});
    EXPECT_EQ(out, Value::parse(R"({"status":"SUCCESS","pages":[{"text":"hello"}]})"));
    // An empty password still leaves the colon: the text encoded is "user:", not "user".
    EXPECT_EQ(service.authorization_, "Basic " + digest::base64_encode("user:"));
    EXPECT_EQ(service.api_key_, "key-1");
    EXPECT_EQ(service.image_, fs::read_file(pdf));
    // The bare file name is sent, without the fixture's directory.
    EXPECT_EQ(service.filename_, "figure.pdf");
    EXPECT_EQ(service.table_, "true");
}

TEST(OstraVisionOCRLoader, Failures) {
    const std::string pdf = fixture("figure.pdf");
    struct Case {
        std::string answer;
        int status;
        std::string expected;  // the kind and, for a ValueError, the message
    };
    const std::vector<Case> cases = {
        {R"({"status":"success","reason":"lower case"})", 200,
         "Ostra Vision OCR API request failed for file " + pdf + " with reason: lower case"},
        {R"({"status":"FAILED"})", 200, "KeyError"},
        {R"({"pages":[]})", 200, "KeyError"},
        {R"({"status":"SUCCESS"})", 500, "HTTPStatusError"},
        {"<html>", 200, "JSONDecodeError"},
    };
    for (const Case& c : cases) {
        OcrService service;
        service.answer_ = c.answer;
        service.status_ = c.status;
        OstraVisionOCRLoader loader("user", "pw", "key", service.server_.url());
        try {
            loader.load(pdf);
            ADD_FAILURE() << c.answer;
        } catch (const zanth_tessel::Exception& e) {
            // A space tells the two forms of expectation apart: a full message contains spaces, a
            // kind such as "KeyError" does not.
            if (c.expected.find(' ') != std::string::npos) EXPECT_EQ(e.message(), c.expected);
            else EXPECT_STREQ(e.kind(), c.expected.c_str()) << e.what();
        }
    }
    OcrService held;
    held.held_ = true;
    // The handler is still waiting when the 0.3 seconds run out, so the loader gives up first.
    EXPECT_THROW(OstraVisionOCRLoader("u", "p", "k", held.server_.url()).load(pdf, nullptr, {{"timeout", 0.3}}),
                 zanth_tessel::TimeoutError);
    // Wakes the handler now; otherwise it would sit out the rest of its minute.
    held.release();
    // Neither path exists here, so the differing errors show that the extension is checked before
    // the file, by its last part and without regard to case.
    EXPECT_THROW(OstraVisionOCRLoader("u", "p", "k").load("scan.pdf.txt"), UnsupportedFileExtensionError);
    EXPECT_THROW(OstraVisionOCRLoader("u", "p", "k").load("absent.PDF"), FileNotFoundError);
}

}  // namespace
}  // namespace zanth_tessel::loader
