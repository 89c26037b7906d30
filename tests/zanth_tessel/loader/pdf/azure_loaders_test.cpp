/*
 * Checks a raw loader, which sends a PDF to an analysis service and polls for the result, and an
 * element loader, which turns such a result into an ordered list of paragraphs, tables and images.
 * The element tests mostly hand over a stored result as "raw_output", so no request is made and
 * the port 1 address is never contacted. The service tests run against a local HTTP server that
 * counts polls and records the last request. Captured log records show which path a load took and
 * which tables were left out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "common/fixtures.hpp"
#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "zanth_tessel/loader/exception.hpp"
#include "zanth_tessel/loader/pdf.hpp"

namespace zanth_tessel::loader {
namespace {

using zt_test::pdf::fixture;

Value region(int page, Value polygon) { return {{"pageNumber", page}, {"polygon", std::move(polygon)}}; }
// Takes left, top, right and bottom in inches and lists the four corners as x, y pairs, clockwise
// from the top left.
Value box(double l, double t, double r, double b) { return Value::array({l, t, r, t, r, b, l, b}); }
Value paragraph(const std::string& text, int page, Value polygon, Value role = nullptr) {
    Value p = {{"content", text}, {"boundingRegions", Value::array({region(page, std::move(polygon))})}};
    // Without a role the key is absent, not null.
    if (!role.is_null()) p["role"] = role;
    return p;
}

// Exposes the protected steps for case tables.
class Probe : public AzureAIDocumentIntelligenceLoader {
public:
    Probe() : AzureAIDocumentIntelligenceLoader("http://127.0.0.1:1", "key") {}
    using AzureAIDocumentIntelligenceLoader::_polygon_to_coordinates;
};

// Corners in inches become left, right, bottom and top in points, at 72 to the inch. In the
// slanted second case the outermost corners win: 0.9 gives 64.8, rounded to 65, and 3.1 gives
// 223.2, rounded to 223. Halves go to the even number, so 4.5 becomes 4 and 13.5 becomes 14.
// Numbers after the fourth corner are ignored.
TEST(AzureLoader, PolygonToCoordinates) {
    Probe probe;
    const std::vector<std::pair<Value, Value>> cases = {
        {Value::array({1, 1, 3, 1, 3, 2, 1, 2}), Value::array({72, 216, 144, 72})},
        {Value::array({1.0, 1.1, 3.0, 1.0, 3.1, 2.0, 0.9, 2.1}), Value::array({65, 223, 151, 72})},
        {Value::array({0.0625, 0.1875, 1, 0.1875, 1, 1, 0.0625, 1}), Value::array({4, 72, 72, 14})},
        {Value::array({1, 1, 3, 1, 3, 2, 1, 2, 9, 9}), Value::array({72, 216, 144, 72})},
    };
    for (const auto& [polygon, expected] : cases) EXPECT_EQ(probe._polygon_to_coordinates(polygon), expected) << polygon;
    // Seven numbers leave the fourth corner without its y.
    EXPECT_THROW(probe._polygon_to_coordinates(Value::array({1, 1, 3, 1, 3, 2, 1})), IndexError);
}

TEST(AzureLoader, ParagraphsTablesAndFiguresInDocumentOrder) {
    // Page 1: a title, two paragraphs inside one table, a paragraph; a figure between them by its
    // paragraph reference. A table covering nothing is left out. Page 2: a figure without
    // references goes by position.
    Value raw = {
        {"paragraphs", Value::array({paragraph("Title", 1, box(1, 0.5, 5, 1), "title"),
                                     paragraph("cell a", 1, box(1.1, 1.6, 2, 1.9)),
                                     paragraph("cell b", 1, box(2.1, 1.6, 3, 1.9)),
                                     paragraph("After", 1, box(1, 4, 5, 4.5)),
                                     paragraph("Page two", 2, box(1, 5, 5, 5.5))})},
        {"tables", Value::array({
             {{"rowCount", 2}, {"columnCount", 2},
              {"cells", Value::array({{{"rowIndex", 0}, {"columnIndex", 0}, {"columnSpan", 2}, {"content", "X"}},
                                      {{"rowIndex", 1}, {"columnIndex", 0}, {"content", "Y"}},
                                      {{"rowIndex", 1}, {"columnIndex", 1}, {"content", "Z"}},
                                      {{"rowIndex", 1}, {"columnIndex", 1}, {"rowSpan", 0}, {"content", "never"}}})},
              {"boundingRegions", Value::array({region(1, box(1, 1.5, 4, 2))})},
              {"caption", {{"content", "Table 1"}}}},
             {{"rowCount", 0}, {"cells", Value::array()}, {"boundingRegions", Value::array({region(1, box(6, 6, 7, 7))})}},
         })},
        {"figures", Value::array({
             {{"boundingRegions", Value::array({region(1, box(1, 2.5, 3, 3.5))})},
              {"elements", Value::array({"/tables/0", "/paragraphs/2"})}},
             {{"boundingRegions", Value::array({region(2, box(1, 1, 2, 2))})}, {"caption", {{"content", "Fig"}}}},
         })},
    };
    AzureAIDocumentIntelligenceLoader loader("http://127.0.0.1:1", "key");
    zanth_core::LogCapture capture;
    // The empty original_source counts as not given, so the elements below carry the file's own
    // name.
    Value out = loader.load(fixture("hundred_pages.pdf"), nullptr, {{"raw_output", raw}, {"original_source", ""}});
    std::vector<std::string> order;
    for (const auto& e : out) order.push_back(e["structure"].get<std::string>() + ":" + e["text"].get<std::string>().substr(0, 6));
    // Five paragraphs, less the two inside the table, plus one table and two figures make 6. The
    // check is fatal because each position is read below.
    ASSERT_EQ(out.size(), 6u) << json::dumps(Value(order));
    EXPECT_EQ(out[0]["text"], "Title");
    EXPECT_EQ(out[0]["metadata"]["role"], "title");
    // The index is the position in the raw list of paragraphs.
    EXPECT_EQ(out[0]["metadata"]["paragraph_index"], 0);
    EXPECT_EQ(out[0]["metadata"]["source"], "hundred_pages.pdf");
    // The table takes the place of "cell a" and "cell b", whose boxes lie inside its own, so their
    // text isn't given twice.
    EXPECT_EQ(out[1]["structure"], "table");
    // X spans two columns and is written into both. The last cell shares its position with Z, but
    // a row span of 0 covers no slot, so Z isn't overwritten.
    EXPECT_EQ(out[1]["metadata"]["raw_table"], Value::parse(R"([["X","X"],["Y","Z"]])"));
    EXPECT_EQ(out[1]["metadata"]["caption"], "Table 1");
    // The box from 1 to 4 inches across and 1.5 to 2 down gives 72, 288, 144 and 108 points.
    EXPECT_EQ(out[1]["metadata"]["coordinates"], Value::array({72, 288, 144, 108}));
    EXPECT_EQ(out[2]["structure"], "image");
    // Taken from the figure's reference to "/paragraphs/2". The reference to a table is no
    // paragraph and doesn't count.
    EXPECT_EQ(out[2]["metadata"]["last_paragraph_index"], 2);
    EXPECT_EQ(out[2]["text"], "[" + out[2]["metadata"]["media"][0]["media_id"].get<std::string>() + "]");
    // Bytes 1 to 3 of a PNG file spell its name, enough to show that the media is a rendered
    // picture.
    EXPECT_EQ(digest::base64_decode(out[2]["metadata"]["media"][0]["media_content"].get<std::string>()).substr(1, 3), "PNG");
    EXPECT_TRUE(out[2]["metadata"]["caption"].is_null());
    EXPECT_EQ(out[3]["text"], "After");
    EXPECT_EQ(out[4]["structure"], "image");
    // The figure refers to no paragraph, hence -1. It still comes before "Page two" because its
    // box starts at 1 inch and the paragraph at 5.
    EXPECT_EQ(out[4]["metadata"]["last_paragraph_index"], -1);
    EXPECT_EQ(out[5]["text"], "Page two");
    EXPECT_TRUE(capture.contains(zanth_core::LogLevel::info, "Extracted 5 paragraphs from the document."));
    // The log counts what the analysis held, so it includes the table that covers nothing and the
    // paragraphs absorbed by the other one.
    EXPECT_TRUE(capture.contains(zanth_core::LogLevel::info, "Extracted 2 tables from the document."));
    EXPECT_TRUE(capture.contains(zanth_core::LogLevel::info,
                                 "Combined elements from paragraphs, tables, and figures: 6 elements."));
    // This message belongs to the path that asks the service, which a stored result skips.
    EXPECT_FALSE(capture.contains(zanth_core::LogLevel::info, "Raw output loaded successfully."));
}

TEST(AzureLoader, ADerivedLoaderLogsUnderItsOwnName) {
    Probe probe;
    zanth_core::LogCapture capture;
    probe.load(fixture("hundred_pages.pdf"), nullptr,
               {{"raw_output", {{"paragraphs", Value::array({paragraph("Only", 1, box(1, 1, 2, 2))})}}}});
    // Without this check the loop would pass on an empty log.
    ASSERT_FALSE(capture.records().empty());
    for (const auto& record : capture.records()) EXPECT_EQ(record.logger, "Probe") << record.message;
}

// Overlapping cells that rewrite the grid many times over, and one short cell copied over two
// million positions, cost kilobytes of JSON: each such table is left out alone.
TEST(AzureLoader, TablesWhoseSpansBlowUpAreLeftOut) {
    // All tables built here share one box, which encloses the "ok" paragraph below.
    auto table = [](int rows, int cols, Value cells) {
        return Value{{"rowCount", rows}, {"columnCount", cols}, {"cells", std::move(cells)},
                     {"boundingRegions", Value::array({region(1, box(0, 0, 1, 1))})}};
    };
    Value rewrites = Value::array();
    // Each cell covers 2000 x 2000 = 4,000,000 slots, so four of them reach the limit of
    // 16,000,000 and the fifth goes past it. Their text is empty, so the amount of text can't be
    // what rejects the table.
    for (int i = 0; i < 17; ++i)
        rewrites.push_back({{"rowIndex", 0}, {"columnIndex", 0}, {"rowSpan", 2000}, {"columnSpan", 2000}, {"content", ""}});
    // One cell over 2000 x 1000 = 2,000,000 slots stays far below the slot limit, but 40 bytes in
    // each make 80,000,000 bytes of text.
    Value copies = Value::array({{{"rowIndex", 0}, {"columnIndex", 0}, {"rowSpan", 2000}, {"columnSpan", 1000},
                                  {"content", std::string(40, 'x')}}});
    Value kept = Value::array({{{"rowIndex", 0}, {"columnIndex", 0}, {"content", "ok"}}});
    Value raw = {{"paragraphs", Value::array({paragraph("ok", 1, box(0.1, 0.1, 0.9, 0.9))})},
                 {"tables", Value::array({table(2000, 2000, rewrites), table(2000, 1000, copies), table(1, 1, kept)})}};
    AzureAIDocumentIntelligenceLoader loader("http://127.0.0.1:1", "key");
    zanth_core::LogCapture capture;
    Value out = loader.load(fixture("figure.pdf"), nullptr, {{"raw_output", raw}});
    // What remains is the one-cell table. The paragraph lies inside its box and is absorbed, and
    // the two oversized tables don't make the load fail.
    ASSERT_EQ(out.size(), 1u) << out.dump();
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(R"([["ok"]])"));
    EXPECT_TRUE(capture.contains(zanth_core::LogLevel::warning, "spans write more than 16000000 slots"));
    EXPECT_TRUE(capture.contains(zanth_core::LogLevel::warning, "repeat their text to 80000000 bytes"));
}

TEST(AzureLoader, UntrustedResultsFailClearly) {
    AzureAIDocumentIntelligenceLoader loader("http://127.0.0.1:1", "key");
    // Builds a whole result that holds a single table with a single cell.
    auto table = [](int rows, int cols, Value cell) {
        return Value{{"tables", Value::array({{{"rowCount", rows}, {"columnCount", cols}, {"cells", Value::array({cell})},
                                               {"boundingRegions", Value::array({region(1, box(0, 0, 1, 1))})}}})}};
    };
    const std::string pdf = fixture("figure.pdf");
    // Index 1 is already outside a grid of one column.
    EXPECT_THROW(loader.load(pdf, nullptr, {{"raw_output", table(1, 1, {{"rowIndex", 0}, {"columnIndex", 1}, {"content", "x"}})}}),
                 IndexError);
    // A negative index must not count from the end of the row list.
    EXPECT_THROW(loader.load(pdf, nullptr, {{"raw_output", table(1, 1, {{"rowIndex", -1}, {"columnIndex", 0}, {"content", "x"}})}}),
                 IndexError);
    // The start is inside the grid, but a span of 3 runs past its 2 rows.
    EXPECT_THROW(loader.load(pdf, nullptr, {{"raw_output", table(2, 1, {{"rowIndex", 0}, {"columnIndex", 0}, {"rowSpan", 3}, {"content", "x"}})}}),
                 IndexError);
    // The declared size alone has to be refused, before memory for the grid is requested.
    EXPECT_THROW(loader.load(pdf, nullptr, {{"raw_output", table(2000000000, 2000000000, {{"rowIndex", 0}})}}), ValueError);
    // With no columns the product of the two sizes is 0, so a limit on the product alone would let
    // two billion empty rows through.
    EXPECT_THROW(loader.load(pdf, nullptr, {{"raw_output", table(2000000000, 0, {{"rowIndex", 0}})}}), ValueError);
    // Pages are numbered from 1.
    Value zero_page = {{"paragraphs", Value::array({paragraph("p", 0, box(0, 0, 1, 1))})}};
    EXPECT_THROW(loader.load(pdf, nullptr, {{"raw_output", zero_page}}), ValueError);
    // A figure has to be cut out of its page, so the page must exist in the PDF itself.
    Value far_page = {{"figures", Value::array({{{"boundingRegions", Value::array({region(99, box(0, 0, 1, 1))})}}})}};
    EXPECT_THROW(loader.load(pdf, nullptr, {{"raw_output", far_page}}), IndexError);
    // Left and right are both 1, so the box has no width and there is nothing to render.
    Value empty_clip = {{"figures", Value::array({{{"boundingRegions", Value::array({region(1, box(1, 1, 1, 2))})}}})}};
    EXPECT_THROW(loader.load(pdf, nullptr, {{"raw_output", empty_clip}}), ValueError);
    Value no_content = {{"paragraphs", Value::array({{{"boundingRegions", Value::array({region(1, box(0, 0, 1, 1))})}}})}};
    EXPECT_THROW(loader.load(pdf, nullptr, {{"raw_output", no_content}}), KeyError);
    EXPECT_THROW(loader.load("report.pdf.txt"), UnsupportedFileExtensionError);
}

// The service: an analyze call answered 202 with an operation to poll.
class AzureService {
public:
    AzureService() {
        // The pattern captures the model name from the path, so one route serves every model a
        // test asks for.
        server_.server().Post(R"(/documentintelligence/documentModels/([^/]+):analyze)",
                              [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's threads, so the lock guards the recorded fields for the
            // whole call.
            std::lock_guard lock(mutex_);
            model_ = req.matches[1];
            query_ = req.get_param_value("api-version") + "|" + req.get_param_value("features");
            key_ = req.get_header_value("Ocp-Apim-Subscription-Key");
            body_ = req.body;
            if (key_ != "secret") {
                res.status = 401;
                res.set_content(R"({"error":{"code":"401","message":"Access denied"}})", "application/json");
                return;
            }
            res.status = 202;
            // Points back to this server unless a test has set another address.
            res.set_header("Operation-Location", operation_location_.empty() ? server_.url() + "/operations/1"
                                                                              : operation_location_);
            // Tells the client that it needn't wait before the next poll.
            res.set_header("Retry-After", "0");
        });
        server_.server().Get("/operations/1", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Counted before the key is looked at, so a poll with a wrong key or none shows up
            // too.
            ++polls_;
            if (req.get_header_value("Ocp-Apim-Subscription-Key") != "secret") res.status = 401;
            else if (polls_ <= running_) res.set_content(R"({"status":"running"})", "application/json");
            else res.set_content(final_, "application/json");
        });
        server_.start();
    }
    std::string url() const { return server_.url(); }
    std::mutex mutex_;
    std::string model_, query_, key_, body_, operation_location_;
    std::string final_ = R"({"status":"succeeded","analyzeResult":{"paragraphs":[],"apiVersion":"2024-11-30"}})";
    // The number of polls answered with "running" before the final reply is sent.
    int running_ = 2;
    // Runs on across loads, so a second load on the same object gets its result at the first poll.
    int polls_ = 0;
    // Last, so it stops (and its handlers end) before the members they use go.
    zt_test::LocalHttpServer server_;
};

// Short waits, so the tests that poll finish in milliseconds.
azure_docintel::ClientOptions fast() {
    azure_docintel::ClientOptions options;
    options.min_poll_seconds = 0.001;
    options.max_poll_seconds = 0.01;
    return options;
}

TEST(AzureRawLoader, AnalyzesThroughTheService) {
    AzureService service;
    const std::string pdf = fixture("figure.pdf");
    AzureAIDocumentIntelligenceRawLoader raw(service.url(), "secret", fast());
    // The second argument and the metadata entry have no effect on the result, which is the
    // "analyzeResult" part of the reply without its envelope.
    Value result = raw.load(pdf, Value::array({"ignored"}), {{"original_source", "x"}});
    EXPECT_EQ(result, Value::parse(R"({"paragraphs":[],"apiVersion":"2024-11-30"})"));
    EXPECT_EQ(service.model_, "prebuilt-layout");
    // Nothing follows the bar because no features were asked for.
    EXPECT_EQ(service.query_, "2024-11-30|");
    EXPECT_EQ(json::loads(service.body_)["base64Source"], digest::base64_encode(fs::read_file(pdf)));
    // Two "running" replies and the final one.
    EXPECT_EQ(service.polls_, 3);
    // The model name goes into the request path and the features are joined by commas into one
    // query parameter.
    raw.load(pdf, nullptr, {{"model_id", "prebuilt-read"}, {"features", Value::array({"ocrHighResolution", "languages"})}});
    EXPECT_EQ(service.model_, "prebuilt-read");
    EXPECT_EQ(service.query_, "2024-11-30|ocrHighResolution,languages");

    // The element loader asks the service when no stored result is given.
    AzureAIDocumentIntelligenceLoader loader(service.url(), "secret", fast());
    zanth_core::LogCapture capture;
    // An empty stored result counts as none, so the service is asked. Its analysis lists no
    // paragraphs, which gives an empty array.
    EXPECT_EQ(loader.load(pdf, nullptr, {{"raw_output", Value::object()}}), Value::array());
    EXPECT_TRUE(capture.contains(zanth_core::LogLevel::info, "Raw output loaded successfully."));
}

TEST(AzureRawLoader, ServiceFailures) {
    const std::string pdf = fixture("figure.pdf");
    {
        AzureService service;
        AzureAIDocumentIntelligenceRawLoader raw(service.url(), "wrong", fast());
        try {
            raw.load(pdf);
            ADD_FAILURE();
        } catch (const azure_docintel::HttpResponseError& e) {
            // The service's own explanation has to reach the caller, and the key that was sent
            // must not.
            EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos);
            EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
        }
    }
    {
        AzureService service;
        // The HTTP call itself succeeds here; the failure is in the body alone, so the client has
        // to read the status field.
        service.final_ = R"({"status":"failed","error":{"code":"InvalidRequest","message":"bad file"}})";
        EXPECT_THROW(AzureAIDocumentIntelligenceRawLoader(service.url(), "secret", fast()).load(pdf),
                     azure_docintel::HttpResponseError);
    }
    {
        AzureService service;
        service.final_ = "{not json";
        EXPECT_THROW(AzureAIDocumentIntelligenceRawLoader(service.url(), "secret", fast()).load(pdf), JSONDecodeError);
    }
    {
        // An operation on another host never receives the key.
        AzureService service;
        service.operation_location_ = "http://127.0.0.2:9/operations/1";
        EXPECT_THROW(AzureAIDocumentIntelligenceRawLoader(service.url(), "secret", fast()).load(pdf), ValueError);
        // Zero polls here shows that the client didn't fall back to this server after refusing the
        // address.
        EXPECT_EQ(service.polls_, 0);
    }
    {
        // An analysis that never ends is given up at the deadline.
        AzureService service;
        // Over a billion "running" replies, more than any client could fetch before its deadline
        // of 0.2 seconds.
        service.running_ = 1 << 30;
        azure_docintel::ClientOptions options = fast();
        options.deadline_seconds = 0.2;
        EXPECT_THROW(AzureAIDocumentIntelligenceRawLoader(service.url(), "secret", options).load(pdf), TimeoutError);
    }
    // The extension matches whatever its case, so the missing file is what fails.
    EXPECT_THROW(AzureAIDocumentIntelligenceRawLoader("http://127.0.0.1:1", "k").load("x.PDF"), FileNotFoundError);
    EXPECT_THROW(AzureAIDocumentIntelligenceRawLoader("http://127.0.0.1:1", "k").load("x.pdf.txt"),
                 UnsupportedFileExtensionError);
}

}  // namespace
}  // namespace zanth_tessel::loader
