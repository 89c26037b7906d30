/*
 * Exercises the text parser on line elements: a source named as Markdown is regrouped into titles,
 * headings and paragraph blocks, while other text keeps one element per line and has just its
 * structure rewritten. markdown_lines cuts a document into such lines, and the source name it is
 * given chooses the mode. structured folds each output element into a "structure: text" string, so
 * that a whole document can be compared in one assertion.
 */
#include "zanth_tessel/parser/document/txt_parser.hpp"

#include <gtest/gtest.h>

#include "elements.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::parser {
namespace {

using zt_test::element;
using zt_test::metadata;

// The match on the old structure is exact: "uncategorized" and a missing key both become
// "paragraph", but "Uncategorized" differs in case and passes through. Empty and newline-only
// lines stay as elements here, so output and input line up index by index.
TEST(TXTParserTest, UncategorizedLinesBecomeParagraphsAndNothingElseChanges) {
    Value input = Value::array({
        element("first line", "uncategorized", metadata("txt", {{"line", 1}})),
        element("", "uncategorized", metadata("txt")),
        element("\n", "uncategorized", metadata("txt")),
        element("kept", "title", metadata("txt")),
        element("kept", "table", metadata("txt")),
        element("kept", "Uncategorized", metadata("txt")),
        {{"text", "no structure key"}, {"metadata", metadata("txt")}},
    });
    // A deep copy taken before the call, so that an in-place edit by parse shows up when input is
    // compared with it.
    const Value original = input;
    Value out = TXTParser().parse(input, Kwargs{{"anything", 1}});
    EXPECT_EQ(zt_test::structures(out),
              (std::vector<std::string>{"paragraph", "paragraph", "paragraph", "title", "table", "Uncategorized",
                                        "paragraph"}));
    EXPECT_EQ(zt_test::texts(out), zt_test::texts(original));
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].at("metadata"), original[i].at("metadata"));
    EXPECT_EQ(input, original);
    EXPECT_EQ(TXTParser().parse(Value::array()), Value::array());
}

// The line elements the text loader makes of `text` for a file named `source`.
Value markdown_lines(const std::string& text, const std::string& source = "guide.md") {
    Value meta = metadata("txt");
    meta["source"] = source;
    Value lines = Value::array();
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a newline makes find return npos, which the minimum clamps to the
        // final character. For "a\nb" the first pass takes "a\n" (end 1) and the second takes "b"
        // (end 2). Empty text never enters the loop, so size() - 1 cannot wrap around.
        std::size_t end = std::min(text.find('\n', start), text.size() - 1);
        lines.push_back(element(text.substr(start, end - start + 1), "uncategorized", meta));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> structured(const Value& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e.at("structure").get<std::string>() + ": " + e.at("text").get<std::string>());
    return out;
}

TEST(TXTParserTest, MarkdownLinesBecomeHeadingsAndParagraphs) {
    // One mark gives the title and n marks give heading n - 1, up to six; seven marks, or a mark
    // with no space after it, are ordinary text. A bare "#" yields no element but still ends the
    // paragraph before it. A closing run of marks is dropped from "Level 3 ###", yet the mark in
    // "C#" belongs to the word and stays. Inside a fence neither blank lines nor marks split the
    // block.
    std::string text =
        "<a id=\"top\"></a>\n\n\n# Guide\n\n## What's the Catch?\n\nCatch2 is a framework,\nfor C++.\n\n"
        "## How to use it\nRead these parts:\n\n* [Tutorial](docs/tutorial.md)\n* Reference\n"
        "### Level 3 ###\n#### 4\n   ##### Indented 5\n###### Six\n####### seven marks\n#hashtag\n"
        "#\n## C#\n\n```sh\n# a comment, not a heading\n\nmake\n```\n~~~\n## inside tildes\n~~~\n"
        "Inline ```code``` stays text\nlast line";
    Value out = TXTParser().parse(markdown_lines(text));
    EXPECT_EQ(structured(out), (std::vector<std::string>{
                                   "paragraph: <a id=\"top\"></a>",
                                   "title: Guide",
                                   "heading 1: What's the Catch?",
                                   "paragraph: Catch2 is a framework,\nfor C++.",
                                   "heading 1: How to use it",
                                   "paragraph: Read these parts:",
                                   "paragraph: * [Tutorial](docs/tutorial.md)\n* Reference",
                                   "heading 2: Level 3",
                                   "heading 3: 4",
                                   "heading 4: Indented 5",
                                   "heading 5: Six",
                                   "paragraph: ####### seven marks\n#hashtag",
                                   "heading 1: C#",
                                   "paragraph: ```sh\n# a comment, not a heading\n\nmake\n```",
                                   "paragraph: ~~~\n## inside tildes\n~~~",
                                   "paragraph: Inline ```code``` stays text\nlast line",
                               }));
    for (const auto& e : out) EXPECT_EQ(e.at("metadata").at("source"), "guide.md");
    // An unclosed fence runs to the end of the file.
    EXPECT_EQ(structured(TXTParser().parse(markdown_lines("```\n# x\n\ny\n"))),
              (std::vector<std::string>{"paragraph: ```\n# x\n\ny"}));
}

TEST(TXTParserTest, OnlyMarkdownFilesAreReadAsBlocks) {
    // A plain text file keeps one paragraph per line, "#" lines included; ".MARKDOWN" counts.
    EXPECT_EQ(zt_test::texts(TXTParser().parse(markdown_lines("# x\n\ny\n", "notes.txt"))),
              (std::vector<std::string>{"# x\n", "\n", "y\n"}));
    EXPECT_EQ(TXTParser().parse(markdown_lines("# x\n", "GUIDE.MARKDOWN"))[0].at("structure"), "title");
    // Two files' lines stay apart, and elements of other kinds pass through between them.
    Value mixed = markdown_lines("a\n", "one.md");
    mixed.push_back(element("kept", "table", metadata("txt")));
    for (const auto& e : markdown_lines("b\n", "one.md")) mixed.push_back(e);
    for (const auto& e : markdown_lines("c\n", "two.md")) mixed.push_back(e);
    // The table ends the paragraph that "a" opened, so "b" starts a new one although both come
    // from one.md. The change of source then separates "b" from "c"; the pair below shows that
    // this alone is enough.
    EXPECT_EQ(structured(TXTParser().parse(mixed)),
              (std::vector<std::string>{"paragraph: a", "table: kept", "paragraph: b", "paragraph: c"}));
    Value two_files = markdown_lines("a\n", "one.md");
    for (const auto& e : markdown_lines("c\n", "two.md")) two_files.push_back(e);
    EXPECT_EQ(TXTParser().parse(two_files).size(), 2u);
}

TEST(TXTParserTest, MalformedElementsFailTheCall) {
    // A missing text key and incomplete metadata are told apart by exception type, and either one
    // fails the call instead of skipping the element.
    EXPECT_THROW(TXTParser().parse(Value::array({{{"metadata", metadata("txt")}}})), KeyError);
    EXPECT_THROW(TXTParser().parse(Value::array({{{"text", "x"}, {"metadata", {{"source", "s"}}}}})), ValidationError);
}

}  // namespace
}  // namespace zanth_tessel::parser
