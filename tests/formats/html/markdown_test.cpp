/*
 * Checks the Markdown that convert_to_markdown produces for small pieces of HTML. One table pairs
 * each input with its full expected text, and a single loop converts and compares the pairs, so a
 * further construct needs only another row. Blank lines, list indentation and the final newline
 * all count in the comparison.
 */
#include "formats/html/markdown.hpp"

#include <gtest/gtest.h>

namespace zanth_tessel::html {
namespace {

TEST(Markdown, BlocksInlineAndEscaping) {
    struct Case {
        const char* html;
        const char* markdown;
    };
    // Text escapes `*`, `_` and brackets, while a code span keeps them: `5 * 3_x` gains
    // backslashes, `a*b` in code does not. The first table row becomes the header even when its
    // cells are td, and a shorter row is padded with empty cells to the table's width, as in `| z
    // |  |`.
    const Case cases[] = {
        {"<h1>Title</h1><p>Some <b>bold</b> and <em>it</em> text.</p>", "# Title\n\nSome **bold** and *it* text.\n"},
        {"<h3>Deep</h3><ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul>", "### Deep\n\n* one\n* two\n  * inner\n"},
        {"<ol><li>a</li><li>b</li></ol>", "1. a\n2. b\n"},
        {"<p><a href=\"/x\">link</a> <img src=\"i.png\" alt=\"pic\"> <code>a*b</code></p>", "[link](/x) ![pic](i.png) `a*b`\n"},
        {"<table><tr><th>h1</th><th>h2</th></tr><tr><td>1</td><td>2</td></tr></table>",
         "| h1 | h2 |\n| --- | --- |\n| 1 | 2 |\n"},
        {"<p>5 * 3_x [a]</p><script>var x;</script><style>p{}</style>", "5 \\* 3\\_x \\[a\\]\n"},
        {"<pre>line1\n  line2</pre>", "```\nline1\n  line2\n```\n"},
        {"<blockquote><p>quoted</p></blockquote><hr>", "> quoted\n\n---\n"},
        {"", ""},
        // Nothing visible is lost: list children that are no items, captions, text outside the cells.
        {"<ul><div>lost</div><li>kept</li>loose text<ul><li>nested without li</li></ul></ul>",
         "lost\n* kept\nloose text\n  * nested without li\n"},
        {"<ol><li>a</li><p>note</p><li>b</li></ol>", "1. a\nnote\n2. b\n"},
        {"<table><caption>Topics</caption><tr><td>a</td></tr></table>", "Topics\n\n| a |\n| --- |\n"},
        {"<table>stray<tr>in row<td>a</td><div><td>b</td></div></tr></table>", "stray\n\nin row\n\n| a | b |\n| --- | --- |\n"},
        // A nested table is the text of its cell, once; its rows are not rows of the outer table.
        {"<table><tr><td>x<table><tr><td>in1</td><td>in2</td></tr></table></td><td>y</td></tr><tr><td>z</td></tr></table>",
         "| x in1 in2 | y |\n| --- | --- |\n| z |  |\n"},
        {"<dl><dt>Term</dt><dd>Meaning</dd></dl>", "Term\n\nMeaning\n"},
        {"<h2>A <br> B</h2>", "## A B\n"},
    };
    // A mismatch does not stop the loop, so one run reports each failing row; the streamed HTML
    // tells which, since the rows carry no names.
    for (const auto& c : cases) EXPECT_EQ(convert_to_markdown(c.html), c.markdown) << c.html;
}

}  // namespace
}  // namespace zanth_tessel::html
