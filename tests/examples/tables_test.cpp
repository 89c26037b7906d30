// ingest on workbooks whose tables meet a bound: a file whose only content is left out fails
// with the loader's message instead of loading as nothing, and a file that holds nothing is
// not taken for a scanned PDF.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "support/process.hpp"

namespace ingest_tables_test {

struct IngestRun {
    int status = -1;
    std::string err;
};

IngestRun run_ingest(std::vector<std::string> args) {
    zanth_tessel::ProcessOptions options;
    options.argv = std::move(args);
    options.argv.insert(options.argv.begin(), ZT_INGEST);
    options.stdout_mode = zanth_tessel::ProcessOutput::discard;
    zanth_tessel::ProcessResult result = zanth_tessel::run_process(std::move(options));
    return {result.exit_code, std::move(result.stderr_text)};
}

std::string cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"str\"><v>" + text + "</v></c>";
}

TEST(IngestTables, ALeftOutTableIsNeverAnEmptySuccess) {
    zt_test::TempDir dir;
    // Twenty-five columns padded to the width cap, and a cell of 30,000 lines that every column
    // repeats: over the table bound. The file fails alone or beside a sheet that loads, so a
    // re-index never replaces its stored chunks with what is left.
    std::string first, lines;
    for (int k = 0; k < 30'000; ++k) lines += "x\n";
    for (char column = 'A'; column <= 'Y'; ++column) first += cell(std::string(1, column) + "1", std::string(128, 'x'));
    const std::string tall = "<row r=\"1\">" + first + "</row><row r=\"2\">" + cell("A2", lines) + "</row>";
    const std::string small = "<row r=\"1\">" + cell("A1", "kept") + "</row>";
    for (const std::string& other : {std::string(), small}) {
        const std::string book = dir.file(other.empty() ? "tall.xlsx" : "two.xlsx");
        zt_test::write_zip(book, zt_test::xlsx_package({{"Wide", tall, "", ""}, {"Small", other, "", ""}}));
        IngestRun run = run_ingest({book, "--stage", "chunk"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(".xlsx: sheet Wide would render to"), std::string::npos) << run.err;
    }

    // A workbook of one chart sheet holds no cells: nothing found, and no word of scanned PDFs.
    const std::string charts = dir.file("charts.xlsx");
    zt_test::write_zip(charts, zt_test::xlsx_package({{"Chart", "", "", "", true}}));
    IngestRun run = run_ingest({charts, "--stage", "chunk"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("nothing was found in " + charts + ": the loader read no text from it"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("scanned PDF"), std::string::npos) << run.err;
}

}  // namespace ingest_tables_test
