/*
 * Checks the helpers that turn a parsed page into metadata, a title and resolved links, the rules
 * that drop elements, and the string operations used on text. Head metadata is extracted first and
 * the title element is then built from that result, so the title tests chain the two calls. The
 * removal tests hold the static check and the rules object built from the same policy to equal
 * answers for each node, then run a whole load to see how often the policy's getters are called.
 */
#include "zanth_tessel/loader/html/utils/html_utils.hpp"

#include <gtest/gtest.h>

#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"
#include "zanth_tessel/loader/html/utils/removal_rules.hpp"
#include "zanth_tessel/loader/html/utils/removed_components.hpp"
#include "zanth_tessel/loader/html/utils/string_utils.hpp"

namespace zanth_tessel::loader {
namespace {

// An opening "<html" in any letter case is enough, wherever it stands and whatever follows it:
// "<htmlx>" passes, and so does text that comes after a closing tag. A closing tag alone, a
// cut-off "<htm" or bare elements do not count.
TEST(HtmlUtils, IsHtmlContent) {
    struct Case {
        const char* text;
        bool html;
    };
    for (const Case& c : std::initializer_list<Case>{{"<!DOCTYPE html><HTML><BODY>x</BODY></HTML>", true},
                                                     {"</html> then <html", true},
                                                     {"<htmlx></html>", true},
                                                     {"<html><body>cut", true},
                                                     {"<HtMl lang=en><p>no closing tag", true},
                                                     {"<htm", false},
                                                     {"</html>", false},
                                                     {"", false},
                                                     {"<div>x</div>", false}})
        EXPECT_EQ(html_utils::is_html_content(c.text), c.html) << c.text;
}

TEST(HtmlUtils, HeadMetadataFromMetasAndDefaults) {
    // A meta gives at most one entry here. Its charset is taken before its name, so "n" never
    // appears, and its property before its name, so "q" does not. The last of two equal keys wins,
    // which leaves charset as "x" and dup as "2". A meta with a name but no content, like
    // "lonely", adds nothing.
    auto doc = html::HtmlDocument::parse(
        "<html><head><meta charset='utf-8'><meta property='og:title' content='A'>"
        "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'><meta name='lonely'>"
        "<meta charset='x' name='n' content='c'><meta property='p' name='q' content='v'>"
        "<meta name='dup' content='1'><meta name='dup' content='2'><meta name='source' content='meta-src'>"
        "<title>  Shop </title></head><body></body></html>",
        "result");
    // With null metadata the defaults are filled in from the document, whose source is the name
    // passed to parse.
    Value head = html_utils::extract_html_head(doc, nullptr).to_dict();
    EXPECT_EQ(head["charset"], "x");
    EXPECT_EQ(head["og:title"], "A");
    EXPECT_EQ(head["Content-Type"], "text/html; charset=utf-8");
    EXPECT_FALSE(head.contains("lonely"));
    EXPECT_FALSE(head.contains("n"));
    EXPECT_EQ(head["p"], "v");
    EXPECT_FALSE(head.contains("q"));
    EXPECT_EQ(head["dup"], "2");
    EXPECT_EQ(head["source"], "result");  // the default replaces a meta named source
    EXPECT_EQ(head["source_type"], "html");
    EXPECT_EQ(head["title"], "Shop");

    // Given metadata must hold source, source_type and loaded_datetime. The date survives because
    // no meta on the page carries that key, while the page's own <title> replaces "old".
    Value given = {{"source", "https://x.org/p"}, {"source_type", "html"}, {"loaded_datetime", "t"}, {"title", "old"}};
    Value merged = html_utils::extract_html_head(doc, given).to_dict();
    EXPECT_EQ(merged["source"], "meta-src");  // a page meta wins over the given metadata
    EXPECT_EQ(merged["loaded_datetime"], "t");
    EXPECT_EQ(merged["title"], "Shop");
    // An empty object is treated like null, not as metadata with its keys missing: the defaults
    // apply and replace "meta-src" again.
    EXPECT_EQ(html_utils::extract_html_head(doc, Value::object()).to_dict()["source"], "result");
}

TEST(HtmlUtils, HeadMetadataFailuresAreWrapped) {
    auto doc = html::HtmlDocument::parse("<html><body></body></html>", "result");
    try {
        // loaded_datetime is left out, which is enough to fail even though the other two keys are
        // there.
        html_utils::extract_html_head(doc, Value{{"source", "s"}, {"source_type", "html"}});
        FAIL();
    } catch (const HtmlLoadException& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to get metadata from response: element_metadata should contain source_type, source, and "
                     "loaded_datetime");
        // The underlying error stays reachable as the cause; its text is appended to the wrapper's
        // own prefix in what().
        EXPECT_TRUE(e.cause());
    }
    // A required key of the wrong type fails like a missing one: here source is a number.
    EXPECT_THROW(html_utils::extract_html_head(doc, Value{{"source", 1}, {"source_type", "html"}, {"loaded_datetime", "t"}}),
                 HtmlLoadException);
}

TEST(HtmlUtils, TitleTagAndSvgTitle) {
    // The head's title is empty and the text comes from the one inside the svg, so an empty first
    // title does not settle the result.
    auto doc = html::HtmlDocument::parse("<html><head><title></title></head><body><svg><title>Word</title></svg></body></html>",
                                         "result");
    auto head = html_utils::extract_html_head(doc, nullptr);
    EXPECT_EQ(head.get("title"), "Word");
    auto title = html_utils::extract_html_title_tag(head);
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(title[0].structure, "title");
    EXPECT_EQ(title[0].metadata.get("html_tags"), Value::array({"title"}));
    // The tag list belongs to the title element's own metadata; the head metadata passed in must
    // come out unchanged, since callers go on using it.
    EXPECT_FALSE(head.contains("html_tags"));

    // A page without a title yields no element, whereas a title of white space only, below, yields
    // one element with empty text.
    auto untitled = html::HtmlDocument::parse("<html><body>x</body></html>", "result");
    EXPECT_TRUE(html_utils::extract_html_title_tag(html_utils::extract_html_head(untitled, nullptr)).empty());
    auto blank = html::HtmlDocument::parse("<html><title>   </title></html>", "result");
    EXPECT_EQ(html_utils::extract_html_title_tag(html_utils::extract_html_head(blank, nullptr)).at(0).text, "");
}

// The base ends in "news_id" without a slash, so a relative path replaces that last segment:
// "image.png" lands in /articles/news/, and "../image.png" one level higher.
TEST(HtmlUtils, ResolveRelativeUrl) {
    const std::string base = "https://example.com/articles/news/news_id";
    struct Case {
        std::string url, base, expected;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"image.png", base, "https://example.com/articles/news/image.png"},
             {"folder/image.png", base, "https://example.com/articles/news/folder/image.png"},
             {"../image.png", base, "https://example.com/articles/image.png"},
             {"/image.png", base, "https://example.com/image.png"},
             {"#top", base, base + "#top"},
             {"?q=1", base, "https://example.com/articles/news/news_id?q=1"},
             {"", base, base},
             {"//cdn.org/x.png", base, "//cdn.org/x.png"},
             {"data:image/png;base64,AA", base, "data:image/png;base64,AA"},
             {"http://other.org/a", base, "http://other.org/a"},
             {"a.png", "result", "a.png"},
             {"a.png", "", "a.png"},
             {"a.png", "/var/page.html", "a.png"},
             {"http://[x", base, "http://[x"},
             {"a.png", "http://[x/", "a.png"},
         })
        EXPECT_EQ(html_utils::resolve_relative_url(c.url, c.base), c.expected) << c.url << " @ " << c.base;
}

// A policy whose two class lists are set by the test. The tag list is not overridden, so it stays
// that of the base.
struct AdRules : RemovedComponents {
    std::vector<std::string> partial, full;
    std::vector<std::string> get_partial_class() const override { return partial; }
    std::vector<std::string> get_full_class() const override { return full; }
};

TEST(RemovedComponents, TagAndClassRules) {
    RemovedComponents defaults;
    EXPECT_TRUE(RemovedComponents::is_removed_component("script", "x", &defaults));
    EXPECT_TRUE(RemovedComponents::is_removed_component("style", std::nullopt, &defaults));
    // Tag names are compared in exact case. A null policy, on the next line, removes nothing, not
    // even a script.
    EXPECT_FALSE(RemovedComponents::is_removed_component("SCRIPT", std::nullopt, &defaults));
    EXPECT_FALSE(RemovedComponents::is_removed_component("script", std::nullopt, nullptr));

    AdRules partial;
    // Partial entries are matched against whole words of the class attribute: "ad banner" holds
    // the word "ad", but "navbar" is not the word "nav". The check needs no tag name, as the last
    // case shows.
    partial.partial = {"ad", "nav"};
    EXPECT_TRUE(RemovedComponents::is_removed_component("div", "ad banner", &partial));
    EXPECT_FALSE(RemovedComponents::is_removed_component("div", "navbar", &partial));
    EXPECT_FALSE(RemovedComponents::is_removed_component("div", "", &partial));
    EXPECT_TRUE(RemovedComponents::is_removed_component(std::nullopt, "x ad", &partial));

    AdRules full;
    // Full entries are compared with the entire attribute, spaces included, so " ad" differs from
    // "ad". The empty entry matches an attribute that is present but empty.
    full.full = {"ad", "ad banner", ""};
    EXPECT_TRUE(RemovedComponents::is_removed_component("div", "ad banner", &full));
    EXPECT_FALSE(RemovedComponents::is_removed_component("div", " ad", &full));
    EXPECT_TRUE(RemovedComponents::is_removed_component("div", "", &full));
    // The text is split at white space before comparing, so an entry that itself contains a space
    // can never match, and blank text has no word for even an empty entry to equal.
    EXPECT_FALSE(RemovedComponents::check_list_in_substring("a b", {"a b"}));
    EXPECT_FALSE(RemovedComponents::check_list_in_substring("   ", {""}));
}

// The rules read once give the policy's own answer for every element of a page, and a load asks
// a host's getters once, however many elements the page holds.
TEST(RemovalRules, AgreeWithThePolicyAndReadItOnce) {
    auto doc = html::HtmlDocument::parse(
        "<html><body><script>x</script><div class='ad banner'>a</div><div class=''>b</div><p class=' ad'>c</p>"
        "<span class='navbar'>d</span><style>p{}</style><section>e</section>text</body></html>");
    RemovedComponents defaults;
    AdRules partial, full;
    partial.partial = {"ad", "nav"};
    full.full = {"ad banner", ""};
    // The casts give the braced list a single element type, which the range loop needs to deduce
    // it; the derived pointers and nullptr would not agree otherwise.
    for (const RemovedComponents* policy : {static_cast<const RemovedComponents*>(&defaults),
                                            static_cast<const RemovedComponents*>(&partial),
                                            static_cast<const RemovedComponents*>(&full),
                                            static_cast<const RemovedComponents*>(nullptr)}) {
        const RemovalRules rules(policy);
        html::NodeList nodes = doc.root().xpath("//body//node()");
        // Seven elements with one text node each, plus the bare text at the end: 7 * 2 + 1 = 15.
        // Text nodes are included, so both checks must also agree on nodes that have no class.
        ASSERT_EQ(nodes.size(), 15u);
        for (const html::Node& node : nodes)
            EXPECT_EQ(rules.removes(node), RemovedComponents::is_removed_component(node.name(), node.attribute("class"), policy))
                << node.outer_html();
    }

    // Counts getter calls. The counter is mutable because the getters are const, and
    // get_full_class is not overridden, so calls to it go uncounted.
    struct Counting : RemovedComponents {
        mutable int reads = 0;
        std::vector<std::string> get_html_tags() const override {
            ++reads;
            return {"aside"};
        }
        std::vector<std::string> get_partial_class() const override {
            ++reads;
            return {"skip"};
        }
    };
    auto policy = std::make_shared<Counting>();
    std::string page = "<html><body>";
    // Each div loses its aside by tag and its second paragraph by class, leaving one paragraph.
    // That makes 100 elements, each with the text "kept c".
    for (int i = 0; i < 100; ++i) page += "<div class='x'><p>kept <code>c</code></p><aside>gone</aside><p class='skip'>gone</p></div>";
    page += "</body></html>";
    Kwargs kwargs;
    // The policy is stored as a pointer to the const base type, and the test keeps its own
    // reference so that it can read the counter after the load.
    kwargs.set_object("removed_components", std::shared_ptr<const RemovedComponents>(policy));
    Value elements = HTMLFlatLoader().load(page, nullptr, kwargs);
    EXPECT_EQ(elements.size(), 100u);
    for (const Value& element : elements) EXPECT_EQ(element["text"], "kept c");
    EXPECT_EQ(policy->reads, 2);  // each overridden getter once
}

TEST(StringUtils, TextOperations) {
    EXPECT_EQ(StringUtils::clean_text(std::optional<std::string>()), "");
    EXPECT_EQ(StringUtils::clean_text("\n  Hello,\t\tworld \r\n"), "Hello, world");
    // Unicode spaces such as U+00A0 and U+3000 are trimmed and collapsed like ASCII ones.
    EXPECT_EQ(StringUtils::clean_text(" \t\n\u00a0\u3000 "), "");
    // The zero-width space U+200B is not white space and stays inside its word, while the control
    // character 0x1f is.
    EXPECT_EQ(StringUtils::clean_text("a\u200bb  \u001fc"), "a\u200bb c");
    // A byte that is not valid UTF-8, here 0xff, passes through unchanged and does not disturb the
    // characters around it.
    EXPECT_EQ(StringUtils::clean_text("\u3000word\u00a0two\u2028 \u00e9t\u00e9\xff x "), "word two \u00e9t\u00e9\xff x");
    // Control characters that are not white space (and DEL) belong to their words.
    EXPECT_EQ(StringUtils::clean_text("\x01" "a\x7f \x0b b\x08"), "\x01" "a\x7f b\x08");
    // The cut is made at the last dot of the whole string, even one in a directory name:
    // "dir.v2/file" gives "dir". Without a dot the name is unchanged.
    for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
             {"report.final.pdf", "report.final"}, {".hidden", ""}, {"name.", "name"}, {"plain", "plain"},
             {"dir.v2/file", "dir"}})
        EXPECT_EQ(StringUtils::remove_extension(in), out);
    // A space and the new text go in before one final newline, which stays last. With two newlines
    // only the last one moves: "abc\n\n" becomes "abc\n xy\n". The space is added even to an empty
    // string.
    EXPECT_EQ(StringUtils::append_character("abc\n", "x"), "abc x\n");
    EXPECT_EQ(StringUtils::append_character("abc", "x"), "abc x");
    EXPECT_EQ(StringUtils::append_character("abc\n\n", "xy"), "abc\n xy\n");
    EXPECT_EQ(StringUtils::append_character("", "x"), " x");
}

}  // namespace
}  // namespace zanth_tessel::loader
