/*
 * Exercises the nested HTML loader end to end: pages are built as strings, loaded, and the
 * resulting node list is compared with JSON literals. Two helpers divide the work, one wrapping
 * body fragments in a full page and one turning a load failure into its message text. Because
 * metadata sits on the first node, most comparisons strip it first and check it separately. The
 * last test covers the dictionary helpers on their own, without loading a page.
 */
#include "zanth_tessel/loader/html/nested/html_nested_loader.hpp"

#include <gtest/gtest.h>

#include "platform/zanth_core/logger_manager.hpp"

#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"
#include "zanth_tessel/loader/html/nested/dictionary_utils.hpp"

namespace zanth_tessel::loader {
namespace {

// The fixed head supplies the title "T" that the metadata checks expect. The source info is null,
// so unless kwargs carry element_metadata the source is reported as "result".
Value load(const std::string& body, const Kwargs& kwargs = {}) {
    return HTMLNestedLoader().load("<html><head><title>T</title></head><body>" + body + "</body></html>", nullptr, kwargs);
}

// Takes a whole page, unlike load, so callers control the body tag and byte offsets. Only
// HtmlLoadException becomes text; another exception type escapes and fails the test. "no error"
// matches no expected prefix, so an unexpected success shows up as a mismatch.
std::string nested_failure(const std::string& html, const Kwargs& kwargs = {}) {
    try {
        HTMLNestedLoader().load(html, nullptr, kwargs);
    } catch (const HtmlLoadException& e) {
        return e.what();
    }
    return "no error";
}

// Works on its own copy and erases at the top level only, so metadata on a deeper node would still
// break a comparison.
Value without_metadata(Value nodes) {
    for (Value& n : nodes) n.erase("metadata");
    return nodes;
}

TEST(HTMLNestedLoader, TreeWithHeadMetadataOnFirstNode) {
    Value nodes = load("<p>Hi</p>");
    ASSERT_EQ(nodes.size(), 1u);
    const Value& meta = nodes[0]["metadata"];
    EXPECT_EQ(meta["source"], "result");
    EXPECT_EQ(meta["source_type"], "html");
    EXPECT_EQ(meta["title"], "T");
    // Key order is part of the result: tag comes first and metadata last.
    EXPECT_EQ(nodes[0].begin().key(), "tag");
    EXPECT_EQ((--nodes[0].end()).key(), "metadata");

    // Script and style vanish, and the newline between the div and the paragraph yields no text
    // node.
    Value tree = without_metadata(load(
        "<div class=\"container\"><h1>Welcome to My Website</h1><div>Hello World</div></div>\n"
        "<p>This is another paragraph.</p><script>x()</script><style>p{}</style>"));
    EXPECT_EQ(tree, Value::parse(R"([
      {"tag":"div","class":"container","content":[
        {"tag":"h1","class":null,"content":[{"tag":"text","content":"Welcome to My Website"}]},
        {"tag":"div","class":null,"content":[{"tag":"text","content":"Hello World"}]}]},
      {"tag":"p","class":null,"content":[{"tag":"text","content":"This is another paragraph."}]}])"));

    // Text is trimmed, and the HTML comment splits "c" and "d" into separate nodes. A missing
    // class becomes null while an empty one stays "", and href appears only if the attribute
    // exists. The empty span survives with empty content.
    Value inline_text = without_metadata(load("lead <p>a <b>bold</b> c<!-- x -->d</p><a>x</a><a href=''>y</a><span class=''></span>"));
    EXPECT_EQ(inline_text, Value::parse(R"([
      {"tag":"text","content":"lead"},
      {"tag":"p","class":null,"content":[{"tag":"text","content":"a"},
        {"tag":"b","class":null,"content":[{"tag":"text","content":"bold"}]},
        {"tag":"text","content":"c"},{"tag":"text","content":"d"}]},
      {"tag":"a","class":null,"content":[{"tag":"text","content":"x"}]},
      {"tag":"a","href":"","class":null,"content":[{"tag":"text","content":"y"}]},
      {"tag":"span","class":"","content":[]}])"));

    // A heading's permalink is no part of the heading: kept, it became a heading of its own.
    Value headings = without_metadata(load("<h1>BGP<a class='headerlink' href='#bgp'>\u00b6</a></h1>"
                                           "<h2><a href='#x'>#</a> Use <a href='#y'>it</a></h2><p><a href='#p'>\u00b6</a></p>"));
    // The "#" link goes although it has no class, yet the ordinary link in the same heading stays.
    // Outside a heading the permalink sign is kept as a normal link.
    EXPECT_EQ(headings, Value::parse(R"([
      {"tag":"h1","class":null,"content":[{"tag":"text","content":"BGP"}]},
      {"tag":"h2","class":null,"content":[{"tag":"text","content":"Use"},
        {"tag":"a","href":"#y","class":null,"content":[{"tag":"text","content":"it"}]}]},
      {"tag":"p","class":null,"content":[{"tag":"a","href":"#p","class":null,"content":[{"tag":"text","content":"\u00b6"}]}]}])"));
}

TEST(HTMLNestedLoader, CodeIsOneNodeWithItsLines) {
    // Highlighting spans must not split code into child nodes. In pre, the newline after the
    // opening tag and the one at the end go, indentation stays, and br becomes a line break. The
    // pre holding only whitespace produces no node.
    Value tree = without_metadata(load(
        "<div><pre class='py'>\n<span>def</span> <span>f</span>():\n    <span># note</span><br>"
        "    <span>pass</span>\n</pre></div><p>Use <code><span>f</span> <span>()</span></code>.</p><pre>\n \n</pre>"));
    EXPECT_EQ(tree, Value::parse(R"json([
      {"tag":"div","class":null,"content":[
        {"tag":"pre","content":"def f():\n    # note\n    pass","class":"py"}]},
      {"tag":"p","class":null,"content":[{"tag":"text","content":"Use"},
        {"tag":"code","content":"f ()","class":null},{"tag":"text","content":"."}]}])json"));
}

TEST(HTMLNestedLoader, LeafNodes) {
    // An img without a non-empty src is dropped, whereas embed keeps an empty one. A video's own
    // src wins even when empty; otherwise the first child counts, and only if it has a type, so
    // late.mp4 is not reached. For input, a non-empty placeholder beats value and keeps its
    // spaces. Of the last two inputs just one leaves a node. The svg is serialized again with
    // whitespace runs collapsed.
    Value leaves = without_metadata(load(
        "<img alt='' src='a.png'><img src='b.png'><img alt='x'><img src=''>"
        "<iframe></iframe><embed src=''></embed>"
        "<video src='own.mp4'><source src='s.mp4' type='video/mp4'></video>"
        "<video><source src='s.webm' type='video/webm'><source src='t'></video>"
        "<video><source src='no-type.mp4'><source src='late.mp4' type='video/mp4'></video>"
        "<audio><track src='t.vtt' type='text/vtt'></audio><video src=''><source src='x' type='y'></video>"
        "<input placeholder=' Find ' value='v'><input placeholder='' value='val'><input><input value=''>"
        "<br class='c'><svg class='s'>\n  <rect width='1'/>\n</svg><source src='loose'>"));
    EXPECT_EQ(leaves, Value::parse(R"([
      {"tag":"img","alt":"","src":"a.png","class":null},
      {"tag":"img","src":"b.png","class":null},
      {"tag":"iframe","class":null},
      {"tag":"embed","src":"","class":null},
      {"tag":"video","src":"own.mp4","class":null},
      {"tag":"video","src":"s.webm","class":null},
      {"tag":"video","class":null},
      {"tag":"audio","src":"t.vtt","class":null},
      {"tag":"video","src":"","class":null},
      {"tag":"input","content":[{"tag":"text","content":" Find "}],"class":null},
      {"tag":"input","content":[{"tag":"text","content":"val"}],"class":null},
      {"tag":"input","content":[{"tag":"text","content":""}],"class":null},
      {"tag":"br","content":"\n","class":"c"},
      {"tag":"svg","content":"<svg class=\"s\"> <rect width=\"1\"></rect> </svg>","class":"s"},
      {"tag":"source","class":null,"content":[]}])"));

    // The cell text sits in a grid of rows under the first content entry, while the class stays on
    // the table node itself.
    Value table = without_metadata(load("<table class='t'><tr><td>a</td></tr></table>"));
    EXPECT_EQ(table[0]["tag"], "table");
    EXPECT_EQ(table[0]["content"][0]["table_content"], Value::parse(R"([["a"]])"));
    EXPECT_EQ(table[0]["class"], "t");
}

// Removes elements by the class "drop" and, with its empty tag list, none by tag name.
struct NoTables : RemovedComponents {
    std::vector<std::string> get_full_class() const override { return {"drop"}; }
    std::vector<std::string> get_html_tags() const override { return {}; }
};

TEST(HTMLNestedLoader, OptionsAndFailures) {
    // Supplied metadata replaces the default source and keeps its extra key, while the title is
    // still added from the page head.
    Kwargs with_meta{{"element_metadata", Value{{"source", "https://x.org/"}, {"source_type", "html"}, {"loaded_datetime", "t"}, {"extra", 1}}}};
    Value nodes = load("<p>x</p>", with_meta);
    EXPECT_EQ(nodes[0]["metadata"]["source"], "https://x.org/");
    EXPECT_EQ(nodes[0]["metadata"]["extra"], 1);
    EXPECT_EQ(nodes[0]["metadata"]["title"], "T");

    Kwargs policy;
    policy.set_object("removed_components", std::shared_ptr<const RemovedComponents>(std::make_shared<NoTables>()));
    // The table goes because of its class, not its tag. The script stays, since the policy's tag
    // list replaces the default one.
    EXPECT_EQ(without_metadata(load("<table class='drop'><tr><td>a</td></tr></table><script>kept</script>", policy)),
              Value::parse(R"([{"tag":"script","class":null,"content":[{"tag":"text","content":"kept"}]}])"));

    const std::string prefix = "Failed to get info from response: ";
    // A page that leaves no nodes is an error, not an empty list.
    for (const char* body : {"", "  \n ", "<script>x</script><style></style>"})
        EXPECT_EQ(nested_failure(std::string("<html><body>") + body + "</body></html>").rfind(prefix, 0), 0u) << body;
    // Here the removed element is the body itself, so its paragraph goes with it.
    EXPECT_EQ(nested_failure("<html><body class='drop'><p>x</p></body></html>", policy).rfind(prefix, 0), 0u);
    EXPECT_EQ(nested_failure("<html><body><p>x</p></body></html>", Kwargs{{"element_metadata", Value{{"source", "s"}}}}),
              prefix + "Failed to get metadata from response: element_metadata should contain source_type, source, "
                       "and loaded_datetime");
    // The offset counts bytes from zero: "<html><body><p>" takes 6 + 6 + 3 = 15, so the bad byte
    // is at 15.
    EXPECT_EQ(nested_failure("<html><body><p>\xff</p></body></html>"),
              prefix + "HTML source is not valid UTF-8: invalid byte at offset 15");
    // Deeper than the walk follows: the walk's failure, naming the page and the limit.
    std::string deep = "<html><body>";
    // The 300 divs exceed the limit of 256 and are left unclosed.
    for (int i = 0; i < 300; ++i) deep += "<div>";
    EXPECT_EQ(nested_failure(deep + "x</body></html>",
                             Kwargs{{"element_metadata", Value{{"source", "/pages/deep.html"}, {"source_type", "html"},
                                                               {"loaded_datetime", "t"}}}}),
              prefix + "Failed to get element content: HTML page /pages/deep.html nests elements deeper than 256 "
                       "levels, the parser's limit");
    // Calls the loader directly because the input must lack the html wrapper and the error is a
    // ValueError, whose message has no prefix.
    try {
        HTMLNestedLoader().load("<div>no html</div>");
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "The provided source does not appear to be HTML.");
    }

    // A table too large to build is left out alone; a page with nothing else fails with its error.
    std::string big = "<table>";
    // Each row spans 1000 cells × 1000 columns, so five rows would need 5,000,000 grid slots from
    // a fairly small source.
    for (int r = 0; r < 5; ++r) {
        big += "<tr>";
        for (int c = 0; c < 1000; ++c) big += "<td colspan=1000>x</td>";
        big += "</tr>";
    }
    big += "</table>";
    std::string message = nested_failure("<html><body><div>" + big + "</div></body></html>");
    EXPECT_EQ(message.rfind(prefix + "HTML table of 5 rows", 0), 0u) << message;
    // The capture has to exist before the load that logs the warning.
    zanth_core::LogCapture logs;
    Value kept = without_metadata(load("<p>before</p><div>" + big + "</div><p>after</p>"));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Leaving out table 1 of result: HTML table of 5 rows"));
    EXPECT_NE(kept.dump().find("before"), std::string::npos);
    EXPECT_NE(kept.dump().find("after"), std::string::npos);
    // The quotes make this match the tag value rather than the bare word.
    EXPECT_EQ(kept.dump().find("\"table\""), std::string::npos);
}

TEST(DictionaryUtils, Operations) {
    Value d = {{"a", 1}, {"b", 2}};
    // A null value is skipped, leaving "a" at 1, but an empty string is a real value and is
    // stored.
    DictionaryUtils::add_or_skip_value(d, "a", nullptr);
    DictionaryUtils::add_or_skip_value(d, "c", "");
    EXPECT_EQ(d, Value::parse(R"({"a":1,"b":2,"c":""})"));
    // Moving "a" turns the order a, b, c into b, c, a. The unknown key "zz" changes nothing.
    DictionaryUtils::put_key_to_bottom(d, "a");
    DictionaryUtils::put_key_to_bottom(d, "zz");
    EXPECT_EQ(d.begin().key(), "b");
    EXPECT_EQ((--d.end()).key(), "a");
    Value l = {{"k", nullptr}};
    // Appending to null starts a list, which the second call extends. A value that is neither,
    // such as the number under "a", throws.
    DictionaryUtils::append_value(l, "k", 1);
    DictionaryUtils::append_value(l, "k", 2);
    EXPECT_EQ(l["k"], Value::array({1, 2}));
    EXPECT_THROW(DictionaryUtils::append_value(d, "a", 3), TypeError);
}

}  // namespace
}  // namespace zanth_tessel::loader
