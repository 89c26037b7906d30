/*
 * Runs the PDF extraction loader against a local HTTP server that plays the remote service. One
 * load asks for a token, registers an asset, uploads the PDF, starts a job, polls its status and
 * downloads a ZIP, whose members become the entries of the result. A test sets the archive or the
 * final status reply before calling load, then inspects the result or the error, and in the
 * success case also what the server recorded. The failure cases break one step at a time and check
 * which error class comes out.
 */
#include "zanth_tessel/loader/pdf/adobe_pdf_extract_loader.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "common/fixtures.hpp"
#include "common/local_http_server.hpp"
#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "zanth_tessel/loader/exception.hpp"

namespace zanth_tessel::loader {
namespace {

using zt_test::pdf::fixture;

// The ZIP writer needs a path, so the archive goes through a temporary file. Its bytes are read
// back before the folder is removed on return.
std::string zip_of(const zt_test::Parts& parts) {
    zt_test::TempDir dir;
    zt_test::write_zip(dir.file("r.zip"), parts);
    return fs::read_file(dir.file("r.zip"));
}

// The service: token, asset, presigned upload, job, status and presigned download, recording
// which headers each call received.
class ExtractService {
public:
    // All routes are registered before the server starts, so no request can arrive at a half-built
    // table. The handlers capture this, so the object has to stay at one address.
    ExtractService() {
        auto& s = server_.server();
        s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
            record("token", req);
            // The reply to a wrong secret carries a message of its own, which the failure test
            // later looks for in the exception.
            if (req.get_param_value("client_secret") != "s3cret") {
                res.status = 401;
                res.set_content(R"({"error":{"code":"invalid_client","message":"bad secret"}})", "application/json");
                return;
            }
            res.set_content(R"({"access_token":"tok","token_type":"bearer","expires_in":3600})", "application/json");
        });
        s.Post("/assets", [this](const httplib::Request& req, httplib::Response& res) {
            record("assets", req);
            // The upload address points back to this server, whose URL is known only at run time.
            // Its query imitates a presigned link and plays no part in choosing the route.
            res.set_content(R"({"assetID":"a1","uploadUri":")" + server_.url() + R"(/upload/a1?sig=x"})", "application/json");
        });
        s.Put("/upload/a1", [this](const httplib::Request& req, httplib::Response&) {
            record("upload", req);
            uploaded_ = req.body;
        });
        s.Post("/operation/extractpdf", [this](const httplib::Request& req, httplib::Response& res) {
            record("job", req);
            job_ = req.body;
            res.status = 201;
            // The job's address travels in a header, not in the body, and the client has to poll
            // exactly that address.
            res.set_header("location", server_.url() + "/operation/extractpdf/j1/status");
        });
        s.Get("/operation/extractpdf/j1/status", [this](const httplib::Request& req, httplib::Response& res) {
            // Must come before the lock below: record() takes the same mutex, which isn't
            // recursive, so calling it with the lock held would deadlock.
            record("status", req);
            std::lock_guard lock(mutex_);
            // The first two polls say the job is still running and the third gets the final reply,
            // so the client has to go round its loop.
            if (++polls_ < 3) {
                res.set_content(R"({"status":"in progress"})", "application/json");
                return;
            }
            // An empty final_ stands for the normal outcome, a finished job with a download
            // address; otherwise the test's own text is sent as it is.
            res.set_content(final_.empty() ? R"({"status":"done","resource":{"assetID":"r1","downloadUri":")" +
                                                 server_.url() + R"(/download/r1?sig=y"}})"
                                           : final_,
                            "application/json");
        });
        s.Get("/download/r1", [this](const httplib::Request& req, httplib::Response& res) {
            record("download", req);
            res.set_content(archive_, "application/zip");
        });
        server_.start();
    }
    // Stores one line per call in the form "Authorization|x-api-key|secret", where the last part
    // appears only if the body held the client secret. Absent headers read as empty, so "||" means
    // that no credential was sent. A repeated call overwrites its entry, so "status" shows the
    // last poll.
    void record(const std::string& call, const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        auth_[call] = req.get_header_value("Authorization") + "|" + req.get_header_value("x-api-key") + "|" +
                      (req.body.find("s3cret") != std::string::npos ? "secret" : "");
    }
    // The waits are cut to milliseconds so that polling doesn't slow the tests down.
    adobe_pdf_services::ClientConfig config() const {
        adobe_pdf_services::ClientConfig c;
        c.base_url = server_.url();
        c.min_poll_seconds = 0.001;
        c.max_poll_seconds = 0.01;
        return c;
    }
    std::mutex mutex_;
    std::map<std::string, std::string> auth_;
    std::string uploaded_, job_, archive_, final_;
    // Not reset between loads: a second load on the same object finds its job finished at the
    // first poll.
    int polls_ = 0;
    // Last, so it stops (and its handlers end) before the members they use go.
    zt_test::LocalHttpServer server_;
};

TEST(AdobePDFExtractLoader, RunsOneJobAndUnpacksTheArchive) {
    ExtractService service;
    // Both text members start with a byte order mark, to show that it is handled differently:
    // dropped before JSON is parsed, kept as the first character of a CSV cell. In the CSV literal
    // the mark is a separate string because a hex escape would otherwise swallow the "a" after it.
    service.archive_ = zip_of({{"structuredData.json", "\xEF\xBB\xBF{\"elements\": [1]}"},
                               {"tables/fileoutpart0.csv", "\xEF\xBB\xBF" "a,\"b \"\"q\"\"\"\r\n\r\n\"x\r\ny\",  z\r\n"},
                               {"figures/fileoutpart1.png", "P"},
                               {"notes.txt", "skipped"},
                               {"LOUD.JSON", "skipped"},
                               {"empty.png", ""}});
    AdobePDFExtractLoader loader("id-1", "s3cret", service.config());
    const std::string pdf = fixture("figure.pdf");
    // The extra argument and the metadata are accepted but leave no trace in the result.
    Value out = loader.load(pdf, Value::array({"ignored"}), {{"original_source", "x"}});
    std::vector<std::string> keys;
    for (const auto& [k, v] : out.items()) keys.push_back(k);
    // Members are chosen by a case-sensitive suffix, so "LOUD.JSON" is skipped along with the text
    // file. The rest keep their order in the archive.
    EXPECT_EQ(keys, (std::vector<std::string>{"structuredData.json", "tables/fileoutpart0.csv",
                                              "figures/fileoutpart1.png", "empty.png"}));
    EXPECT_EQ(out["structuredData.json"], Value::parse(R"({"elements": [1]})"));
    // Doubled quotes become one, the blank line becomes an empty row, the line break inside quotes
    // is reduced to "\n" and the spaces before z are kept.
    EXPECT_EQ(out["tables/fileoutpart0.csv"],
              Value::parse(R"([["\ufeffa", "b \"q\""], [], ["x\ny", "  z"]])"));
    // Images are returned as base64; the single byte "P" encodes to "UA==".
    EXPECT_EQ(out["figures/fileoutpart1.png"], "UA==");
    // An empty image still gets its entry.
    EXPECT_EQ(out["empty.png"], "");
    EXPECT_EQ(service.uploaded_, fs::read_file(pdf));
    Value job = Value::parse(service.job_);
    EXPECT_EQ(job["assetID"], "a1");
    EXPECT_EQ(job["elementsToExtract"], Value::parse(R"(["text","tables"])"));
    EXPECT_EQ(job["elementsToExtractRenditions"], Value::parse(R"(["tables","figures"])"));
    EXPECT_EQ(job["tableOutputFormat"], "csv");
    EXPECT_EQ(job["getStylingInfo"], true);
    EXPECT_EQ(job["addCharInfo"], true);
    // The secret only in the token request, the token only to the service, nothing to presigned URIs.
    EXPECT_EQ(service.auth_["token"], "||secret");
    EXPECT_EQ(service.auth_["assets"], "Bearer tok|id-1|");
    EXPECT_EQ(service.auth_["status"], "Bearer tok|id-1|");
    EXPECT_EQ(service.auth_["upload"], "||");
    EXPECT_EQ(service.auth_["download"], "||");
}

// Malformed quoting reads as Python's csv module reads it with the default dialect (results
// taken from it on the same bytes): one odd member never fails the extraction.
TEST(AdobePDFExtractLoader, CsvMembersWithMalformedQuotingReadLeniently) {
    ExtractService service;
    service.archive_ = zip_of({{"tables/loose.csv", "\"ab\"c,d\r\na\"b,\"c\"d\"e\",f\r\nx,\"open\r\nrest"},
                               {"structuredData.json", "{}"}});
    Value out = AdobePDFExtractLoader("id-1", "s3cret", service.config()).load(fixture("figure.pdf"));
    // Text after a closing quote joins the cell, so "ab"c gives abc. A quote in the middle of an
    // unquoted cell is literal. After "c" the cell counts as unquoted, so the quotes around e
    // remain. The unclosed quote runs to the end of the data, line break included.
    EXPECT_EQ(out["tables/loose.csv"], Value::parse(R"([["abc", "d"], ["a\"b", "cd\"e\"", "f"], ["x", "open\nrest"]])"));
    EXPECT_EQ(out["structuredData.json"], Value::object());
}

TEST(AdobePDFExtractLoader, Failures) {
    const std::string pdf = fixture("figure.pdf");
    {
        ExtractService service;
        try {
            AdobePDFExtractLoader("id-1", "wrong", service.config()).load(pdf);
            ADD_FAILURE();
        } catch (const adobe_pdf_services::ServiceApiError& e) {
            EXPECT_NE(std::string(e.what()).find("bad secret"), std::string::npos);
            // The secret that was sent must not leak into the error text.
            EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
        }
    }
    {
        ExtractService service;
        service.final_ = R"({"status":"failed","error":{"code":"BAD_PDF","message":"corrupt"}})";
        EXPECT_THROW(AdobePDFExtractLoader("id-1", "s3cret", service.config()).load(pdf), adobe_pdf_services::ServiceApiError);
    }
    // A status reply of the wrong shape is the service's error kind, naming what is wrong.
    const std::vector<std::pair<std::string, std::string>> malformed = {
        {R"({"status":"done","resource":{"assetID":7,"downloadUri":"http://127.0.0.1:1/z"}})",
         "'assetID' is a number, not a string"},
        {R"({"status":"done","resource":{"downloadUri":null}})", "holds no 'downloadUri'"},
        {R"({"status":"done","resource":["x"]})", "'resource' is a list, not a mapping"},
        {R"({"status":5})", "'status' is a number, not a string"},
        {R"(["done"])", "is a list, not a mapping"},
        {"<html>busy</html>", "is not JSON"},
    };
    for (const auto& [reply, words] : malformed) {
        // A new service for each reply, so every round starts with its poll count at zero.
        ExtractService service;
        service.final_ = reply;
        try {
            AdobePDFExtractLoader("id-1", "s3cret", service.config()).load(pdf);
            ADD_FAILURE() << reply;
        } catch (const adobe_pdf_services::ServiceApiError& e) {
            EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
        }
    }
    {
        ExtractService service;
        service.archive_ = "not a zip";
        EXPECT_THROW(AdobePDFExtractLoader("id-1", "s3cret", service.config()).load(pdf), ValueError);
    }
    {
        ExtractService service;
        service.archive_ = zip_of({{"a.json", "{broken"}});
        try {
            AdobePDFExtractLoader("id-1", "s3cret", service.config()).load(pdf);
            ADD_FAILURE();
        } catch (const JSONDecodeError& e) {
            // An archive can hold many members, so the error has to say which one failed to parse.
            EXPECT_NE(std::string(e.what()).find("a.json"), std::string::npos);
        }
        // The same service is used again with another archive. The byte 0xff can't occur anywhere
        // in UTF-8, so decoding fails at once.
        service.archive_ = zip_of({{"t.csv", "\xff"}});
        EXPECT_THROW(AdobePDFExtractLoader("id-1", "s3cret", service.config()).load(pdf), UnicodeDecodeError);
    }
    {
        ExtractService service;
        // The job never finishes, so only the deadline of 0.2 seconds can end the polling.
        service.final_ = R"({"status":"in progress"})";
        adobe_pdf_services::ClientConfig config = service.config();
        config.deadline_seconds = 0.2;
        EXPECT_THROW(AdobePDFExtractLoader("id-1", "s3cret", config).load(pdf), TimeoutError);
    }
    // Only the text after the last dot counts, so ".pdf" in the middle of the name doesn't help.
    EXPECT_THROW(AdobePDFExtractLoader("i", "s").load("report.pdf.bak"), UnsupportedFileExtensionError);
    // The upper-case extension passes the name check, which leaves the missing file as the reason
    // for the error.
    EXPECT_THROW(AdobePDFExtractLoader("i", "s").load("absent.PDF"), FileNotFoundError);
}

}  // namespace
}  // namespace zanth_tessel::loader
