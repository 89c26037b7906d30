/*
 * Checks what the flat loader makes of whole pages: a list of records with text, structure and
 * metadata, where "html_tags" is the path from the body down to the element. Most tests wrap a
 * fragment with load_body() and compare shape(), the pairs of text and path in page order. Tests
 * that need to set the page's budget parse an HtmlDocument themselves and call
 * extract_html_element() in place of load(). The rest cover errors and their wrapping, logged
 * warnings, and the limits on depth, text, pictures and tables.
 */
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "formats/html/html_document.hpp"
#include "formats/html/selectors.hpp"
#include "formats/html/svg_rasterizer.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/json.hpp"
#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"
#include "zanth_tessel/loader/html/utils/table_utils.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader {
namespace {

// Base against which relative addresses resolve: the page lies in the folder "blog", so
// "clip.webm" is looked up there, while "/x" and "../img/a.png" start from the root of the site.
const char* const kPage = "https://shop.example/blog/post";

// Passes the page on exactly as written, so a test can leave out or misplace the outer tags that
// load_body() adds.
Value load_page(const std::string& html, const Kwargs& kwargs = {}) { return HTMLFlatLoader().load(html, nullptr, kwargs); }

// An empty source sets no element_metadata, and the loader then uses its own defaults. A given
// source comes with the two other required keys, because metadata lacking one of the three is
// refused. The head is empty, so no title element comes before those of the body.
Value load_body(const std::string& body, const std::string& source = "") {
    Kwargs kwargs;
    if (!source.empty())
        kwargs.set("element_metadata", Value{{"source", source}, {"source_type", "html"}, {"loaded_datetime", "2024-01-02 03:04:05"}});
    return load_page("<html><head></head><body>" + body + "</body></html>", kwargs);
}

// (text, html_tags) of every element.
std::vector<std::pair<std::string, Value>> shape(const Value& elements) {
    std::vector<std::pair<std::string, Value>> out;
    // The default passed to value() makes a record without "html_tags" compare as null instead of
    // ending the test with an exception.
    for (const Value& e : elements) out.emplace_back(e["text"].get<std::string>(), e["metadata"].value("html_tags", Value()));
    return out;
}

// Computes the id that stands in brackets in the texts. It depends on the address, so callers must
// pass the address as the loader resolves it: the full one when the page has a source, "i.png" as
// written when it has none.
std::string media_id(const std::string& content) {
    return model::Media(model::MediaType::IMAGE, content, model::MediaContentType::URL).media_id();
}

// Turns the outcome of a load into one string to compare. The "ValueError: " prefix marks an error
// that reached the caller without being wrapped, and an exception of another type passes through
// and fails the test.
std::string failure(const std::string& html, const Kwargs& kwargs = {}) {
    try {
        load_page(html, kwargs);
    } catch (const HtmlLoadException& e) {
        return e.what();
    } catch (const ValueError& e) {
        return std::string("ValueError: ") + e.what();
    }
    return "no error";
}

TEST(HTMLFlatLoader, WorkedExampleTitleThenBodyWithTagPaths) {
    // The title gives the first record, trimmed of its blanks, then each block gives one in page
    // order; the script gives none, which leaves three.
    Value elements = load_page(
        "<html><head><title>  Shop </title></head><body><div>Hi<b>there</b></div><section>A<b>B</b></section>"
        "<script>x()</script></body></html>");
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0]["text"], "Shop");
    EXPECT_EQ(elements[0]["structure"], "title");
    EXPECT_EQ(elements[0]["metadata"]["html_tags"], Value::array({"title"}));
    // A div or a section of inline markup is one element, as a paragraph.
    EXPECT_EQ(shape(elements)[1], std::make_pair(std::string("Hithere"), Value::array({"body", "div"})));
    EXPECT_EQ(shape(elements)[2], std::make_pair(std::string("AB"), Value::array({"body", "section"})));
    // The title's own record carries the same page-wide keys as those of the body. "result" is the
    // source when the caller names none.
    for (const Value& e : elements) {
        EXPECT_EQ(e["metadata"]["source"], "result");
        EXPECT_EQ(e["metadata"]["source_type"], "html");
        EXPECT_EQ(e["metadata"]["title"], "Shop");
        EXPECT_TRUE(e["metadata"].contains("loaded_datetime"));
    }
    EXPECT_EQ(elements[1]["structure"], "uncategorized");
}

TEST(HTMLFlatLoader, PagesWithoutBodyContent) {
    // White space, a comment and a style make no element, so the title's record is the one left.
    EXPECT_EQ(load_page("<html><head><title>T</title></head><body> <!-- c --> <style>p{}</style></body></html>").size(), 1u);
    EXPECT_EQ(load_page("<html><head></head><body>x</body></html>")[0]["text"], "x");
    // A title that is present but blank still gives a record, with empty text; the page above,
    // without a title, starts with its body text.
    EXPECT_EQ(load_page("<html><head><title> </title></head><body>x</body></html>")[0]["text"], "");
    EXPECT_EQ(shape(load_page("<HTML><body>loose text</body></HTML>"))[0].second, Value::array({"body"}));
    // The closing </html> is optional in HTML.
    EXPECT_EQ(load_page("<!DOCTYPE html><html><body>x</body>")[0]["text"], "x");
    // The closing tag alone does not make a page: the opening html tag is looked for. This error
    // comes before the walk and is not wrapped.
    EXPECT_EQ(failure("<body>x</body></html>"), "ValueError: The provided source does not appear to be HTML.");

    // Removes the body itself, which leaves the title's record and is no error.
    struct Removed : RemovedComponents {
        std::vector<std::string> get_html_tags() const override { return {"body"}; }
    };
    Kwargs kwargs;
    kwargs.set_object("removed_components", std::shared_ptr<const RemovedComponents>(std::make_shared<Removed>()));
    EXPECT_EQ(load_page("<html><head><title>T</title></head><body><p>x</p></body></html>", kwargs).size(), 1u);
}

TEST(HTMLFlatLoader, TextLeavesAndLineBreaks) {
    auto s = shape(load_body("<p>\n  Hello\tworld<br>\n  </p><section> a <br> <br> b </section>"
                             "<figure> c <br> <br> d <p>e</p></figure>"));
    // The paragraph and the section give one element each. The figure holds a block, so its two
    // texts, its two breaks and its paragraph give five.
    ASSERT_EQ(s.size(), 7u);
    // The tab and the line feeds collapse like blanks, and the break at the end of the paragraph
    // leaves nothing behind.
    EXPECT_EQ(s[0], std::make_pair(std::string("Hello world"), Value::array({"body", "p"})));
    // A section of text and breaks is one element, as a paragraph is.
    EXPECT_EQ(s[1], std::make_pair(std::string("a\nb"), Value::array({"body", "section"})));
    // A container holding a block passes its pieces up.
    EXPECT_EQ(s[2].first, "c");
    // Each break in such a container is an element of its own with a line feed as its text, under
    // the path of the container. The blank between the two breaks gives none.
    EXPECT_EQ(s[3], std::make_pair(std::string("\n"), Value::array({"body", "figure"})));
    EXPECT_EQ(s[4].first, "\n");
    EXPECT_EQ(s[5].first, "d");
    EXPECT_EQ(s[6].first, "e");
}

// A highlighted sample as documentation generators write it: a span per token, a comment line,
// indentation, a removed component and a line break inside.
const char* const kHighlightedSample =
    "<div class='highlight'><pre>\n<span></span><span class='k'>def</span> <span class='nf'>fib</span>"
    "<span class='p'>(</span><span class='n'>n</span><span class='p'>):</span>\n"
    "    <span class='c1'># write Fibonacci series up to n</span>\n"
    "    <span class='k'>return</span> <span class='n'>n</span><script>x()</script><br>"
    "<span class='c1'># done</span>\n</pre></div>";

TEST(HTMLFlatLoader, CodeIsOneElementWithItsLines) {
    auto s = shape(load_body(std::string("<p>Call <code class='literal'><span>fib</span> <span>(n)</span></code> "
                                         "here.</p>") +
                             kHighlightedSample + "<pre># a comment alone</pre><pre> </pre><section><code>x  =\n 1</code></section>"));
    // Five blocks go in and four come out, as the pre that holds a single blank gives no element.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], std::make_pair(std::string("Call fib (n) here."), Value::array({"body", "p"})));
    // The line feed right after the opening pre tag and the one before its end are dropped, the
    // four blanks of indentation stay, the br becomes a line feed and the script leaves no trace.
    EXPECT_EQ(s[1], std::make_pair(std::string("def fib(n):\n    # write Fibonacci series up to n\n    return n\n# done"),
                                   Value::array({"body", "div", "pre"})));
    EXPECT_EQ(s[2], std::make_pair(std::string("# a comment alone"), Value::array({"body", "pre"})));
    // Inline code collapses its white space, as it is shown.
    EXPECT_EQ(s[3], std::make_pair(std::string("x = 1"), Value::array({"body", "section"})));
}

TEST(HTMLFlatLoader, MediaAndFormLeaves) {
    Value elements = load_body(
        "<img src='../img/a.png' alt='Logo'><img alt='only'><img src=''>"
        "<video><source src='clip.webm' type='video/webm'><source src='b.mp4' type='video/mp4'></video>"
        "<video><track src='t.vtt'><source src='x.mp4' type='video/mp4'></video>"
        "<iframe src='/embed/42'></iframe><input placeholder='Search' value='books'>"
        "<input value='v'><input type='hidden'><audio src=''><source src='a.mp3' type='audio/mpeg'></audio>"
        "<embed src=''>",
        kPage);
    auto s = shape(elements);
    // Eleven tags give six elements. A picture without an address, or with an empty one, gives
    // none, and neither do the video that starts with a track, the input without a value or
    // placeholder, or the embed with an empty address.
    ASSERT_EQ(s.size(), 6u);
    std::string image = "https://shop.example/img/a.png";
    EXPECT_EQ(s[0], std::make_pair("[" + media_id(image) + "]", Value::array({"body", "img"})));
    const Value& meta = elements[0]["metadata"];
    // The address is stored resolved, and the id is computed from the resolved address, not from
    // the one in the page.
    EXPECT_EQ(meta["media"], Value::parse(R"([{"media_type":"image","media_content":")" + image +
                                          R"(","media_content_type":"url","media_id":")" + media_id(image) + R"("}])"));
    EXPECT_EQ(meta["alternate_text"], "Logo");
    std::vector<std::string> keys;
    for (auto& [k, v] : meta.items()) keys.push_back(k);
    // The order of the keys is checked as well: those of the page first, then the path, then what
    // the picture adds.
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "html_tags", "media",
                                              "alternate_text"}));
    // The first source that is listed wins over the later mp4. The address is the whole text of
    // the element, with no media record beside it.
    EXPECT_EQ(s[1], std::make_pair(std::string("https://shop.example/blog/clip.webm"), Value::array({"body", "video"})));
    EXPECT_FALSE(elements[1]["metadata"].contains("media"));
    EXPECT_EQ(s[2].first, "(https://shop.example/embed/42)");
    // The placeholder is preferred to the value; the next input, having no placeholder, gives its
    // value.
    EXPECT_EQ(s[3].first, "Search");
    EXPECT_EQ(s[4].first, "v");
    // The empty address on the audio tag itself is passed over for the one of its source child.
    EXPECT_EQ(s[5].first, "https://shop.example/blog/a.mp3");

    // A page address that is no absolute URL leaves addresses as written.
    EXPECT_EQ(load_body("<img src='a.png'>")[0]["metadata"]["media"][0]["media_content"], "a.png");
}

TEST(HTMLFlatLoader, InlineSvgIsRasterisedOrWarned) {
    zanth_core::LogCapture logs;
    Value elements = load_body("<p>x</p><svg width='4' height='3'><rect width='4' height='3' fill='red'/></svg>"
                               "<svg viewBox='0 0 10 10'><rect width='1' height='1'/></svg>");
    // A build without the rasteriser drops the pictures with a warning, which leaves the
    // paragraph; the checks after this branch need real pictures.
    if (!html::svg_rasterizer_available()) {
        EXPECT_EQ(elements.size(), 1u);
        EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "SVG processing not available: cairosvg not installed."));
        return;
    }
    // The parser lower-cases viewBox; the rasteriser reads it in SVG's case, so the second
    // picture, sized by its viewBox alone, renders too.
    ASSERT_EQ(elements.size(), 3u);
    for (int i : {1, 2}) {
        const Value& media = elements[i]["metadata"]["media"][0];
        EXPECT_EQ(media["media_content_type"], "base64");
        // With position 0, rfind() compares just the start of the string, so this is a prefix
        // test.
        EXPECT_EQ(media["media_content"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);  // PNG signature
        EXPECT_EQ(elements[i]["metadata"]["html_tags"], Value::array({"body", "svg"}));
        EXPECT_FALSE(elements[i]["metadata"].contains("alternate_text"));
    }
    // Has to come before the next load: the capture covers the whole test, and the picture below
    // logs this very message.
    EXPECT_FALSE(logs.contains(zanth_core::LogLevel::warning, "Failed to convert SVG to PNG"));
    // A width with neither a height nor a viewBox gives no size to draw at.
    load_body("<svg width='4'><rect width='1' height='1'/></svg>");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Failed to convert SVG to PNG: The SVG size is undefined"));
}

TEST(HTMLFlatLoader, LinksParagraphsHeadings) {
    std::string img = "https://shop.example/i.png";
    // How a text refers to a picture: the id in square brackets, the same string the picture's own
    // element has as its text.
    std::string ref = "[" + media_id(img) + "]";
    struct Case {
        std::string body;
        std::vector<std::pair<std::string, Value>> expected;
    };
    // A link without an address points to the page itself, one without content gives nothing, and
    // an address that cannot be parsed stays as written. A link around a picture alone gives just
    // the picture. With text beside it, the merged text names the picture in brackets and the
    // picture follows as an element with its full path. The same picture twice in a paragraph
    // gives one element. A link in a heading is dropped when its text is only a mark, so "1" stays
    // a link, and the mark in a plain paragraph stays too.
    std::vector<Case> cases = {
        // A body of inline markup alone is one run, as a paragraph is.
        {"<a href='/docs'>docs page</a>", {{"[docs page](https://shop.example/docs)", Value::array({"body"})}}},
        {"<a>top</a>", {{"[top](https://shop.example/blog/post)", Value::array({"body"})}}},
        {"<a href='/x'></a>", {}},
        {"<a href='http://[x'>t</a>", {{"[t](http://[x)", Value::array({"body"})}}},
        {"<a href='/x'><img src='/i.png'></a>", {{ref, Value::array({"body", "a", "img"})}}},
        {"<a href='/x'>see <img src='/i.png'></a>",
         {{"[see " + ref + "](https://shop.example/x)", Value::array({"body"})}, {ref, Value::array({"body", "a", "img"})}}},
        {"<p>Read <a href='mailto:a@b'>the docs</a> now</p>", {{"Read [the docs](mailto:a@b) now", Value::array({"body", "p"})}}},
        {"<p><a href='/x'>see <img src='/i.png'></a> more</p>",
         {{"[see " + ref + "](https://shop.example/x) more", Value::array({"body", "p"})},
          {ref, Value::array({"body", "p", "a", "img"})}}},
        {"<p><a href='/x'>see <img src='/i.png'></a></p>",
         {{"[see " + ref + "](https://shop.example/x)", Value::array({"body", "p"})},
          {ref, Value::array({"body", "p", "a", "img"})}}},
        {"<p><img src='/i.png'> <img src='/j.png'></p>",
         {{"[" + media_id("https://shop.example/i.png") + "]", Value::array({"body", "p", "img"})},
          {"[" + media_id("https://shop.example/j.png") + "]", Value::array({"body", "p", "img"})}}},
        {"<p><br></p>", {{"", Value::array({"body", "p"})}}},
        {"<p><img src='/i.png'><img src='/i.png'></p>", {{ref, Value::array({"body", "p", "img"})}}},
        {"<div><h4>A <b>b</b></h4></div>", {{"A b", Value::array({"body", "div", "h4"})}}},
        {"<a href='/x'><h2>Intro</h2></a>", {{"[Intro](https://shop.example/x)", Value::array({"body", "a"})}}},
        // A heading's permalink (a link whose text is only a mark) is no part of its text.
        {"<section><h2>Multi-Exit Discriminator<a class='headerlink' href='#med' title='Link'>\u00b6</a></h2></section>",
         {{"Multi-Exit Discriminator", Value::array({"body", "section", "h2"})}}},
        {"<h3><a class='anchor' href='#install'> # </a>Install <span>it</span></h3>", {{"Install it", Value::array({"body", "h3"})}}},
        {"<h2>Step <a href='#s1'>1</a></h2>", {{"Step [1](https://shop.example/blog/post#s1)", Value::array({"body", "h2"})}}},
        {"<p>Term<a href='#t'>\u00b6</a></p>", {{"Term[\u00b6](https://shop.example/blog/post#t)", Value::array({"body", "p"})}}},
    };
    for (const Case& c : cases) EXPECT_EQ(shape(load_body(c.body, kPage)), c.expected) << c.body;

    Value two = load_body("<p><a href='/x'>X</a> and <a href='/y'>Y</a></p>", kPage);
    // The addresses of links merged into one text are gathered in an array, in page order.
    EXPECT_EQ(two[0]["metadata"]["href"], Value::array({"https://shop.example/x", "https://shop.example/y"}));
    // The permalink's address goes together with its mark, so the heading does not look as if it
    // linked somewhere.
    EXPECT_FALSE(load_body("<h1>BGP<a href='#bgp'>\u00a7</a></h1>", kPage)[0]["metadata"].contains("href"));
    Value image_link = load_body("<a href='/x'>see <img src='/i.png'></a>", kPage);
    // A picture inside a link takes over the link's address, here as a plain string since there is
    // just one.
    EXPECT_EQ(image_link[1]["metadata"]["href"], "https://shop.example/x");
    // The text that names the picture lists it under "media" too, so the id in brackets can be
    // resolved from that record alone.
    EXPECT_EQ(image_link[0]["metadata"]["media"].size(), 1u);
}

// A run of text and inline markup is one element wherever it stands (a paragraph, a definition
// term, a div of spans), with white space where the page has it and nowhere else, as a browser
// (or BeautifulSoup's get_text()) reads it.
TEST(HTMLFlatLoader, InlineRunsAreOneElementSpacedAsThePage) {
    struct Case {
        std::string body;
        std::vector<std::pair<std::string, Value>> expected;
    };
    // A method signature in Sphinx's markup: spans nested without blanks, so the one blank in the
    // result must come from the text ", " between the parameters. The link at the end holds only a
    // mark and has to go, although a dt is no heading.
    const std::string signature =
        "<dl class='py method'><dt class='sig sig-object py' id='pandas.DataFrame.merge'>"
        "<span class='sig-prename descclassname'><span class='pre'>DataFrame.</span></span>"
        "<span class='sig-name descname'><span class='pre'>merge</span></span><span class='sig-paren'>(</span>"
        "<em class='sig-param'><span class='n'><span class='pre'>right</span></span></em>, "
        "<em class='sig-param'><span class='n'><span class='pre'>how</span></span><span class='o'>"
        "<span class='pre'>=</span></span><span class='default_value'><span class='pre'>'inner'</span></span></em>"
        "<span class='sig-paren'>)</span><a class='headerlink' href='#pandas.DataFrame.merge' title='Permalink'>#</a>"
        "</dt><dd><p>Merge DataFrame objects.</p></dd></dl>";
    // Blanks count wherever they stand, even in a nested span: in the div of spans "a" and "b" are
    // parted by the blank between their tags, "b", "c" and "d" have none and join, and the blank
    // inside the em parts "d" from "e", giving "a bcd e". A line feed beside a blank still makes
    // one blank.
    const std::vector<Case> cases = {
        {signature,
         {{"DataFrame.merge(right, how='inner')", Value::array({"body", "dl", "dt"})},
          {"Merge DataFrame objects.", Value::array({"body", "dl", "dd", "p"})}}},
        {"<p>The types <code>smallint</code>, <code>integer</code>, and <em>big</em><b>int</b>.</p>",
         {{"The types smallint, integer, and bigint.", Value::array({"body", "p"})}}},
        {"<div>Hi <b>there</b>!\n <a href='/x'>More</a></div>",
         {{"Hi there! [More](/x)", Value::array({"body", "div"})}}},
        {"<div><span>a</span> <span>b</span><span>c</span><em>d<span class='w'> </span></em>e</div>",
         {{"a bcd e", Value::array({"body", "div"})}}},
        {"<dd>See <code>x</code>.</dd>", {{"See x.", Value::array({"body", "dd"})}}},
        // A parameter's name and its classifier stand apart as the page shows them, read
        // straight or (a picture inside) by the walk.
        {"<dl><dt><strong>alpha</strong><span class='classifier'>float, <a href='#o'>optional</a></span></dt></dl>",
         {{"alpha float, [optional](#o)", Value::array({"body", "dl", "dt"})}}},
        {"<dt><strong>axis</strong><span class='classifier'>int</span><span>s</span></dt>",
         {{"axis ints", Value::array({"body", "dt"})}}},
        // Other blocks of inline markup alone are one element too, beside what is never shown; a
        // custom element is inline; a link holding a picture keeps the page's blank after it.
        {"<section>ab<em>cd</em>ef gh</section><blockquote>ij<b>kl</b></blockquote>",
         {{"abcdef gh", Value::array({"body", "section"})}, {"ijkl", Value::array({"body", "blockquote"})}}},
        {"<div>ab<em>cd</em>ef gh<script>x()</script></div>", {{"abcdef gh", Value::array({"body", "div"})}}},
        {"<p>ab<x-term>cd</x-term>ef</p>", {{"abcdef", Value::array({"body", "p"})}}},
        {"<p><a href='http://example.org/f'><img src='http://example.org/i.png'>cd</a> <em>ef</em> g</p>",
         {{"[[" + media_id("http://example.org/i.png") + "] cd](http://example.org/f) ef g", Value::array({"body", "p"})},
          {"[" + media_id("http://example.org/i.png") + "]", Value::array({"body", "p", "a", "img"})}}},
        // A block inside keeps the div a container: its pieces stay elements of their own.
        {"<div>Intro <b>text</b><p>Para</p></div>",
         {{"Intro", Value::array({"body", "div"})}, {"text", Value::array({"body", "div", "b"})},
          {"Para", Value::array({"body", "div", "p"})}}},
        // Blocks inside a cell part their texts though the page has no blank between them.
        {"<table><tr><th>H</th></tr><tr><td><div>a</div><div>b</div><p>c</p><code>d</code>,</td></tr></table>",
         {{"| H        |\n|:---------|\n| a b c d, |", Value::array({"body", "table"})}}},
    };
    // No source is given, so addresses such as "/x" and "#o" appear in the expected texts as
    // written.
    for (const Case& c : cases) EXPECT_EQ(shape(load_body(c.body)), c.expected) << c.body;
}

TEST(HTMLFlatLoader, Lists) {
    struct Case {
        std::string body;
        std::string text;
    };
    // Items are numbered by their place, starting at 1, and loose text before the first item
    // counts as an item. Lines after an item's first are indented by the width of its marker:
    // three blanks under "2. ", four under "10. ". An item without content is dropped and takes no
    // line, while one holding a break leaves a bare "-". A nested list moves two blanks to the
    // right under its item.
    std::vector<Case> cases = {
        {"<ul><li>Apples</li><li>Pears</li></ul>", "- Apples\n- Pears"},
        {"<ol start='5'><li>First</li><li>Second<br>more</li></ol>", "1. First\n2. Second\n   more"},
        {"<ul><li>Fruit<ul><li>Apple</li><li>Pear</li></ul></li><li>Bread</li></ul>", "- Fruit \n  - Apple\n  - Pear\n- Bread"},
        {"<ol>Intro<li>a</li><li>b</li></ol>", "1. Intro\n2. a\n3. b"},
        {"<ul></ul>", ""},
        {"<ul><li></li><li>x</li><li><br></li></ul>", "- x\n-"},
        {"<ul><ul><li>b</li></ul></ul>", "- - b"},
        {"<ol><li>1</li><li>2</li><li>3</li><li>4</li><li>5</li><li>6</li><li>7</li><li>8</li><li>9</li>"
         "<li>ten<br>more</li></ol>",
         "1. 1\n2. 2\n3. 3\n4. 4\n5. 5\n6. 6\n7. 7\n8. 8\n9. 9\n10. ten\n    more"},
    };
    for (const Case& c : cases) {
        Value elements = load_body(c.body);
        // Holds for the empty list as well, which gives one element with empty text, so reading
        // elements[0] below is in range.
        ASSERT_FALSE(elements.empty()) << c.body;
        EXPECT_EQ(elements[0]["text"], c.text) << c.body;
        // Takes the two letters after the opening bracket of the body, "ul" or "ol", as the tag
        // the path must end with.
        EXPECT_EQ(elements[0]["metadata"]["html_tags"].back(), c.body.substr(1, 2)) << c.body;
    }
    Value image = load_body("<ul><li><img src='i.png'></li></ul>");
    // The list's text names the picture and the picture follows as a second element, whose path
    // leads down through the item.
    ASSERT_EQ(image.size(), 2u);
    EXPECT_EQ(image[0]["text"], "- [" + media_id("i.png") + "]");
    EXPECT_EQ(image[1]["metadata"]["html_tags"], Value::array({"body", "ul", "li", "img"}));
    EXPECT_EQ(image[0]["metadata"]["media"].size(), 1u);
}

TEST(HTMLFlatLoader, TablesBecomePipeTables) {
    Value t = load_body("<table><thead><tr><th>Name</th><th>Age</th></tr></thead>"
                        "<tbody><tr><td>Alice</td><td>30</td></tr><tr><td>Bob</td><td>4</td></tr></tbody></table>");
    ASSERT_EQ(t.size(), 1u);
    // The column of numbers is set to the right and marked with a colon at the end of its rule;
    // the column of words is set to the left with the colon in front.
    EXPECT_EQ(t[0]["text"], "| Name   |   Age |\n|:-------|------:|\n| Alice  |    30 |\n| Bob    |     4 |");
    EXPECT_EQ(t[0]["structure"], "table");
    EXPECT_EQ(t[0]["metadata"]["html_tags"], Value::array({"body", "table"}));
    // The grid keeps the cell texts without the padding of the rendered table, numbers as text,
    // with the header as its first row.
    EXPECT_EQ(t[0]["metadata"]["raw_table"], Value::parse(R"([["Name","Age"],["Alice","30"],["Bob","4"]])"));
    // These keys serve while rows and cells are put together and must not remain on the finished
    // table.
    for (const char* key : {"row_item", "rowspan", "colspan"}) EXPECT_FALSE(t[0]["metadata"].contains(key));

    // No cell is a th and there is no thead, so the header is made up from the column numbers.
    Value generated = load_body("<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>");
    EXPECT_EQ(generated[0]["text"], "| Data 1   | Data 2   |\n|:---------|:---------|\n| a        | b        |\n| c        | d        |");

    Value split = load_body("<table><tr><th>H</th></tr><tr><td>1</td></tr><tr><th>H2</th></tr><tr><td>2</td></tr>"
                            "<caption>Cap</caption></table>");
    auto s = shape(split);
    // The second header row closes the first table and opens another, and the caption follows as
    // an element of its own.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(split[1]["metadata"]["raw_table"], Value::parse(R"([["H2"],["2"]])"));
    // What is no row is kept beside the tables, under a path that leaves out the table tag.
    EXPECT_EQ(s[2], std::make_pair(std::string("Cap"), Value::array({"body", "caption"})));

    // The colspan repeats "Head" in both columns, inline markup in a cell joins into one text, and
    // the empty cell stays as an empty string, so the rows keep equal lengths.
    Value cell = load_body("<table><tr><th colspan='2'>Head</th></tr><tr><td>Price <b>10</b> USD</td><td></td></tr></table>");
    EXPECT_EQ(cell[0]["metadata"]["raw_table"], Value::parse(R"([["Head","Head"],["Price 10 USD",""]])"));

    Value pictured = load_body("<table><tbody><tr><td><img src='i.png'></td><td><img src='i.png'></td></tr></tbody></table>");
    // The same picture stands in two cells, yet it gives one media entry on the table and one
    // element after it.
    ASSERT_EQ(pictured.size(), 2u);
    EXPECT_EQ(pictured[0]["metadata"]["media"].size(), 1u);
    EXPECT_EQ(pictured[1]["metadata"]["html_tags"], Value::array({"body", "tbody", "img"}));

    // A table without rows gives no table element, but its caption is not lost.
    EXPECT_EQ(shape(load_body("<table><caption>only</caption></table>")).size(), 1u);
    // With no body row there is nothing to align by, so the rule under the header has no colon.
    EXPECT_EQ(shape(load_body("<table><tr><th>H</th></tr></table>"))[0].first, "| H   |\n|-----|");

    // A row outside any table is not rendered and keeps its cells under "row_item". A span
    // attribute is copied as the text in the page, and one that is empty is left out.
    Value outside = load_body("<tr><td colspan='1' rowspan=''>x</td></tr>");
    ASSERT_EQ(outside.size(), 1u);
    const Value& cells = outside[0]["metadata"]["row_item"];
    EXPECT_EQ(cells[0]["metadata"]["colspan"], "1");
    EXPECT_FALSE(cells[0]["metadata"].contains("rowspan"));
}

// A cell is one line of its table, whatever inline markup, links, line breaks or lists it
// holds: each piece on a line of its own made a row of the text table per piece.
TEST(HTMLFlatLoader, CellsWithMarkupStayOneRow) {
    Value t = load_body(
        "<table><tr><th>Term</th><th>Meaning</th></tr>"
        "<tr><td><code>?not(p)</code></td><td>Select any package that does not match <em><code>pattern</code></em>.</td></tr>"
        "<tr><td>~a <em>action</em></td><td>See <a href='ref.html'>the <b>section</b></a> and\n <b>this</b></td></tr>"
        "<tr><td>a<br>b</td><td>List:<ul><li>one</li><li>two</li></ul>end</td></tr></table>");
    ASSERT_EQ(t.size(), 1u);
    // Breaks, line feeds and list items inside a cell turn into single blanks, so "a", a break and
    // "b" read "a b". Links keep their bracket form and list items their dash.
    EXPECT_EQ(t[0]["metadata"]["raw_table"],
              Value::parse(R"J([["Term","Meaning"],["?not(p)","Select any package that does not match pattern."],
                               ["~a action","See [the section](ref.html) and this"],["a b","List: - one - two end"]])J"));
    const std::string text = t[0]["text"];
    // Four line feeds part five lines: the header, the rule and three body rows. One more would
    // mean that a cell had broken its row.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
}

TEST(HTMLFlatLoader, HeadMetadataOptions) {
    Kwargs kwargs;
    // Keys beyond the three required ones, here "lang", are passed through to the elements.
    kwargs.set("element_metadata", Value{{"source", kPage}, {"source_type", "html"}, {"loaded_datetime", "t"}, {"lang", "en"}});
    Value elements = load_page("<html><head><meta name='author' content='Ann'></head><body><a href='x'>y</a></body></html>",
                               kwargs);
    const Value& meta = elements[0]["metadata"];
    EXPECT_EQ(meta["source"], kPage);
    EXPECT_EQ(meta["lang"], "en");
    // A meta tag with a name and a content becomes a metadata key of that name.
    EXPECT_EQ(meta["author"], "Ann");
    // The source given in the metadata is also the base for resolving links.
    EXPECT_EQ(elements[0]["text"], "[y](https://shop.example/blog/x)");

    Kwargs partial;
    // Lacks "loaded_datetime". Incomplete metadata is refused as a whole, not completed from the
    // defaults.
    partial.set("element_metadata", Value{{"source", "s"}, {"source_type", "html"}});
    EXPECT_EQ(failure("<html><body>x</body></html>", partial),
              "Failed to get metadata from response: element_metadata should contain source_type, source, and "
              "loaded_datetime");
}

// The walk's records carry the head only once they are done, unless the head holds a key the
// walk writes; both ways must give the same records, stray table rows (kept with their cells)
// included. The "alternate_text" key sends the second load the other way; nothing here writes it.
TEST(HTMLFlatLoader, HeadJoinsRecordsAsIfEachStartedFromIt) {
    // Mixes the shapes whose records are put together in different ways: merged paragraphs, a
    // list, a table with spans, a row outside a table and loose text.
    const std::string page =
        "<html><head><title>T</title><meta name='keywords' content='k'></head><body>"
        "<div><p>One <b>two</b> <span>three</span></p><ul><li>a</li><li><i>b</i></li></ul></div>"
        "<table><tr><th colspan='2'>H</th></tr><tr><td rowspan='2'>1</td><td>2</td></tr><tr><td>3</td></tr></table>"
        "<tr><td>stray</td><td>cell</td></tr>text</body></html>";
    Value metadata = {{"source", kPage}, {"source_type", "html"}, {"loaded_datetime", "t"}, {"lang", "en"}};
    Kwargs lean, full;
    lean.set("element_metadata", metadata);
    // Set after lean has been given the metadata, so that the extra key reaches full alone.
    metadata["alternate_text"] = "x";
    full.set("element_metadata", metadata);
    Value expected = load_page(page, full);
    // Takes the extra key out again so that both results can be compared. It goes down into the
    // cells, since those of a stray row carry metadata of their own, and a key left there would
    // make equal results look different.
    std::function<void(Value&)> drop = [&](Value& record) {
        record.erase("alternate_text");
        if (record.contains("row_item"))
            for (Value& cell : record["row_item"]) drop(cell["metadata"]);
    };
    for (Value& element : expected) drop(element["metadata"]);
    Value got = load_page(page, lean);
    EXPECT_EQ(got, expected);
    // Guards the test itself: if no stray row came through, its nested records would go unchecked
    // without notice.
    bool stray_row = false;
    for (const Value& element : got)
        if (element["metadata"].contains("row_item")) {
            stray_row = true;
            // The head's keys must reach the cells too, not just the row that holds them.
            EXPECT_EQ(element["metadata"]["row_item"][0]["metadata"]["keywords"], "k");
        }
    EXPECT_TRUE(stray_row);
}

TEST(HTMLFlatLoader, UnclosedVoidElementsKeepWhatFollows) {
    // An embed has no closing tag. Were it taken as open, the text, the heading and the paragraph
    // after it would be read as its content; here they must come out as siblings of it.
    auto s = shape(load_body("<p>Before <embed src=\"m.swf\"> after the embed</p>"
                             "<div><embed src=a.svg><h2>Section title</h2><p>Body</p></div>"));
    std::vector<std::string> texts;
    for (const auto& [text, tags] : s) texts.push_back(text);
    // Inside a paragraph the embed's address joins the text in parentheses. In the div, which
    // holds blocks, it is an element of its own.
    EXPECT_EQ(texts, (std::vector<std::string>{"Before (m.swf) after the embed", "(a.svg)", "Section title", "Body"}));
}

TEST(HTMLFlatLoader, RemovedComponentsInEveryForm) {
    struct NoParagraphs : RemovedComponents {
        std::vector<std::string> get_html_tags() const override { return {"p"}; }
    };
    // The three tags tell the policies apart: the paragraph goes under the test's policy, the
    // script under the default one, and the div stays under both.
    const std::string page = "<html><body><p>gone</p><div>kept</div><script>x</script></body></html>";
    auto texts = [&](const Kwargs& kwargs) {
        std::vector<std::string> out;
        for (const Value& e : load_page(page, kwargs)) out.push_back(e["text"].get<std::string>());
        return out;
    };
    NoParagraphs policy;
    // The four forms in which the option is read: a shared pointer to the const or the plain base
    // class, a raw pointer to the const base, and a base object by value.
    std::vector<Kwargs> forms(4);
    forms[0].set_object("removed_components", std::shared_ptr<const RemovedComponents>(std::make_shared<NoParagraphs>()));
    forms[1].set_object("removed_components", std::shared_ptr<RemovedComponents>(std::make_shared<NoParagraphs>()));
    // Only the address is handed over, so the policy has to live until the loads below are done.
    forms[2].set_object("removed_components", static_cast<const RemovedComponents*>(&policy));
    forms[3].set_object("removed_components", RemovedComponents());
    // Overriding get_html_tags() replaces the default list instead of adding to it: the script is
    // no longer removed and its "x" comes through.
    EXPECT_EQ(texts(forms[0]), (std::vector<std::string>{"kept", "x"}));
    EXPECT_EQ(texts(forms[1]), (std::vector<std::string>{"kept", "x"}));
    EXPECT_EQ(texts(forms[2]), (std::vector<std::string>{"kept", "x"}));
    EXPECT_EQ(texts(forms[3]), (std::vector<std::string>{"gone", "kept"}));

    // Forms that cannot be read as the policy fail instead of running the default rules.
    Kwargs derived_pointer, by_value, as_value;
    // A pointer to the derived class is not taken as one to its base, so a caller has to convert
    // it before setting it, as the forms above do. Accepting it silently with the default rules
    // would keep content the caller wanted removed.
    derived_pointer.set_object("removed_components", std::make_shared<NoParagraphs>());
    by_value.set_object("removed_components", NoParagraphs());
    as_value.set("removed_components", "p");
    for (const Kwargs* kwargs : {&derived_pointer, &by_value, &as_value})
        EXPECT_THROW(load_page(page, *kwargs), TypeError);
    // An explicit null is read as no policy given, so the default rules run and no TypeError is
    // thrown.
    Kwargs null_value;
    null_value.set("removed_components", nullptr);
    EXPECT_EQ(texts(null_value), (std::vector<std::string>{"gone", "kept"}));
}

TEST(HTMLFlatLoader, ErrorsAreWrappedOncePerLevel) {
    // Throws from inside the removal rules, to show how an error of a caller's policy comes out of
    // the walk.
    struct Failing : RemovedComponents {
        std::vector<std::string> get_html_tags() const override {
            throw ValueError("boom");
        }
    };
    Kwargs kwargs;
    kwargs.set_object("removed_components", std::shared_ptr<const RemovedComponents>(std::make_shared<Failing>()));
    std::string message = failure("<html><body><div><p>x</p></div></body></html>", kwargs);
    // The message is wrapped one time, with the body's tag, although a div and a paragraph lie
    // below; a wrap at each level would repeat the prefix.
    EXPECT_EQ(message, "Failed to process HTML tag <body>: boom");

    // A table over a bound four levels down is left out; a page with nothing else fails with the
    // table's error, wrapped once.
    std::string table = "<table><tr><td colspan=1000 rowspan=0>" + std::string(1000, 'x') + "</td><td>z</td></tr>";
    for (int i = 0; i < 99; ++i) table += "<tr><td>y</td></tr>";
    table += "</table>";
    try {
        load_page("<html><body><div><section>" + table + "</section></div></body></html>");
        FAIL() << "no error";
    } catch (const HtmlLoadException& e) {
        // The tag named is that of the table where the error arose, not that of the div, the
        // section or the body around it. The page has the default name "result" because no source
        // was given.
        EXPECT_EQ(std::string(e.what()),
                  "Failed to process HTML tag <table>: HTML table of result holds more than 67108864 bytes "
                  "of cell text (spanning cells repeat their text in every slot they cover)");
        // The first error is kept as the cause, so a caller can tell a table over its limit from
        // other failures by type, without reading the message.
        EXPECT_THROW(std::rethrow_exception(e.cause()), TableTooLargeError);
    }

    try {
        // The byte 0xff occurs nowhere in valid UTF-8. The error must come as a plain ValueError,
        // because the input itself is at fault and no tag is involved.
        load_page("<html><body>\xff</body></html>");
        FAIL();
    } catch (const HtmlLoadException&) {
        FAIL() << "invalid UTF-8 must not be wrapped";
    } catch (const ValueError& e) {
        // The message has to say where in the input the bad byte stands.
        EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos);
    }
}

// Tags of plain containers reach every element below them, through whatever merges above: text
// straight in a container, pictures kept by lists and links, rows that read "thead" from their
// paths, and pages under many levels.
TEST(HTMLFlatLoader, TagPathsThroughPlainContainers) {
    using Tags = std::vector<std::vector<std::string>>;
    // The paths are listed in page order, one for each element the body gives, pictures after the
    // text that names them.
    struct Case {
        std::string body;
        Tags paths;
    };
    // Text straight in a container has the container's own path, as "c" does with body and div. A
    // break beside a block is an element with the path of its container, which is the last path of
    // the section case.
    const Case cases[] = {
        {"<div><figure><span>a</span><b>b</b><p>p</p></figure>c</div>",
         {{"body", "div", "figure", "span"}, {"body", "div", "figure", "b"}, {"body", "div", "figure", "p"}, {"body", "div"}}},
        {"<div><main><ul><li>x<img src='/i.png'></li></ul></main></div>",
         {{"body", "div", "main", "ul"}, {"body", "div", "main", "ul", "li", "img"}}},
        {"<div><span><a href='/l'><img src='/j.png'></a></span></div>", {{"body", "div", "span", "a", "img"}}},
        {"<section><div><p>p<img src='/k.png'></p><br></div></section>",
         {{"body", "section", "div", "p"}, {"body", "section", "div", "p", "img"}, {"body", "section", "div"}}},
        // A picture under plain markup inside a merge keeps the whole path; the merged text, its own.
        {"<p>t<span><img src='/m.png'></span></p>", {{"body", "p"}, {"body", "p", "span", "img"}}},
        {"<ul><li><em><img src='/n.png'></em> u</li></ul>", {{"body", "ul"}, {"body", "ul", "li", "em", "img"}}},
    };
    for (const Case& c : cases) {
        Tags paths;
        for (const auto& [text, tags] : shape(load_body(c.body))) paths.push_back(tags.get<std::vector<std::string>>());
        EXPECT_EQ(paths, c.paths) << c.body;
    }
    Value table = load_body("<div><table><thead><tr><th>h</th></tr></thead><tbody><tr><td><span>v</span></td></tr>"
                            "</tbody></table></div>");
    // The path ends at the table, however deep under thead or tbody the cells lay.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0]["text"], "| h   |\n|:----|\n| v   |");
    EXPECT_EQ(table[0]["metadata"]["html_tags"], Value::array({"body", "div", "table"}));

    // Two branches under 200 levels share the levels above them, each keeps its own below.
    std::string open, close;
    // 200 levels are deep enough to show a fault in shared paths and still within the limit of 256
    // for nested elements.
    for (int i = 0; i < 200; ++i) {
        open += "<div>";
        close += "</div>";
    }
    // The last element stands after the closing tags, so it must show none of the 200 levels that
    // the two before it share.
    Value page = load_body(open + "<figure><i>a</i></figure><p>b</p>" + close + "<b>c</b>");
    ASSERT_EQ(page.size(), 3u);
    std::vector<std::string> above(1, "body");
    above.insert(above.end(), 200, "div");
    // Copies the common levels for each call, so the tags added for one branch do not end up in
    // the path of the next.
    auto with = [&](std::initializer_list<std::string> below) {
        std::vector<std::string> path = above;
        path.insert(path.end(), below);
        return path;
    };
    EXPECT_EQ(page[0]["metadata"]["html_tags"].get<std::vector<std::string>>(), with({"figure", "i"}));
    EXPECT_EQ(page[1]["metadata"]["html_tags"].get<std::vector<std::string>>(), with({"p"}));
    EXPECT_EQ(page[2]["metadata"]["html_tags"], Value::array({"body", "b"}));

    // A path the caller's metadata brings, numbers and all, stays after the page's own tags.
    Kwargs kwargs;
    // The number 5 is there to show that entries of the caller's path keep their type and are not
    // turned into text.
    kwargs.set("element_metadata", Value{{"source", "s"}, {"source_type", "html"}, {"loaded_datetime", "t"},
                                         {"html_tags", Value::array({"x", 5})}});
    Value tagged = load_page("<html><head></head><body><figure><span>a</span>b<p>c</p></figure></body></html>", kwargs);
    ASSERT_EQ(tagged.size(), 3u);
    // The page's tags come first, from the outermost in, and the caller's path is appended
    // unchanged.
    EXPECT_EQ(tagged[0]["metadata"]["html_tags"], Value::array({"body", "figure", "span", "x", 5}));
    EXPECT_EQ(tagged[1]["metadata"]["html_tags"], Value::array({"body", "figure", "x", 5}));
}

TEST(HTMLFlatLoader, HostileInputsAreBounded) {
    // A page nested deeper than the walk follows fails as the walk does, naming the page and the
    // limit; one within it loads whole, its <pre> as written.
    std::string deep;
    // 300 levels are over the limit of 256.
    for (int i = 0; i < 300; ++i) deep += "<div>";
    try {
        load_body(deep + "<p>x</p>", "/pages/deep.html");
        // Does not end the test, so the other limits below are still tried when this one fails.
        ADD_FAILURE() << "loaded";
    } catch (const HtmlLoadException& e) {
        EXPECT_STREQ(e.what(), "Failed to process HTML tag <body>: HTML page /pages/deep.html nests elements deeper "
                               "than 256 levels, the parser's limit");
        // The type of the cause survives the wrapping, so the depth limit can be recognised
        // without parsing the text.
        EXPECT_THROW(std::rethrow_exception(e.cause()), html::NestingTooDeepError);
    }
    // A listing longer than the parser's text bound is cut at a line end, not the page failed.
    std::string listing;
    // The numbers 0 to 999,999 have 5,888,890 digits in total; with six more bytes on each line
    // the listing is 11,888,890 bytes long, over the bound of 10,000,000.
    for (int i = 0; i < 1'000'000; ++i) listing += "line " + std::to_string(i) + "\n";
    {
        zanth_core::LogCapture logs;
        Value page = load_body("<p>before</p><pre>" + listing + "</pre><p>after</p>", "/pages/long.html");
        // The paragraph after the listing must still be there: cutting the pre must not end the
        // reading of the page.
        ASSERT_EQ(page.size(), 3u);
        const std::string& code = page[1]["text"].get_ref<const std::string&>();
        EXPECT_LE(code.size(), 10'000'000u);
        EXPECT_EQ(code.substr(0, 14), "line 0\nline 1\n");
        // The kept text ends without its line feed. Adding one must give an exact start of the
        // listing, which fails if the cut fell inside a line.
        EXPECT_EQ(listing.compare(0, code.size() + 1, code + "\n"), 0);  // whole lines
        EXPECT_EQ(page[2]["text"], "after");
        EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "a <pre> of /pages/long.html holds"));
    }
    std::string within;
    // Nests deep but within the limit, so the page has to load without loss.
    for (int i = 0; i < 240; ++i) within += "<div>";
    Value kept = load_body(within + "<p>first</p><pre>  x = 1\n    y = 2</pre><p>last</p>");
    ASSERT_EQ(kept.size(), 3u);
    // The blanks that start the first line of a pre are part of the code and must not be trimmed.
    EXPECT_EQ(kept[1]["text"], "  x = 1\n    y = 2");
    EXPECT_EQ(kept[2]["metadata"]["html_tags"].size(), 242u);  // body, 240 divs, p
    EXPECT_EQ(kept[2]["metadata"]["html_tags"][241], "p");

    // Each cell spans down past the end of the table, so the cell of the next row has to start
    // 1,000 columns further right. After 5,000 such rows the grid would be about 5,000,000 columns
    // wide and 5,001 rows high, from a page of a few hundred kilobytes.
    std::string wide = "<html><body><table><tr><td colspan='1000'>a</td><td>b</td></tr>";
    for (int i = 0; i < 5000; ++i) wide += "<tr><td rowspan='65534' colspan='1000'>x</td><td>y</td></tr>";
    wide += "</table></body></html>";
    EXPECT_NE(failure(wide).find("Failed to process HTML tag <table>: HTML table of 5001 rows"), std::string::npos);

    // Spanning cells repeat their text: 100 rows of a 1,000-column cell of 1,000 bytes is 100 MB.
    auto failure_of = [](const std::string& body, const std::string& source) {
        try {
            load_body(body, source);
        } catch (const HtmlLoadException& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    std::string replicated = "<table><tr><td colspan=1000 rowspan=0>" + std::string(1000, 'x') + "</td><td>z</td></tr>";
    for (int i = 0; i < 99; ++i) replicated += "<tr><td>y</td></tr>";
    replicated += "</table>";
    EXPECT_NE(failure_of(replicated, "/pages/span.html")
                  .find("<table>: HTML table of /pages/span.html holds more than 67108864 bytes of cell text"),
              std::string::npos);
    // A cell as wide as the width cap in every column pads every row of the rendered table: 600
    // rows of 1,000 columns would render 78 MB from a grid of 130 KB.
    std::string padded = "<table><tr><td colspan=999>" + std::string(128, 'x') + "</td><td>" + std::string(128, 'x') +
                         "</td></tr>";
    // Rendering pads the 1,000 columns of these short rows to the 128 bytes of the first row's
    // cells, with some three more for the frame: 600 x 1,000 x 131 is about 78,600,000, over
    // 67,108,864. The charge must therefore follow the rendered size and not that of the grid.
    for (int i = 0; i < 599; ++i) padded += "<tr><td>y</td></tr>";
    padded += "</table>";
    EXPECT_NE(failure_of(padded, "/pages/pad.html").find("HTML table of /pages/pad.html holds more than"),
              std::string::npos);
}

// A table's text counts once, where it is built: each enclosing table holds it again as cell
// text, and counting it at every level failed pages of nested layout tables. Its repeats in the
// slots of a spanning cell still count.
TEST(HTMLFlatLoader, NestedTablesCountTheirTextOnce) {
    // 4,000 rows of 100 bytes under five enclosing tables: the inner table costs about 1.3 MB
    // (grid, rendering, raw grid), each enclosing one a few hundred bytes of its own.
    std::string body = "<html><body>";
    // Each enclosing table has a single cell, which holds the next table in.
    for (int i = 0; i < 5; ++i) body += "<table><tr><td>";
    body += "<table>";
    for (int r = 0; r < 4'000; ++r) body += "<tr><td>" + std::string(100, 'x') + "</td></tr>";
    body += "</table>";
    for (int i = 0; i < 5; ++i) body += "</td></tr></table>";
    html::HtmlDocument doc = html::HtmlDocument::parse(body + "</body></html>", "result", "/pages/layout.html");
    // Leaves 3,000,000 bytes. The inner table's 1.3 MB fits once, while counting it again in each
    // of the five tables around it would come to about 7.8 MB and fail.
    ASSERT_TRUE(doc.budget().charge_table_text(html::PageBudget::kMaxTableTextBytes - 3'000'000));
    RemovedComponents policy;
    // The walk is called directly because load() takes the page as text and would not use the
    // budget charged above.
    std::vector<model::Element> elements = HTMLFlatLoader::extract_html_element(
        doc.root().xpath(html::selectors::kBody), model::ElementMetadata("/pages/layout.html", "html", "t"), &policy);
    ASSERT_EQ(elements.size(), 1u);
    // 4,000 rows of 100 bytes are 400,000 bytes of cell text, which must have reached the
    // outermost table whole; the frame makes the text longer than that.
    EXPECT_GT(elements[0].text.size(), 400'000u);

    // The inner table's 70,000 bytes are written once but repeated in 1,000 columns, which makes
    // 70,000,000 and passes the limit. The cells "b" and "c" keep the wide cells from being the
    // last of their rows, where a colspan does not count towards the width.
    std::string spanned = "<table><tr><td colspan=1000>a</td><td>b</td></tr><tr><td colspan=1000><table><tr><td>" +
                          std::string(70'000, 'y') + "</td></tr></table></td><td>c</td></tr></table>";
    try {
        load_body(spanned, "/pages/span.html");
        FAIL() << "no error";
    } catch (const HtmlLoadException& e) {
        EXPECT_NE(std::string(e.what()).find("HTML table of /pages/span.html holds more than 67108864 bytes of cell "
                                             "text (spanning cells repeat their text in every slot they cover)"),
                  std::string::npos)
            << e.what();
    }
}

// The elements of the body `body` of the page `source`, its page given an hour of rendering and
// each picture ten minutes: a test that counts pictures or ends of the drawing program must not
// meet the time a slow machine spends first.
Value walk_patiently(const std::string& body, const std::string& source) {
    html::HtmlDocument page = html::HtmlDocument::parse("<html><head></head><body>" + body + "</body></html>", "", source);
    // Has to be set before the walk, since the pictures are drawn and their time is charged during
    // it.
    page.budget().set_svg_times(std::chrono::hours(1), std::chrono::minutes(10));
    const RemovedComponents removed;
    const model::ElementMetadata head(source, "html", "2024-01-02 03:04:05");
    const html::NodeList bodies = page.root().xpath(html::selectors::kBody);
    // Walks the body alone, so no title record comes first, and gives the records in the same form
    // as load().
    return model::Element::to_list_dict(HTMLFlatLoader::extract_html_element(bodies, head, &removed));
}

TEST(HTMLFlatLoader, InlineSvgWithinItsBudget) {
    if (!html::svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    zanth_core::LogCapture logs;
    std::string body;
    // One picture more than the budget allows. Each stands in a figure of its own, so that each
    // one drawn counts as a separate element.
    for (int i = 0; i < html::PageBudget::kMaxSvgCount + 1; ++i)
        body += "<figure><svg width='2' height='2'><rect width='1' height='1'/></svg></figure>";
    Value elements = walk_patiently(body, "/pages/icons.html");
    // The picture over the budget is left out together with its empty figure, and those drawn
    // before it are kept.
    EXPECT_EQ(elements.size(), static_cast<std::size_t>(html::PageBudget::kMaxSvgCount));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning,
                              "Failed to convert SVG to PNG: the inline SVG of /pages/icons.html is over its budget of "
                              "256 pictures"));
}

// A picture on which librsvg panics ends only its drawing program: the page loads without it.
TEST(HTMLFlatLoader, InlineSvgThatCrashesLibrsvgIsWarned) {
    if (!html::svg_rasterizer_available()) GTEST_SKIP() << "built without the SVG rasteriser";
    zanth_core::LogCapture logs;
    // The font size is what brings the drawing program down. A good picture and a paragraph
    // follow, to show that the walk goes on.
    Value elements = walk_patiently("<p>before</p><svg width='20' height='20'><text y='10' font-size='1e30'>a</text></svg>"
                                    "<svg width='2' height='2'><rect width='1' height='1'/></svg><p>after</p>",
                                    "/pages/crash.html");
    // The two paragraphs and the second picture: the crash costs the first picture and not the one
    // drawn after it.
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0]["text"], "before");
    EXPECT_EQ(elements[1]["metadata"]["html_tags"], Value::array({"body", "svg"}));
    EXPECT_EQ(elements[2]["text"], "after");
    // Signal 6 is SIGABRT. The warning names how the drawing program ended, while the process that
    // loads the page keeps running.
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning,
                              "Failed to convert SVG to PNG: the SVG drawing program ended (signal 6, Aborted)"));
}

}  // namespace
}  // namespace zanth_tessel::loader
