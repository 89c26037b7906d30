/*
 * Loads small page bodies through the flat loader and compares the elements that come out with
 * fixed expectations. Each body is wrapped in a page, loaded, and reduced to pairs of text and
 * serialized metadata. The whole list of pairs is compared, so an extra, missing or reordered
 * element fails just as a wrong text does.
 */
#include "zanth_tessel/loader/html/flat/inline_content.hpp"

#include <gtest/gtest.h>

#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"

namespace zanth_tessel::loader {
namespace {

// (text, metadata without the declared fields, as JSON in its key order) of every element.
std::vector<std::pair<std::string, std::string>> loaded(const std::string& body) {
    const Value elements = HTMLFlatLoader().load("<html><body>" + body + "</body></html>");
    std::vector<std::pair<std::string, std::string>> out;
    for (const Value& element : elements) {
        // The element is const, so the fields are erased from a separate value. What remains is
        // what the body itself contributed, without the load time or the page's source.
        Value metadata = element["metadata"];
        for (const char* key : {"source", "source_type", "loaded_datetime"}) metadata.erase(key);
        // Serializing makes the order of keys part of the comparison: the same members in another
        // order give a different string.
        out.emplace_back(element["text"].get<std::string>(), metadata.dump());
    }
    return out;
}

// Content read straight from the page gives what the walk and its merges gave, key order
// included: where "href" falls beside "html_tags" depends on which piece first held either.
// The expectations were made by the walk alone; the picture case is still read by it.
TEST(InlineContent, GivesWhatTheWalkGives) {
    struct Case {
        std::string body;
        std::vector<std::pair<std::string, std::string>> elements;
    };
    // One link leaves href a string, several make it a list. In the second case href comes before
    // html_tags, but in the third, where the link's text sits in a <code>, html_tags comes first.
    // A span holding only a space still parts words, so "a", " ", "b", "c" reads "a bc". The
    // heading's permalink leaves neither text nor href. In the table, colspan=2 writes its cell
    // twice, and the two-cell row is filled up with an empty third slot. A picture puts its id
    // into the surrounding text and also yields an element of its own; the ids are equal because
    // the cases share one src.
    const std::vector<Case> cases = {
        {R"(<p>Use <code>smallint</code>, not <a href="/x">the <code>int</code> type</a>.</p>)",
         {{"Use smallint, not [the int type](/x).", R"({"html_tags":["body","p"],"href":"/x"})"}}},
        {R"(<p><a href="a.html">one</a> and <span><a href="b.html"><em>two</em></a></span> and <a href="c.html">three</a></p>)",
         {{"[one](a.html) and [two](b.html) and [three](c.html)",
           R"({"href":["a.html","b.html","c.html"],"html_tags":["body","p"]})"}}},
        {R"(<p><a href="q"><code>x</code></a> y</p>)", {{"[x](q) y", R"({"html_tags":["body","p"],"href":"q"})"}}},
        {R"(<h2>Title <a href="#t" class="permalink">¶</a></h2>)", {{"Title", R"({"html_tags":["body","h2"]})"}}},
        {"<p>line one <br> line two<span> <br></span>end</p>", {{"line one\nline two\nend", R"({"html_tags":["body","p"]})"}}},
        {"<div>a<span> </span><b>b</b>c <var>d</var></div>", {{"a bc d", R"({"html_tags":["body","div"]})"}}},
        {"<p><span>a</span><span>b</span> <span> c</span></p>", {{"ab c", R"({"html_tags":["body","p"]})"}}},
        {R"(<table><tr><td colspan="2">x <a href="y">y</a>&#10;z</td><td></td></tr><tr><th rowspan="1">h</th><td>q</td></tr></table>)",
         {{"| Data 1     | Data 2     | Data 3   |\n|:-----------|:-----------|:---------|\n| x [y](y) z | x [y](y) z |          "
           "|\n| h          | q          |          |",
           R"({"html_tags":["body","table"],"raw_table":[["Data 1","Data 2","Data 3"],["x [y](y) z","x [y](y) z",""],["h","q",""]]})"}}},
        {R"(<td>a<a href="r">b</a></td>)", {{"a[b](r)", R"({"href":"r","html_tags":["body","td"]})"}}},
        {R"(<ul><li>item <code>c</code><a href="u">u</a></li><li> </li></ul>)",
         {{"- item c[u](u)", R"({"html_tags":["body","ul"],"href":"u"})"}}},
        {"<dl><dt><code>f</code> (<var>x</var>)</dt><dd>does <strong>f</strong>.</dd></dl>",
         {{"f (x)", R"({"html_tags":["body","dl","dt"]})"}, {"does f.", R"({"html_tags":["body","dl","dd"]})"}}},
        {R"(<dt><strong>a</strong><span class="classifier">int</span><img src="i.png"></dt>)",
         {{"a int [image_0a7b7703c9359917]",
           R"({"html_tags":["body","dt"],"media":[{"media_type":"image","media_content":"i.png","media_content_type":"url","media_id":"image_0a7b7703c9359917"}],"alternate_text":""})"},
          {"[image_0a7b7703c9359917]",
           R"({"html_tags":["body","dt","img"],"media":[{"media_type":"image","media_content":"i.png","media_content_type":"url","media_id":"image_0a7b7703c9359917"}],"alternate_text":""})"}}},
        {R"(<p>text <img src="i.png" alt="i"> after</p>)",
         {{"text [image_0a7b7703c9359917] after",
           R"({"html_tags":["body","p"],"media":[{"media_type":"image","media_content":"i.png","media_content_type":"url","media_id":"image_0a7b7703c9359917"}],"alternate_text":"i"})"},
          {"[image_0a7b7703c9359917]",
           R"({"html_tags":["body","p","img"],"media":[{"media_type":"image","media_content":"i.png","media_content_type":"url","media_id":"image_0a7b7703c9359917"}],"alternate_text":"i"})"}}},
    };
    // The body is streamed into the message because the cases carry no names.
    for (const Case& c : cases) EXPECT_EQ(loaded(c.body), c.elements) << c.body;
}

}  // namespace
}  // namespace zanth_tessel::loader
