// examples/route run as a user runs it: one JSON line per source with the three routers' answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace {

using zanth_tessel::Value;

struct RouteOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Callers pass only the arguments: the program path ZT_ROUTE goes in front of them as argv[0], so
// route({}) runs the program with no arguments at all.
RouteOutcome route(std::vector<std::string> args) {
    zanth_tessel::ProcessOptions options;
    options.argv = std::move(args);
    options.argv.insert(options.argv.begin(), ZT_ROUTE);
    zanth_tessel::ProcessResult result = zanth_tessel::run_process(std::move(options));
    return {result.exit_code, std::move(result.stdout_text), std::move(result.stderr_text)};
}

TEST(Route, OneLinePerSourceWithTheThreeAnswers) {
    zt_test::LocalHttpServer http;
    // The path has no extension and the reply no body, so the Content-Type header is the only sign
    // of a file here.
    http.server().Get("/file", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Type", "application/pdf");
    });
    http.start();
    std::string elements = std::string(ZT_FIXTURES_DIR) + "/ingest/elements.json";
    RouteOutcome run = route({elements, "https://youtu.be/x", http.url() + "/file", "example.com"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = zanth_tessel::text::splitlines(run.out);
    // This has to stop the test on a wrong count, since the loop below indexes lines[0] to
    // lines[3].
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // Rows stand in argument order. The three answers are independent: the youtu.be link has a
    // downloader and a loader type while its parser type stays uncategorized.
    const Value expected[] = {
        {{"source", elements}, {"downloader_type", "local_file"}, {"loader_type", "json_elements_loader"}, {"parser_type", "docx_parser"}},
        {{"source", "https://youtu.be/x"}, {"downloader_type", "youtube_url"}, {"loader_type", "audio_loader"}, {"parser_type", "uncategorized"}},
        {{"source", http.url() + "/file"}, {"downloader_type", "direct_file_url"}, {"loader_type", "uncategorized"}, {"parser_type", "uncategorized"}},
        {{"source", "example.com"}, {"downloader_type", "uncategorized"}, {"loader_type", "uncategorized"}, {"parser_type", "uncategorized"}},
    };
    // Lines are compared as parsed JSON, so spacing in the output does not matter.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(zanth_tessel::json::loads(lines[i]), expected[i]) << lines[i];
    EXPECT_EQ(run.err, "");  // nothing to warn about: none of them is a broken element list

    // The same source came out as uncategorized above; with --input-type the given value becomes
    // its downloader type.
    RouteOutcome bypass = route({"example.com", "--input-type", "vetra_crawl"});
    ASSERT_EQ(bypass.status, 0) << bypass.err;
    EXPECT_EQ(zanth_tessel::json::loads(bypass.out)["downloader_type"], "vetra_crawl");

    // Bad command lines exit with 2: no source, --ca-certs with nothing after it, and an unknown
    // option.
    EXPECT_EQ(route({}).status, 2);
    EXPECT_EQ(route({"x", "--ca-certs"}).status, 2);
    EXPECT_EQ(route({"x", "--colour"}).status, 2);
}

}  // namespace
