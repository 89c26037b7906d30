/*
 * Builds small presentations from XML fragments, loads them and compares the elements that come
 * out for text, pictures, tables and charts. The string helpers nest, from runs through paragraphs
 * and cells to shapes and frames, and put their arguments into the XML without escaping. The
 * fixture packs the shapes with their relationships and extra parts into a file and loads it, so
 * an id used in a shape has to match one in the relationships unless a test wants a broken link.
 * Where the loader skips something, the captured log lines show why.
 */
#include "zanth_tessel/loader/pptx/python_pptx_loader.hpp"

#include <gtest/gtest.h>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/exception.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;

// A link_rid of "-" writes a hlinkClick without an r:id, another value writes that id, and the
// defaults write no link. The space attribute marks blanks at the ends of the text as significant,
// which some expected texts rely on.
std::string run(const std::string& text, const std::string& link_rid = "", bool link = false) {
    std::string rpr = link || !link_rid.empty()
                          ? "<a:rPr><a:hlinkClick" + (link_rid == "-" ? std::string() : " r:id=\"" + link_rid + "\"") + "/></a:rPr>"
                          : "";
    return "<a:r>" + rpr + "<a:t xml:space=\"preserve\">" + text + "</a:t></a:r>";
}
std::string para(const std::string& inner) { return "<a:p>" + inner + "</a:p>"; }
// ph goes into nvPr as it is; when it is left out the shape is no placeholder.
std::string sp(const std::string& paragraphs, const std::string& ph = "") {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + ph + "</p:nvPr></p:nvSpPr><p:spPr/>"
           "<p:txBody><a:bodyPr/>" + paragraphs + "</p:txBody></p:sp>";
}
// click lands inside cNvPr, where a link on the whole picture belongs; nvpr carries the element
// that marks a movie.
std::string pic(const std::string& blip, const std::string& click = "", const std::string& nvpr = "") {
    return "<p:pic><p:nvPicPr><p:cNvPr id=\"3\" name=\"p\">" + click + "</p:cNvPr><p:cNvPicPr/><p:nvPr>" + nvpr +
           "</p:nvPr></p:nvPicPr><p:blipFill>" + blip + "</p:blipFill><p:spPr/></p:pic>";
}
std::string frame(const std::string& uri, const std::string& inner) {
    return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"g\"/><p:cNvGraphicFramePr/><p:nvPr/>"
           "</p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData uri=\"" + uri + "\">" + inner +
           "</a:graphicData></a:graphic></p:graphicFrame>";
}
// attrs follows the tag name directly, so it has to begin with a space.
std::string tc(const std::string& text, const std::string& attrs = "") {
    return "<a:tc" + attrs + "><a:txBody><a:bodyPr/>" + para(run(text)) + "</a:txBody></a:tc>";
}
// The column count is independent of the cells in rows, which lets a test write rows that are too
// short or spans that run past the grid.
std::string table(int columns, const std::vector<std::string>& rows) {
    std::string grid, body;
    for (int i = 0; i < columns; ++i) grid += "<a:gridCol w=\"100\"/>";
    for (const auto& r : rows) body += "<a:tr h=\"10\">" + r + "</a:tr>";
    return frame("http://schemas.openxmlformats.org/drawingml/2006/table",
                 "<a:tbl><a:tblGrid>" + grid + "</a:tblGrid>" + body + "</a:tbl>");
}
// The frame holds just the relationship id; the chart itself lives in a part of its own, handed in
// through the extra parts.
std::string chart_ref(const std::string& rid) {
    return frame("http://schemas.openxmlformats.org/drawingml/2006/chart", "<c:chart r:id=\"" + rid + "\"/>");
}
std::string chart_part(const std::string& title, const std::string& plot) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart>)" +
           title + "<c:plotArea><c:layout/>" + plot + "</c:plotArea></c:chart></c:chartSpace>";
}
std::string rich_title(const std::string& text) {
    return "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></c:rich></c:tx></c:title>";
}
// A "-" leaves the point out but still counts in ptCount, and later points keep their idx: the
// values 3 and "-" give a count of 2 with a single point at 0.
std::string str_points(const std::vector<std::string>& values) {
    std::string out = "<c:ptCount val=\"" + std::to_string(values.size()) + "\"/>";
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] != "-") out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + values[i] + "</c:v></c:pt>";
    return out;
}
// order is written both as idx and as order. An empty name or an empty list of categories leaves
// the whole element out rather than writing a hollow one.
std::string series(int order, const std::string& name, const std::vector<std::string>& cats, const std::vector<std::string>& vals) {
    std::string tx = name.empty() ? "" : "<c:tx><c:strRef><c:f>S</c:f><c:strCache>" + str_points({name}) + "</c:strCache></c:strRef></c:tx>";
    std::string cat = cats.empty() ? "" : "<c:cat><c:strRef><c:f>C</c:f><c:strCache>" + str_points(cats) + "</c:strCache></c:strRef></c:cat>";
    return "<c:ser><c:idx val=\"" + std::to_string(order) + "\"/><c:order val=\"" + std::to_string(order) + "\"/>" + tx + cat +
           "<c:val><c:numRef><c:f>V</c:f><c:numCache>" + str_points(vals) + "</c:numCache></c:numRef></c:val></c:ser>";
}

// Works out the expected id with the model's own Media class from the same bytes, so the tests
// need no fixed id.
std::string media_id(const std::string& bytes) {
    return model::Media(model::MediaType::IMAGE, digest::base64_encode(bytes), model::MediaContentType::BASE64).media_id();
}

class PythonPPTXLoaderTest : public ::testing::Test {
protected:
    // Each call writes to the same deck.pptx, so elements of one load must be taken from the
    // returned value, not from the file later. The last argument decides whether hidden slides are
    // included.
    Value load(const std::vector<zt_test::Slide>& slides, zt_test::Parts extra = {}, bool hidden = false) {
        std::string path = dir_.file("deck.pptx");
        zt_test::write_zip(path, zt_test::pptx_package(slides, std::move(extra)));
        return PythonPPTXLoader(hidden).load(path);
    }
    Value one(const std::string& shapes, std::vector<std::vector<std::string>> rels = {}, zt_test::Parts extra = {}) {
        return load({{shapes, "", std::move(rels)}}, std::move(extra));
    }
    zt_test::TempDir dir_;
};

TEST_F(PythonPPTXLoaderTest, SlidesInOrderWithHiddenSlidesSkipped) {
    // The second value "0" hides slide two, while the "false" of slide three does not hide it.
    // Numbering counts the hidden slide as well, so the shown ones are 1 and 3, not 1 and 2.
    std::vector<zt_test::Slide> slides{{sp(para(run("one"))), "", {}},
                                       {sp(para(run("two"))), "0", {}},
                                       {sp(para(run("three"))), "false", {}}};
    LogCapture logs;
    Value shown = load(slides);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]["metadata"]["slide_number"], 1);
    EXPECT_EQ(shown[1]["metadata"]["slide_number"], 3);
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Skipping hidden slide 2"));
    EXPECT_TRUE(logs.contains(LogLevel::info, "hidden slides included: False"));
    Value all = load(slides, {}, true);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]["metadata"]["slide_number"], 2);
    EXPECT_EQ(all[1]["metadata"]["source"], "deck.pptx");
    EXPECT_EQ(all[1]["metadata"]["source_type"], "pptx");
    EXPECT_TRUE(load({}).empty());
}

TEST_F(PythonPPTXLoaderTest, TextParagraphsLinksAndPlaceholders) {
    std::vector<std::vector<std::string>> rels{{"rIdA", "hyperlink", "https://a.example/"},
                                               {"rIdE", "hyperlink", "https://e.example/x"}};
    // Replace the second link's target by an empty one.
    rels[1][2] = "";
    // Null for links or placeholder means that the metadata has none. The first case shows that
    // blank paragraphs are dropped while the blanks around a kept "x" stay; the linked run case
    // shows that links has one entry for each linked run, repeats included.
    struct Case {
        const char* name;
        std::string shape;
        const char* text;
        Value links;
        Value placeholder;
    } cases[] = {
        {"blank paragraphs leave no line", sp(para(run("word")) + para("") + para(run("   ")) + para(run("  x "))),
         "word\n  x ", nullptr, nullptr},
        {"linked run", sp(para(run("P") + run("T", "rIdA") + run("Q") + run("T2", "rIdA"))),
         "P[T](https://a.example/)Q[T2](https://a.example/)", Value::parse(R"(["https://a.example/","https://a.example/"])"), nullptr},
        {"broken link is plain text", sp(para(run("plain", "rIdMissing") + run(" too", "-"))), "plain too", nullptr, nullptr},
        {"empty link target is plain text", sp(para(run("E", "rIdE") + run("A", "rIdA"))), "E[A](https://a.example/)",
         Value::parse(R"(["https://a.example/"])"), nullptr},
        {"a line break keeps the words apart", sp(para(run("first line ends here") + "<a:br/>" + run("second line"))),
         "first line ends here\vsecond line", nullptr, nullptr},
        {"a linked run after a break", sp(para(run("a") + "<a:br/>" + run("L", "rIdA"))), "a\v[L](https://a.example/)",
         Value::parse(R"(["https://a.example/"])"), nullptr},
        {"title", sp(para(run("T")), "<p:ph type=\"title\"/>"), "T", nullptr, "TITLE"},
        {"centred title", sp(para(run("T")), "<p:ph type=\"ctrTitle\"/>"), "T", nullptr, "CENTER_TITLE"},
        {"index only", sp(para(run("T")), "<p:ph idx=\"1\"/>"), "T", nullptr, "OBJECT"},
        {"slide number field", sp(para("<a:fld id=\"{1}\" type=\"slidenum\"><a:t>7</a:t></a:fld>"), "<p:ph type=\"sldNum\"/>"), "",
         nullptr, "SLIDE_NUMBER"},
        {"unknown type keeps the text", sp(para(run("T")), "<p:ph type=\"hologram\"/>"), "T", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that a warning from an earlier one can neither satisfy
        // nor spoil a check.
        LogCapture logs;
        Value out = one(c.shape, rels);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0]["text"], c.text) << c.name;
        EXPECT_EQ(out[0]["structure"], "uncategorized") << c.name;
        const Value& m = out[0]["metadata"];
        EXPECT_EQ(m.value("links", Value()), c.links) << c.name;
        EXPECT_EQ(m.value("placeholder", Value()), c.placeholder) << c.name;
        if (std::string(c.name) == "broken link is plain text") {
            EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to extract hyperlink for run text 'plain'")) << c.name;
        }
        // A relationship that exists with an empty target is dropped quietly; a missing one gives
        // the warning checked above.
        if (std::string(c.name) == "empty link target is plain text") {
            EXPECT_FALSE(logs.contains(LogLevel::warning, "Failed to extract hyperlink")) << c.name;
        }
        if (std::string(c.name) == "unknown type keeps the text") {
            EXPECT_TRUE(logs.contains(LogLevel::warning, "hologram")) << c.name;
        }
    }
    // Blank text, groups and connectors yield nothing.
    EXPECT_TRUE(one(sp(para(run("  "))) + "<p:grpSp>" + sp(para(run("in group"))) + "</p:grpSp><p:cxnSp/>").empty());
}

TEST_F(PythonPPTXLoaderTest, Pictures) {
    // The bytes are no real image: the loader carries them over as base64 without having to decode
    // a picture.
    zt_test::Parts media{{"ppt/media/image1.png", "picture bytes"}};
    std::vector<std::vector<std::string>> rels{{"rIdI", "image", "../media/image1.png"},
                                               {"rIdL", "hyperlink", "https://l.example/"},
                                               {"rIdGone", "image", "../media/missing.png"}};
    std::string id = "[" + media_id("picture bytes") + "]";
    std::string blip = "<a:blip r:embed=\"rIdI\"/>";
    LogCapture logs;
    Value plain = one(pic(blip), rels, media);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0]["structure"], "image");
    EXPECT_EQ(plain[0]["text"], id);
    EXPECT_EQ(plain[0]["metadata"]["media"][0]["media_content"], digest::base64_encode("picture bytes"));

    Value linked = one(pic(blip, "<a:hlinkClick r:id=\"rIdL\"/>"), rels, media);
    // A linked picture gives two elements: a paragraph whose Markdown link wraps the media id,
    // then the image. Both carry the same media.
    ASSERT_EQ(linked.size(), 2u);
    EXPECT_EQ(linked[0]["structure"], "paragraph");
    EXPECT_EQ(linked[0]["text"], "[" + id + "](https://l.example/)");
    EXPECT_EQ(linked[0]["metadata"]["media"], linked[1]["metadata"]["media"]);

    // A click with an action but no relationship id, here a jump to the next slide, is no link, so
    // just the image comes out.
    EXPECT_EQ(one(pic(blip, "<a:hlinkClick r:id=\"\" action=\"ppaction://hlinkshowjump?jump=nextslide\"/>"), rels, media).size(), 1u);
    // Linked only, a broken relationship, a missing image part, a broken click link, a movie.
    EXPECT_TRUE(one(pic("<a:blip r:link=\"rIdL\"/>"), rels, media).empty());
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Skipping picture shape: "));
    // Five shapes, two elements: the unknown id, the missing part and the movie are skipped. The
    // picture with the broken click link is kept as a plain image without the linked paragraph,
    // and the text after them still loads.
    Value broken = one(pic("<a:blip r:embed=\"rIdNope\"/>") + pic("<a:blip r:embed=\"rIdGone\"/>") +
                           pic(blip, "<a:hlinkClick r:id=\"rIdNope\"/>") +
                           pic(blip, "", "<a:videoFile r:link=\"rIdL\"/>") + sp(para(run("still here"))),
                       rels, media);
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_EQ(broken[0]["structure"], "image");
    EXPECT_EQ(broken[1]["text"], "still here");
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Skipping picture shape: no relationship rIdNope"));
    EXPECT_TRUE(logs.contains(LogLevel::warning, "missing image part /ppt/media/missing.png"));
}

TEST_F(PythonPPTXLoaderTest, TablesFilledOverTheirSpans) {
    const std::string h = " hMerge=\"1\"", v = " vMerge=\"1\"";
    // The text of a merged cell is repeated in every position it covers. In "trimmed" the blank
    // last column and the blank middle row go, but the first column stays for its b, and so the
    // first row keeps its leading blank.
    struct Case {
        const char* name;
        int columns;
        std::vector<std::string> rows;
        const char* raw;
    } cases[] = {
        {"merged across", 2, {tc("X", " gridSpan=\"2\"") + tc("", h), tc("a") + tc("b")}, R"([["X","X"],["a","b"]])"},
        {"merged down", 2, {tc("Y", " rowSpan=\"2\"") + tc("p"), tc("", v) + tc("q")}, R"([["Y","p"],["Y","q"]])"},
        {"merged block", 2, {tc("B", " gridSpan=\"2\" rowSpan=\"2\"") + tc("", h), tc("", " gridSpan=\"2\"" + v) + tc("", h + v)},
         R"([["B","B"],["B","B"]])"},
        {"stripped, inner breaks kept", 1, {"<a:tc><a:txBody><a:bodyPr/>" + para(run(" x ")) + para(run("y\n")) + "</a:txBody></a:tc>"},
         R"([["x \ny"]])"},
        {"a line break in a cell", 1, {"<a:tc><a:txBody><a:bodyPr/>" + para(run("one") + "<a:br/>" + run("two")) + "</a:txBody></a:tc>"},
         R"([["one\u000btwo"]])"},
        {"trimmed", 3, {tc("") + tc("a") + tc(" "), tc(" ") + tc("") + tc(""), tc("b") + tc("") + tc("")},
         R"([["","a"],["b",""]])"},
        {"short row padded", 3, {tc("a") + tc("b") + tc("c"), tc("d")}, R"([["a","b","c"],["d","",""]])"},
        {"all blank", 2, {tc(" ") + tc("")}, "[]"},
    };
    for (const Case& c : cases) {
        LogCapture logs;
        Value out = one(table(c.columns, c.rows));
        // Even the all-blank table gives an element, with an empty raw_table and no text.
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0]["structure"], "table") << c.name;
        EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(c.raw)) << c.name;
        // The sizes logged are those before trimming: the rows written and the columns of the
        // grid.
        EXPECT_TRUE(logs.contains(LogLevel::info, "Normalizing table with " + std::to_string(c.rows.size()) + " rows and " +
                                                      std::to_string(c.columns) + " columns.")) << c.name;
        if (std::string(c.raw) == "[]") {
            EXPECT_EQ(out[0]["text"], "") << c.name;
        }
    }
    // A span of 3 in a grid of 2 columns ends the whole load, whereas the faulty pictures and
    // charts in the other tests leave the rest of the slide intact.
    EXPECT_THROW(one(table(2, {tc("X", " gridSpan=\"3\"") + tc("", h)})), IndexError);
    // A grid of more than a million positions is refused before anything is allocated.
    std::vector<std::string> rows(1001, "");
    // 1001 rows by 1000 columns make 1,001,000 positions, just over the limit. The rows hold no
    // cells, so the size of the grid alone causes the refusal.
    EXPECT_THROW(one(table(1000, rows)), ValueError);

    // Each cell of a 100 x 100 table spanning to the bottom-right corner: 25 million slot writes
    // from a few hundred kilobytes. The table is left out, the slide's text kept.
    std::vector<std::string> nested(100);
    // The cell at row r and column c covers (100 - r) x (100 - c) slots. Summed up that is 5050 x
    // 5050 = 25,502,500, past the limit of 4,000,000, although the grid of 10,000 positions is
    // well within the limit tested above.
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 100; ++c)
            nested[r] += tc("", " gridSpan=\"" + std::to_string(100 - c) + "\" rowSpan=\"" + std::to_string(100 - r) + "\"");
    LogCapture logs;
    Value out = one(table(100, nested) + sp(para(run("kept"))));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["text"], "kept");
    EXPECT_TRUE(logs.contains(LogLevel::warning, "spans write more than 4000000 slots"));
}

TEST_F(PythonPPTXLoaderTest, Charts) {
    // The unnamed series comes first in the XML but has order 1, so North with order 0 takes the
    // first value column and the other is called Series 1. Its "-" becomes an empty string in the
    // Q2 row.
    std::string bar = "<c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>" +
                      series(1, "", {"Q1", "Q2"}, {"3", "-"}) + series(0, "North", {"Q1", "Q2"}, {"1", "2.5"}) + "</c:barChart>";
    zt_test::Parts parts{
        {"ppt/charts/chart1.xml", chart_part(rich_title(" Sales "), bar)},
        {"ppt/charts/chart2.xml", chart_part("", "<c:lineChart><c:grouping val=\"standard\"/>" + series(0, "", {"a"}, {"1e20"}) + "</c:lineChart>")},
        {"ppt/charts/chart3.xml", chart_part(rich_title("  "), "<c:scatterChart><c:scatterStyle val=\"lineMarker\"/></c:scatterChart>")},
        {"ppt/charts/chart4.xml", chart_part(rich_title("Stock"), "<c:stockChart/>")},
        {"ppt/charts/chart5.xml", "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart>"}};
    std::vector<std::vector<std::string>> rels;
    std::string shapes;
    // Runs to 6 with five parts above, so the last relationship leads to a part that the package
    // does not hold.
    for (int i = 1; i <= 6; ++i) {
        rels.push_back({"rIdC" + std::to_string(i), "chart", "../charts/chart" + std::to_string(i) + ".xml"});
        shapes += chart_ref("rIdC" + std::to_string(i));
    }
    LogCapture logs;
    Value out = one(shapes, rels, parts);
    ASSERT_EQ(out.size(), 6u);
    for (const Value& e : out) EXPECT_EQ(e["structure"], "paragraph");

    EXPECT_EQ(out[0]["metadata"]["chart_type"], "COLUMN_CLUSTERED");
    EXPECT_EQ(out[0]["metadata"]["raw_chart_table"],
              Value::parse(R"([["Category","North","Series 1"],["Q1","1.0","3.0"],["Q2","2.5",""]])"));
    std::string text = out[0]["text"];
    // rfind with position 0 tests for a prefix. The title is trimmed, and the Markdown header is
    // the column numbers; the chart's own header is row 0 below it.
    EXPECT_EQ(text.rfind("[Chart: Sales]\n|    | 0        | 1     | 2        |", 0), 0u) << text;
    EXPECT_NE(text.find("|  0 | Category | North | Series 1 |"), std::string::npos) << text;
    // The tail is 24 characters: two line breaks, 6 for "Type: " and 16 for the name.
    EXPECT_EQ(text.substr(text.size() - 24), "\n\nType: COLUMN_CLUSTERED");
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Extracting chart: Sales of type COLUMN_CLUSTERED"));

    EXPECT_EQ(out[1]["metadata"]["chart_type"], "LINE_MARKERS");
    // Values pass through a floating-point number, hence 1.0 for 1 in the first chart and 1e+20
    // for 1e20 here.
    EXPECT_EQ(out[1]["metadata"]["raw_chart_table"], Value::parse(R"([["Category","Series 0"],["a","1e+20"]])"));
    EXPECT_EQ(out[1]["text"].get<std::string>().rfind("[Chart: Untitled Chart]\n", 0), 0u);

    // A blank title counts as none. A chart without series still reports its type, and the note on
    // missing data takes the place of the Markdown table.
    EXPECT_EQ(out[2]["text"], "[Chart: Untitled Chart]\nType: XY_SCATTER_LINES\n(No data or empty plot)");
    EXPECT_EQ(out[2]["metadata"]["raw_chart_table"], Value::array());

    // An unsupported type, malformed chart XML and a relationship to a missing part: one
    // placeholder each, with the slide's keys only, and the presentation goes on.
    EXPECT_EQ(out[3]["text"], "[Unsupported Chart: Stock]");
    EXPECT_EQ(out[4]["text"], "[Unsupported Chart: Untitled Chart]");
    EXPECT_EQ(out[5]["text"], "[Unsupported Chart: Untitled Chart]");
    EXPECT_EQ(out[3]["metadata"].size(), 4u);
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Chart extraction failed: unsupported chart type stockChart"));
}

TEST_F(PythonPPTXLoaderTest, ALyingChartShownByManyFramesIsReadForWhatItHolds) {
    // Two points claiming two billion, shown by 10 frames on each of 100 slides.
    auto claim = [](const std::string& cache, const std::string& points) {
        // Writes a cache whose count claims two billion points while it holds just those passed
        // in. A reader that sized its lists by ptCount would have to make room for the claim at
        // each frame.
        return "<c:" + cache + "><c:ptCount val=\"2000000000\"/>" + points + "</c:" + cache + ">";
    };
    std::string bar = "<c:barChart><c:barDir val=\"col\"/><c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:cat><c:strRef><c:f>C</c:f>" +
                      claim("strCache", "<c:pt idx=\"0\"><c:v>Q1</c:v></c:pt><c:pt idx=\"1\"><c:v>Q2</c:v></c:pt>") +
                      "</c:strRef></c:cat><c:val><c:numRef><c:f>V</c:f>" +
                      claim("numCache", "<c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt>") +
                      "</c:numRef></c:val></c:ser></c:barChart>";
    std::vector<zt_test::Slide> slides;
    // 100 slides with 10 frames each point to the same chart part, so 1000 elements are expected,
    // the last of them on slide 100.
    for (int i = 0; i < 100; ++i) {
        std::string frames;
        for (int f = 0; f < 10; ++f) frames += chart_ref("rIdC");
        slides.push_back({frames, "", {{"rIdC", "chart", "../charts/chart1.xml"}}});
    }
    Value out = load(slides, {{"ppt/charts/chart1.xml", chart_part("", bar)}});
    ASSERT_EQ(out.size(), 1000u);
    const Value grid = Value::parse(R"([["Category","Series 0"],["Q1","1.0"],["Q2","2.0"]])");
    for (const Value& e : out) ASSERT_EQ(e["metadata"]["raw_chart_table"], grid);
    EXPECT_EQ(out[999]["metadata"]["slide_number"], 100);
}

TEST_F(PythonPPTXLoaderTest, OfficeEscapesInTextAreDecoded) {
    std::string cell_table = table(1, {tc("a_x0008_b")});
    // An escape has the form _xHHHH_. In Q_x005F_x0031_ the piece _x005F_ stands for an
    // underscore, which gives Q_x0031_; that result must not be decoded a second time into Q1.
    std::string bar = "<c:barChart><c:barDir val=\"col\"/>" + series(0, "S_x0041_", {"Q_x005F_x0031_"}, {"1"}) + "</c:barChart>";
    Value out = one(sp(para(run("one_x000B_two") + "<a:br/>" + run("three_xD83D__xDE00_"))) + cell_table + chart_ref("rIdC1"),
                    {{"rIdC1", "chart", "../charts/chart1.xml"}},
                    {{"ppt/charts/chart1.xml", chart_part(rich_title("T_x0009_itle"), bar)}});
    ASSERT_EQ(out.size(), 3u);
    // The decoded vertical tab is the character a line break reads as.
    EXPECT_EQ(out[0]["text"], "one\vtwo\vthree\xF0\x9F\x98\x80");
    EXPECT_EQ(out[1]["metadata"]["raw_table"], Value::parse(R"([["a\bb"]])"));
    EXPECT_EQ(out[2]["metadata"]["raw_chart_table"], Value::parse(R"([["Category","SA"],["Q_x0031_","1.0"]])"));
    EXPECT_EQ(out[2]["text"].get<std::string>().rfind("[Chart: T\title]\n", 0), 0u) << out[2]["text"];
}

TEST_F(PythonPPTXLoaderTest, GuardAndBadFiles) {
    PythonPPTXLoader loader;
    LogCapture logs;
    // The guard wants exactly the pptx extension: .ppt and .pptm are refused, and so is a file
    // named pptx without a dot.
    for (const char* bad : {"a.ppt", "a.pptm", "pptx"}) EXPECT_THROW(loader.load(dir_.file(bad)), UnsupportedFileExtensionError);
    EXPECT_TRUE(logs.records().empty());
    // Upper case passes the guard, so this error comes from the content, which is no ZIP archive.
    EXPECT_THROW(loader.load(dir_.write("bad.PPTX", "PK junk")), ValueError);
    std::string path = dir_.file("broken.pptx");
    auto parts = zt_test::pptx_package({{sp(para(run("x"))), "", {}}});
    // The archive stays whole and just the slide's XML loses its last 20 characters, so the error
    // arises in parsing that part; the message must name both the file and the part.
    for (auto& [name, content] : parts)
        if (name == "ppt/slides/slide1.xml") content.resize(content.size() - 20);
    zt_test::write_zip(path, parts);
    try {
        loader.load(path);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find(path + ": ppt/slides/slide1.xml: malformed XML"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zanth_tessel::loader
