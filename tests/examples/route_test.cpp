// examples/route run as a user runs it: one JSON line per source with the three routers' answers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

extern char** environ;

namespace {

using zanth_tessel::Value;

struct RouteOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

RouteOutcome route(std::vector<std::string> args) {
    zt_test::TempDir dir;
    std::string out = dir.file("out"), err = dir.file("err");
    args.insert(args.begin(), ZT_ROUTE);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, ZT_ROUTE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RouteOutcome run;
    if (rc != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

TEST(Route, OneLinePerSourceWithTheThreeAnswers) {
    zt_test::LocalHttpServer http;
    http.server().Get("/file", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Type", "application/pdf");
    });
    http.start();
    std::string elements = std::string(ZT_FIXTURES_DIR) + "/ingest/elements.json";
    RouteOutcome run = route({elements, "https://youtu.be/x", http.url() + "/file", "example.com"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = zanth_tessel::text::splitlines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    const Value expected[] = {
        {{"source", elements}, {"downloader_type", "local_file"}, {"loader_type", "json_elements_loader"}, {"parser_type", "docx_parser"}},
        {{"source", "https://youtu.be/x"}, {"downloader_type", "youtube_url"}, {"loader_type", "audio_loader"}, {"parser_type", "uncategorized"}},
        {{"source", http.url() + "/file"}, {"downloader_type", "direct_file_url"}, {"loader_type", "uncategorized"}, {"parser_type", "uncategorized"}},
        {{"source", "example.com"}, {"downloader_type", "uncategorized"}, {"loader_type", "uncategorized"}, {"parser_type", "uncategorized"}},
    };
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(zanth_tessel::json::loads(lines[i]), expected[i]) << lines[i];
    EXPECT_EQ(run.err, "");  // nothing to warn about: none of them is a broken element list

    RouteOutcome bypass = route({"example.com", "--input-type", "vetra_crawl"});
    ASSERT_EQ(bypass.status, 0) << bypass.err;
    EXPECT_EQ(zanth_tessel::json::loads(bypass.out)["downloader_type"], "vetra_crawl");

    EXPECT_EQ(route({}).status, 2);
    EXPECT_EQ(route({"x", "--ca-certs"}).status, 2);
    EXPECT_EQ(route({"x", "--colour"}).status, 2);
}

}  // namespace
