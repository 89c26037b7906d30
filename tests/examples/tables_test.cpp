// ingest on workbooks whose tables meet a bound: a file whose only content is left out fails
// with the loader's message instead of loading as nothing, and a file that holds nothing is
// not taken for a scanned PDF.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"

extern char** environ;

namespace ingest_tables_test {

struct IngestRun {
    int status = -1;
    std::string err;
};

IngestRun run_ingest(std::vector<std::string> args) {
    zt_test::TempDir dir;
    const std::string err = dir.file("err");
    args.insert(args.begin(), ZT_INGEST);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, ZT_INGEST, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    IngestRun run;
    if (rc != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    run.err = text.str();
    return run;
}

std::string cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"str\"><v>" + text + "</v></c>";
}

TEST(IngestTables, ALeftOutTableIsNeverAnEmptySuccess) {
    zt_test::TempDir dir;
    // Thirty columns padded to the width cap over 20,000 rows: over the table bound.
    std::string first;
    for (char column = 'A'; column <= 'Z'; ++column) first += cell(std::string(1, column) + "1", std::string(128, 'x'));
    for (const char* column : {"AA", "AB", "AC", "AD"}) first += cell(std::string(column) + "1", std::string(128, 'y'));
    const std::string wide = "<row r=\"1\">" + first + "</row><row r=\"20000\">" + cell("AD20000", "1") + "</row>";
    const std::string book = dir.file("wide.xlsx");
    zt_test::write_zip(book, zt_test::xlsx_package({{"Wide", wide, "", ""}}));
    IngestRun run = run_ingest({book, "--stage", "chunk"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("wide.xlsx: sheet Wide would render to"), std::string::npos) << run.err;

    // A workbook of one chart sheet holds no cells: nothing found, and no word of scanned PDFs.
    const std::string charts = dir.file("charts.xlsx");
    zt_test::write_zip(charts, zt_test::xlsx_package({{"Chart", "", "", "", true}}));
    run = run_ingest({charts, "--stage", "chunk"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("nothing was found in " + charts + ": the loader read no text from it"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("scanned PDF"), std::string::npos) << run.err;
}

}  // namespace ingest_tables_test
