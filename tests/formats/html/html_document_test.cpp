/*
 * Checks how HTML text becomes a node tree, what walks and XPath searches select from it, and
 * which inputs are refused. Two tests parse the snippets of one shared golden file: one compares
 * trees, serialisations and selector results with recorded answers, the other compares hand-coded
 * walks with the equivalent XPath. The remaining tests mostly build small or oversized pages in
 * place, because their subject is a limit or a parser quirk. Refusals are expected as ValueError,
 * with the message naming the page or byte offset where that matters.
 */
#include "formats/html/html_document.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "formats/html/remove_tags.hpp"
#include "formats/html/selectors.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::html {
namespace {

// Parsed on first use and kept for the whole run. The ordered JSON type compares object members in
// sequence, so objects built by the tests must list their keys in the fixture's order.
const nlohmann::ordered_json& golden() {
    static const nlohmann::ordered_json g = [] {
        std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/html/golden.json");
        return nlohmann::ordered_json::parse(in);
    }();
    return g;
}

// Turns a subtree into JSON for one comparison against the golden tree. A node without a name ends
// the recursion and is recorded by its serialised text; an element records its name, its
// attributes as pairs in order, and its children in order. Moving a key in the returned object
// would break the comparison even with equal content.
nlohmann::ordered_json walk(const Node& node) {
    auto name = node.name();
    if (!name) return {{"text", node.outer_html()}};
    nlohmann::ordered_json attrib = nlohmann::ordered_json::array();
    for (const auto& [k, v] : node.attributes()) attrib.push_back({k, v});
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const Node& child : node.children()) children.push_back(walk(child));
    return {{"name", *name}, {"attrib", attrib}, {"children", children}};
}

// Every snippet: tree shape, serialisation of every element and the fixed selectors agree with
// the reference selector library over the same parser.
TEST(HtmlDocument, MatchesReferenceOnMalformedSnippets) {
    for (const auto& [name, c] : golden()["snippets"].items()) {
        SCOPED_TRACE(name);
        HtmlDocument doc = HtmlDocument::parse(c["html"].get<std::string>(), "result");
        Node root = doc.root();
        EXPECT_EQ(walk(root), c["tree"]);

        nlohmann::ordered_json got = nlohmann::ordered_json::array();
        for (const Node& e : root.xpath("//*")) got.push_back(e.outer_html());
        EXPECT_EQ(got, c["get"]);

        nlohmann::ordered_json titles = nlohmann::ordered_json::array();
        for (const Node& t : root.xpath(selectors::kTitleText)) titles.push_back(t.text());
        EXPECT_EQ(titles, c["title_text"]);

        nlohmann::ordered_json metas = nlohmann::ordered_json::array();
        for (const Node& m : root.xpath(selectors::kHeadMeta)) {
            nlohmann::ordered_json a = nlohmann::ordered_json::array();
            for (const auto& [k, v] : m.attributes()) a.push_back({k, v});
            metas.push_back(a);
        }
        EXPECT_EQ(metas, c["head_meta"]);

        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const Node& t : root.xpath("descendant-or-self::table")) {
            nlohmann::ordered_json r = nlohmann::ordered_json::array();
            // Only element names are recorded, one list for each table, so a table without rows
            // still contributes an empty list. The name is dereferenced unchecked, which requires
            // kTableRows to select elements and not text.
            for (const Node& row : t.xpath(selectors::kTableRows)) r.push_back(*row.name());
            rows.push_back(r);
        }
        EXPECT_EQ(rows, c["rows"]);

        nlohmann::ordered_json cells = nlohmann::ordered_json::array();
        for (const Node& row : root.xpath("descendant-or-self::tr")) {
            nlohmann::ordered_json r = nlohmann::ordered_json::array();
            for (const Node& cell : row.xpath(selectors::kRowCells)) {
                nlohmann::ordered_json pieces = nlohmann::ordered_json::array();
                // Tags are removed from each child separately, so the comparison also sees where
                // one child of a cell ends and the next begins.
                for (const Node& child : cell.xpath(selectors::kCellChildren)) pieces.push_back(remove_tags(child.outer_html()));
                r.push_back(pieces);
            }
            cells.push_back(r);
        }
        EXPECT_EQ(cells, c["cells"]);
    }
}

// The tree walks that stand in for XPath searches select what the searches select, in their order.
TEST(HtmlDocument, TreeWalksMatchTheirXPath) {
    std::vector<std::string> pages;
    for (const auto& [name, c] : golden()["snippets"].items()) pages.push_back(c["html"].get<std::string>());
    // The body-x element catches a walk that matches names by prefix, since a search for "body"
    // must not select it. The nested divs put matches at several depths.
    pages.push_back("<html><body><div><p>a</p><body-x></body-x><b>b<i>c</i></b></div><p>d<br>e</p>"
                    "<div><div><div><p>deep</p></div></div></div>tail</body></html>");
    // Links and areas are interleaved, so the two-name walk has to return them in document order,
    // as the XPath union does, and not all of one name before the other.
    pages.push_back("<p><a href=1>x</a><map><area href=2><a><area></a></map><b><a href=3>y<a href=4></a></a></b></p>");
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        HtmlDocument doc = HtmlDocument::parse(page, "result");
        // Every element serves as a starting point, which also shows that a walk begun deep in the
        // tree stays inside its own subtree.
        for (const Node& node : doc.root().xpath("descendant-or-self::*")) {
            for (const char* name : {"body", "p", "div", "meta", "title"}) {
                const std::string path = std::string("descendant-or-self::") + name;
                EXPECT_EQ(node.self_and_descendants_named(name), node.xpath(path.c_str())) << name;
            }
            EXPECT_EQ(node.self_and_descendants_named({"a", "area"}),
                      node.xpath("descendant-or-self::a | descendant-or-self::area"));
            NodeList siblings;
            // The sibling chain ends with an empty node, which is the loop's stop condition.
            for (Node child = node.first_child(); !child.empty(); child = child.next_sibling()) siblings.push_back(child);
            EXPECT_EQ(siblings, node.children());
        }
    }
}

TEST(HtmlDocument, RemoveTagsMatchesReference) {
    for (const auto& c : golden()["remove_tags"]) EXPECT_EQ(remove_tags(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
}

TEST(HtmlDocument, AttributesKeepAbsentApartFromEmpty) {
    HtmlDocument doc = HtmlDocument::parse("<html><body><img alt src=x></body></html>");
    Node img = doc.root().xpath("//img").at(0);
    // An attribute written without a value is present and reads as an empty string; one that was
    // not written reads as nullopt. Callers can tell the two apart.
    EXPECT_EQ(img.attribute("alt"), std::optional<std::string>(""));
    EXPECT_EQ(img.attribute("src"), std::optional<std::string>("x"));
    EXPECT_EQ(img.attribute("title"), std::nullopt);
    EXPECT_TRUE(img.has_attribute("alt"));
    EXPECT_FALSE(img.has_attribute("title"));
    EXPECT_EQ(doc.url(), "");
    EXPECT_TRUE(first_attribute({}, "src") == std::nullopt);
}

TEST(HtmlDocument, RefusesBadInput) {
    // Returns the refusal's text, or "no error" when the page parses. Only ValueError is caught,
    // so an exception outside that type fails the test.
    auto message = [](const std::string& text) {
        try {
            HtmlDocument::parse(text, "", "/pages/deep.html");
        } catch (const ValueError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Offsets count bytes from zero: "<html>" takes 0 to 5 and "ok" takes 6 and 7, which puts the
    // bad byte at 8.
    EXPECT_EQ(message("<html>ok\xff</html>"), "HTML source is not valid UTF-8: invalid byte at offset 8");
    // A three-byte sequence cut short is reported at its first byte, offset 3, and not at the byte
    // where it breaks off.
    EXPECT_NE(message("<p>\xe2\x82</p>").find("offset 3"), std::string::npos);

    std::string many = "<html><body><p";
    // Each value is a quoted ">", which must not end the tag. A counter that stopped there would
    // see one attribute and miss the 1001.
    for (int i = 0; i < 1001; ++i) many += " a" + std::to_string(i) + "='>'";
    many += ">x</p></body></html>";
    EXPECT_NE(message(many).find("more than 1000 attributes"), std::string::npos);
    std::string enough = "<html><body><p";
    // Exactly 1000 attributes are accepted, so the limit is inclusive.
    for (int i = 0; i < 1000; ++i) enough += " a" + std::to_string(i);
    enough += ">x</p></body></html>";
    EXPECT_EQ(message(enough), "no error");

    // One byte over the limit of 10,000,000.
    std::string huge = "<html><body><p>" + std::string(10'000'001, 'a') + "</p></body></html>";
    EXPECT_EQ(message(huge), "HTML page /pages/deep.html holds a text node over 10000000 bytes, the parser's limit");
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<div>";
    EXPECT_EQ(message("<html><body>" + deep + "x</body></html>"),
              "HTML page /pages/deep.html nests elements deeper than 256 levels, the parser's limit");
    EXPECT_THROW(HtmlDocument::parse("<html><body>" + deep + "x</body></html>"), NestingTooDeepError);
    // Past the text bound, only a <pre> keeps the page, and the nesting bound still holds.
    EXPECT_EQ(message("<html><body><pre>" + std::string(10'000'001, 'a') + "</pre></body></html>"), "no error");
    EXPECT_EQ(message("<html><body>" + deep + "<pre>" + std::string(10'000'001, 'a') + "</pre></body></html>"),
              "HTML page /pages/deep.html nests elements deeper than 256 levels, the parser's limit");
    std::string within;
    // With html and body these 250 divs reach 252 levels, under the limit of 256, while the 300
    // above exceed it.
    for (int i = 0; i < 250; ++i) within += "<div>";
    EXPECT_EQ(message("<html><body>" + within + "x</body></html>"), "no error");
}

// A malformed expression is the caller's ValueError, and libxml2 prints nothing of its own.
TEST(HtmlDocument, BadXPathIsAValueErrorAndQuiet) {
    HtmlDocument doc = HtmlDocument::parse("<html><body><p>x</p></body></html>", "");
    // Capturing has to start before the failing searches, or output printed by them would be
    // missed.
    testing::internal::CaptureStderr();
    EXPECT_THROW(doc.root().xpath("//p[@"), ValueError);
    EXPECT_THROW(doc.root().xpath_string("count(("), ValueError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Attributes are counted only in tags the parser reads: never in the raw text of a script or a
// style, and again after it ends.
TEST(HtmlDocument, CountsAttributesOnlyInTags) {
    // The "<b" inside the string looks like a tag opening, and the 1500 numbers after it would
    // pass for more than 1000 attributes if raw text were counted.
    std::string array = "var d=[\"a<b\"";
    for (int i = 0; i < 1500; ++i) array += ", " + std::to_string(i);
    array += "];";
    for (const char* open : {"<script>", "<SCRIPT type='text/javascript'>", "<style>"}) {
        // The closing tag's case differs from the opening one's for scripts, so the end of raw
        // text must be found without regard to case.
        std::string close = std::string(open).find("style") != std::string::npos ? "</style>" : "</Script>";
        auto doc = HtmlDocument::parse(std::string("<html><body>") + open + array + close + "<p>after</p></body></html>");
        EXPECT_EQ(doc.root().xpath_string("string(//p)"), "after") << open;
    }
    std::string many = "<p";
    for (int i = 0; i < 1001; ++i) many += " a" + std::to_string(i);
    EXPECT_THROW(HtmlDocument::parse("<html><body><script>x</script>" + many + ">y</p></body></html>"), ValueError);
    // A self-closed script holds no raw text: the tag after it is read.
    EXPECT_THROW(HtmlDocument::parse("<html><body><script/>" + many + ">y</p></body></html>"), ValueError);
}

// The void elements this libxml2 keeps open are closed where they start.
TEST(HtmlDocument, VoidElementsHoldNothing) {
    struct Case {
        std::string body;
        std::string tree;  // the body's children as "name:text" pairs
    };
    // Lists the body's child elements with the text of their whole subtree. An element left open
    // shows up by swallowing what follows: "<embed src=a.swf/><p>x</p>" would give "embed:x "
    // instead of "embed: p:x ".
    auto children = [](const std::string& body) {
        auto doc = HtmlDocument::parse("<html><body>" + body + "</body></html>");
        std::string out;
        for (const Node& node : doc.root().xpath("//body/*"))
            out += *node.name() + ":" + node.text() + " ";
        return out;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"<p>Before <embed src='m.swf'> after</p><div><embed src=a.svg><h2>T</h2></div>", "p:Before  after div:T "},
             {"<video><source src=a.mp4 type=video/mp4>text</video><p>x</p>", "video:text p:x "},
             {"<p>a<wbr>b<WBR>c</p><audio><track src=t.vtt>t</audio>", "p:abc audio:t "},
             {"<embed src=a.swf/><p>x</p>", "embed: p:x "},
             {"<embed src=a.swf></embed><p>x</p>", "embed: p:x "},
             {"<p title='<embed>'>x</p><!-- <embed> --><p>y</p>", "p:x p:y "},
         })
        EXPECT_EQ(children(c.body), c.tree) << c.body;
    auto doc = HtmlDocument::parse("<html><body><p>a<embed src=x>b</p></body></html>");
    // The paragraph's text is "ab" whether or not "b" landed inside the embed, so the embed's own
    // children are checked directly.
    EXPECT_TRUE(doc.root().xpath("//embed")[0].children().empty());
}

TEST(HtmlDocument, HostileInputsFinishQuickly) {
    std::string stack;
    // Each round opens a div that is never closed and adds an end tag matching no open element, so
    // the stack of open elements keeps growing while stray end tags are looked up in it.
    for (int i = 0; i < 50'000; ++i) stack += "<div></span>";
    auto start = std::chrono::steady_clock::now();
    try {
        HtmlDocument::parse("<html><body>" + stack + "</body></html>");
    } catch (const ValueError&) {
    }
    // A bound only a parse that never ends meets: the parse takes seconds alone, and minutes on a
    // quarter of a busy core under the sanitizer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(15));
}

}  // namespace
}  // namespace zanth_tessel::html
