/*
 * Writes small presentations whose slides show charts, and checks what is read from the cached
 * points in the chart parts. The helpers build the XML from the inside out: point_cache makes the
 * points, bar_chart_part wraps them into a chart, and write_chart_deck places frames for it on
 * slides and saves the file. The tests then compare categories, series lengths and the error text.
 * Trouble with a chart's data is expected in that chart's error field, while the presentation
 * itself still opens.
 */
#include "formats/ooxml/pptx_presentation.hpp"

#include <gtest/gtest.h>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::ooxml {
namespace {

// Used twice: as the graphicData uri that marks a frame as a chart, and as the namespace of the c:
// elements.
constexpr const char* kChartUri = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// The frame holds no data, only a relationship id that the slide's own relationships must define.
std::string chart_frame(const std::string& rid) {
    return std::string("<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"g\"/><p:cNvGraphicFramePr/><p:nvPr/>"
                       "</p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData uri=\"") +
           kChartUri + "\"><c:chart r:id=\"" + rid + "\"/></a:graphicData></a:graphic></p:graphicFrame>";
}

// A cache claiming `count` points and holding {idx, text} pairs.
std::string point_cache(const char* tag, long long count, const std::vector<std::pair<long, std::string>>& pts) {
    // The count is written as given and never compared with the points, so a test can claim far
    // more than it supplies.
    std::string out = std::string("<c:") + tag + "><c:ptCount val=\"" + std::to_string(count) + "\"/>";
    for (const auto& [idx, text] : pts)
        out += "<c:pt idx=\"" + std::to_string(idx) + "\"><c:v>" + text + "</c:v></c:pt>";
    return out + "</c:" + tag + ">";
}

// Makes one series for each value cache, and each series repeats the same category cache. An empty
// title leaves the title element out altogether.
std::string bar_chart_part(const std::string& cat_cache, const std::vector<std::string>& val_caches,
                           const std::string& title = "") {
    std::string series;
    for (std::size_t i = 0; i < val_caches.size(); ++i)
        series += "<c:ser><c:idx val=\"" + std::to_string(i) + "\"/><c:order val=\"" + std::to_string(i) +
                  "\"/><c:cat><c:strRef><c:f>C</c:f>" + cat_cache + "</c:strRef></c:cat><c:val><c:numRef><c:f>V</c:f>" +
                  val_caches[i] + "</c:numRef></c:val></c:ser>";
    std::string heading = title.empty() ? "" : "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>" + title +
                                                   "</a:t></a:r></a:p></c:rich></c:tx></c:title>";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><c:chartSpace xmlns:c=\"") + kChartUri +
           "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart>" + heading +
           "<c:plotArea><c:layout/><c:barChart><c:barDir val=\"col\"/>" + series +
           "</c:barChart></c:plotArea></c:chart></c:chartSpace>";
}

// `slides` slides of `frames` frames each, every frame showing the one chart part.
std::string write_chart_deck(zt_test::TempDir& dir, const std::string& chart, int slides, int frames) {
    std::vector<zt_test::Slide> deck;
    for (int s = 0; s < slides; ++s) {
        std::string shapes;
        for (int f = 0; f < frames; ++f) shapes += chart_frame("rIdC");
        // Each slide has its own relationship, but they all lead to the same part.
        deck.push_back({shapes, "", {{"rIdC", "chart", "../charts/chart1.xml"}}});
    }
    std::string path = dir.file("deck.pptx");
    zt_test::write_zip(path, zt_test::pptx_package(deck, {{"ppt/charts/chart1.xml", chart}}));
    return path;
}

// The reference points into the presentation, which must outlive it. Using at() turns a missing
// slide or shape into an exception.
const PptxChart& only_chart(const PptxPresentation& presentation) {
    const PptxShape& shape = presentation.slides().at(0).shapes.at(0);
    EXPECT_EQ(shape.kind, PptxShape::Kind::chart);
    return *shape.chart;
}

TEST(PptxPresentationTest, ChartCachesHoldThePointsThePartHolds) {
    // A length follows from the highest index kept, plus one, not from the claimed count. With
    // labels at 0 and 2 and values at 0 and 3, the last index is 3, so there are four rows
    // labelled a, empty, c, empty. With a count of 2, the points at 5 and 7 are dropped; the only
    // value left is at 0, so that series has length 1 beside two categories.
    struct Case {
        const char* name;
        std::string chart;
        std::vector<std::string> categories;
        std::vector<std::size_t> values;  // the length of each series' values
    } cases[] = {
        // Two points claiming two billion: two rows, not the claim.
        {"lying count",
         bar_chart_part(point_cache("strCache", 2'000'000'000, {{0, "a"}, {1, "b"}}),
                        {point_cache("numCache", 2'000'000'000, {{0, "1"}, {1, "2"}})}),
         {"a", "b"},
         {2}},
        // A value past the last category label keeps its row, with an empty label; a gap in the
        // middle stays a row of its own.
        {"values past the labels",
         bar_chart_part(point_cache("strCache", 5, {{0, "a"}, {2, "c"}}),
                        {point_cache("numCache", 5, {{0, "1"}, {3, "4"}})}),
         {"a", "", "c", ""},
         {4}},
        // Points at or beyond the count are not the cache's.
        {"points beyond the count",
         bar_chart_part(point_cache("strCache", 2, {{0, "a"}, {1, "b"}, {7, "h"}}),
                        {point_cache("numCache", 2, {{0, "1"}, {5, "6"}})}),
         {"a", "b"},
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zt_test::TempDir dir;
        // The deck always has the same file name, so each case writes into a directory of its own.
        PptxPresentation presentation(write_chart_deck(dir, c.chart, 1, 1));
        const PptxChart& chart = only_chart(presentation);
        ASSERT_EQ(chart.error, "");
        EXPECT_EQ(chart.categories, c.categories);
        // Asserted, because the loop below indexes the series by the expected lengths.
        ASSERT_EQ(chart.series.size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(chart.series[i].values.size(), c.values[i]);
    }
}

TEST(PptxPresentationTest, ChartDataBeyondOneTableIsThatChartsError) {
    zt_test::TempDir dir;
    // One point far ahead would need a million empty slots before it.
    std::string far = bar_chart_part(point_cache("strCache", 2'000'000'000, {{0, "a"}, {1'999'999'999, "z"}}),
                                     {point_cache("numCache", 2, {{0, "1"}})}, "Far");
    PptxPresentation presentation(write_chart_deck(dir, far, 1, 1));
    const PptxChart& chart = only_chart(presentation);
    // The error is stored and not thrown: the constructor above has already returned normally.
    EXPECT_NE(chart.error.find("chart data larger than 1000000 cells"), std::string::npos) << chart.error;
    EXPECT_EQ(chart.title, "Far");
}

TEST(PptxPresentationTest, AChartPartIsReadOnceAndEachFrameCountsItsCells) {
    zt_test::TempDir dir;
    // 100 slides of 10 frames showing one chart that claims two billion points.
    std::string lying = bar_chart_part(point_cache("strCache", 2'000'000'000, {{0, "a"}, {1, "b"}}),
                                       {point_cache("numCache", 2'000'000'000, {{0, "1"}, {1, "2"}})});
    // If the claimed points were counted, the first frame alone would pass the limit; the real
    // ones are few enough for all 1,000 frames.
    PptxPresentation many(write_chart_deck(dir, lying, 100, 10));
    const PptxChart* first = many.slides().front().shapes.front().chart.get();
    std::size_t frames = 0;
    for (const PptxSlide& slide : many.slides())
        for (const PptxShape& shape : slide.shapes) {
            // The same address in each frame shows that they share one chart object instead of
            // holding copies.
            EXPECT_EQ(shape.chart.get(), first);
            ++frames;
        }
    EXPECT_EQ(frames, 1000u);
    EXPECT_EQ(first->categories.size(), 2u);

    // 50,000 categories of one series: 100,002 cells a frame; the tenth frame would pass the
    // cells of one presentation's charts.
    std::vector<std::pair<long, std::string>> labels, values;
    for (long i = 0; i < 50'000; ++i) {
        labels.emplace_back(i, "c");
        values.emplace_back(i, "1");
    }
    std::string big = bar_chart_part(point_cache("strCache", 50'000, labels), {point_cache("numCache", 50'000, values)}, "Big");
    PptxPresentation wide(write_chart_deck(dir, big, 2, 5));
    std::vector<const PptxShape*> shapes;
    for (const PptxSlide& slide : wide.slides())
        for (const PptxShape& shape : slide.shapes) shapes.push_back(&shape);
    ASSERT_EQ(shapes.size(), 10u);
    // A frame counts 50,001 rows, one of them the heading, by 2 columns. Nine frames make 900,018
    // cells and still fit; a tenth would make 1,000,020.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(shapes[i]->chart->error, "") << i;
    // Slides are walked in order with five frames each, so index 9 is the last frame of the second
    // slide, the one the message names. The nine before it keep their data although they show the
    // same part.
    const PptxChart& refused = *shapes[9]->chart;
    EXPECT_NE(refused.error.find("deck.pptx: ppt/slides/slide2.xml: the charts shown would hold more than 1000000 table cells"),
              std::string::npos)
        << refused.error;
    EXPECT_EQ(refused.title, "Big");
    // The refused frame keeps its title but gives up its data.
    EXPECT_TRUE(refused.categories.empty());
}

}  // namespace
}  // namespace zanth_tessel::ooxml
