// examples/five_lines, the program of docs/library.md: it runs, and the page shows its lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace zanth_tessel::five_lines_test {

// A file that cannot be opened gives an empty string, not an error, so callers must check for
// content they expect.
std::string source_text(const std::string& relative) {
    std::ifstream in(std::string(ZT_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ProcessResult five_lines(const std::string& file) {
    ProcessOptions options;
    options.argv = {ZT_FIVE_LINES, file};
    options.timeout = std::chrono::minutes(2);  // only a hang
    return run_process(options);
}

TEST(FiveLines, ChunksTheSampleReport) {
    ProcessResult run = five_lines(std::string(ZT_SOURCE_DIR) + "/examples/sample/report.pdf");
    // ASSERT stops the test here, so a failed run shows its error text instead of a JSON parse
    // error from empty output.
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    Value chunks = json::loads(run.stdout_text);
    ASSERT_TRUE(chunks.is_array());
    // At least two chunks shows the report was really split, and it makes the chunks[0] access
    // below valid.
    ASSERT_GE(chunks.size(), 2u) << run.stdout_text;
    // Parsed (the PDF parser's title and headings) and chunked (ids and links).
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk["metadata"]["title"], "Ingestion Field Guide") << chunk;
        EXPECT_TRUE(chunk["metadata"].contains("chunk_id")) << chunk;
    }
    EXPECT_NE(chunks[0]["text"].get<std::string>().find("This guide follows one document"), std::string::npos);

    // Nothing is expected to load this extension, so the program must exit with 1 and name the
    // problem on standard error.
    ProcessResult absent = five_lines(std::string(ZT_SOURCE_DIR) + "/README.md.absent");
    EXPECT_EQ(absent.exit_code, 1);
    EXPECT_NE(absent.stderr_text.find("five_lines: error: no loader for"), std::string::npos) << absent.stderr_text;
}

TEST(FiveLines, ChunksAnHtmlPage) {
    zt_test::TempDir dir;
    std::string page = dir.write("guide.html",
                                 "<html><head><title>Guide</title></head><body><h1>Install</h1>"
                                 "<p>Run the installer.</p><pre># set the path\nexport PATH=/opt/bin:$PATH</pre>"
                                 "<h2>Check</h2><p>Run <code>tool --version</code>.</p></body></html>");
    ProcessResult run = five_lines(page);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    Value chunks = json::loads(run.stdout_text);
    // The page is short enough that both sections are expected in one chunk, whose "heading 1" is
    // the first heading, Install.
    ASSERT_EQ(chunks.size(), 1u) << run.stdout_text;
    const Value& chunk = chunks[0];
    // Parsed by the flat HTML parser (the headings) and chunked; the code comment stays code.
    EXPECT_EQ(chunk["metadata"]["title"], "Guide") << chunk;
    EXPECT_EQ(chunk["metadata"]["heading 1"], "Install") << chunk;
    EXPECT_EQ(chunk["metadata"]["source_type"], "html") << chunk;
    // The page has no newline between the last code line and </pre>, but the searched text ends in
    // one, so this also checks that the code is separated from what follows.
    EXPECT_NE(chunk["text"].get<std::string>().find("# set the path\nexport PATH=/opt/bin:$PATH\n"), std::string::npos)
        << chunk;
}

TEST(FiveLines, ThePageShowsTheProgramsLines) {
    std::string program = source_text("examples/five_lines.cpp");
    std::string page = source_text("docs/library.md");
    auto begin = program.find("// library.md begin\n");
    auto end = program.find("// library.md end");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // Moves past the marker's own line, so the cut starts at the first program line and stops just
    // before the end marker.
    begin = program.find('\n', begin) + 1;
    std::vector<std::string> lines;
    // Stripping removes the program's indentation, and skipping empty results drops blank lines as
    // well as any spaces left before the end marker.
    for (const auto& line : text::split(program.substr(begin, end - begin), "\n"))
        if (!text::strip(line).empty()) lines.push_back(text::strip(line));
    ASSERT_EQ(lines.size(), 5u);
    // The same lines, in order, in one block of the page.
    std::string block;
    // Joined with single newlines, the lines match only if the page shows them next to each other,
    // each one after the first starting at the margin. A blank line or a trailing space on the
    // page would make the search fail.
    for (const auto& line : lines) block += line + "\n";
    EXPECT_NE(page.find(block), std::string::npos) << "docs/library.md does not show:\n" << block;
}

}  // namespace zanth_tessel::five_lines_test
