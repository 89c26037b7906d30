#include "formats/html/markdown.hpp"

#include <gtest/gtest.h>

namespace zanth_tessel::html {
namespace {

TEST(Markdown, BlocksInlineAndEscaping) {
    struct Case {
        const char* html;
        const char* markdown;
    };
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
    };
    for (const auto& c : cases) EXPECT_EQ(convert_to_markdown(c.html), c.markdown) << c.html;
}

}  // namespace
}  // namespace zanth_tessel::html
