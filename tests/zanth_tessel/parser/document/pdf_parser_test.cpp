#include "zanth_tessel/parser/document/pdf_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "elements.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::parser {
namespace {

using pdf_parser::YCoordinate;
using pdf_parser::YCoordinateFrequency;
using zt_test::element;
using zt_test::metadata;
using zt_test::structures;

const std::string kBody(60, 'b');  // body lines carry most characters, so Arial 10 is the body style

// One text element as the PDF loaders write it.
Value text_element(const std::string& text, int page, double bottom, double top, const Value& family = "Arial",
                   const Value& size = 10, const Value& height = 792, const std::string& structure = "uncategorized") {
    Value extra = {{"page_number", page}, {"coordinates", {72, 300, bottom, top}}};
    if (!family.is_discarded()) extra["font_family"] = family;
    if (!size.is_discarded()) extra["font_size"] = size;
    if (!height.is_discarded()) extra["layout_height"] = height;
    return element(text, structure, metadata("pdf", extra));
}
const Value kAbsent = Value(Value::value_t::discarded);

Value body(int page, double bottom) { return text_element(kBody, page, bottom, bottom - 10); }

// The steps, made callable from the tests.
struct ExposedPDFParser : PDFParser {
    using PDFParser::_get_frequency_with_tolerance;
    using PDFParser::_get_y_coordinate_page_frequency;
};

TEST(PDFParserTest, EmptyListAndOnlyStructureChanges) {
    EXPECT_EQ(PDFParser().parse(Value::array()), Value::array());
    Value input = Value::array({body(1, 200), text_element("Big", 1, 100, 80, "Arial", 20), body(2, 200)});
    const Value original = input;
    Value out = PDFParser().parse(input, Kwargs{{"unrelated", "x"}});
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].at("text"), original[i].at("text"));
        EXPECT_EQ(out[i].at("metadata"), original[i].at("metadata"));
    }
    EXPECT_EQ(structures(out), (std::vector<std::string>{"paragraph", "title", "paragraph"}));
    EXPECT_EQ(input, original);
}

TEST(PDFParserTest, HeaderAndFooterBandsOnRecurringLines) {
    struct Case {
        double bottom, top;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {99, 89, "header"}, {100, 90, "paragraph"}, {728, 718, "footer"}, {727, 717, "paragraph"},
        {400, 390, "paragraph"},  // recurs on every page but lies between the bands
    };
    for (const auto& c : cases) {
        Value doc = Value::array({body(1, 300), text_element("line", 1, c.bottom, c.top), body(2, 320),
                                  text_element("line", 2, c.bottom, c.top)});
        Value out = PDFParser().parse(doc);
        EXPECT_EQ(out[1].at("structure"), c.expected) << c.bottom << "/" << c.top;
        EXPECT_EQ(out[3].at("structure"), c.expected) << c.bottom << "/" << c.top;
    }
    // A single page never has headers: each position counts at most once.
    Value one_page = Value::array({body(1, 300), text_element("line", 1, 50, 40), text_element("line", 1, 50, 40)});
    EXPECT_EQ(structures(PDFParser().parse(one_page)), (std::vector<std::string>(3, "paragraph")));
}

// Running page numbers and dates beyond the bands (a LaTeX page number about 90 points above the
// foot of an A4 page): the page's lowest text in its bottom quarter is a footer, its highest in
// the top quarter a header; other text there, or text with words, is not.
TEST(PDFParserTest, RunningPageNumbersAndDatesBeyondTheBandsAreFootersAndHeaders) {
    Value doc = Value::array();
    for (int page = 1; page <= 3; ++page) {
        doc.push_back(text_element("May 9, 2022", page, 130, 120, "Arial", 10, 842));
        doc.push_back(text_element(kBody, page, 300 + page, 290 + page, "Arial", 10, 842));
        doc.push_back(text_element("Chapter one", page, 700, 690, "Arial", 10, 842));  // recurs, has words
        doc.push_back(text_element("12", page, 720, 710, "Arial", 10, 842));  // recurs, not the lowest
        doc.push_back(text_element(kBody, page, 730 + page, 721, "Arial", 10, 842));
        doc.push_back(text_element(std::to_string(page), page, 754, 740, "Arial", 10, 842));
    }
    doc.push_back(text_element("7", 3, 420, 410, "Arial", 10, 842));
    doc.push_back(text_element("7", 2, 420, 410, "Arial", 10, 842));  // lowest of nothing, mid-page
    Value out = PDFParser().parse(doc);
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(out[page * 6 + 0].at("structure"), "header") << page;
        EXPECT_EQ(out[page * 6 + 2].at("structure"), "paragraph") << page;
        EXPECT_EQ(out[page * 6 + 3].at("structure"), "paragraph") << page;
        EXPECT_EQ(out[page * 6 + 5].at("structure"), "footer") << page;
    }
    EXPECT_EQ(out[18].at("structure"), "paragraph");
}

// A running head repeats its text; a heading or slide title that opens every page at the same
// place changes from page to page and stays text, however often its place recurs.
TEST(PDFParserTest, OnlyRecurringTextAtARecurringEdgePlaceIsAHeaderOrFooter) {
    struct Case {
        std::string name;
        double bottom, top;
        std::function<std::string(int)> text;  // of pages 1 to 6: a header needs its text on 3
        const char* expected;
    };
    const char* slides[] = {"Motivation", "Motivation", "Model", "Model", "Results", "Summary"};
    const std::vector<Case> cases = {
        {"same text", 50, 40, [](int) { return "Pipeline Manual"; }, "header"},
        {"changing number", 50, 40, [](int p) { return "Chapter " + std::to_string(p) + " of 6"; }, "header"},
        {"page number", 750, 740, [](int p) { return std::to_string(p); }, "footer"},
        {"footline", 760, 750, [](int p) { return "Talk title " + std::to_string(p) + " / 6"; }, "footer"},
        {"section headings", 50, 40, [](int p) { return std::to_string(p) + " Step " + std::string(1, 'A' + p); },
         "paragraph"},
        {"slide titles, shown twice at most", 60, 45, [&](int p) { return slides[p - 1]; }, "paragraph"},
        {"closing lines", 760, 750, [](int p) { return "Questions " + std::string(p, 'x'); }, "paragraph"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value doc = Value::array();
        for (int page = 1; page <= 6; ++page) {
            doc.push_back(text_element(c.text(page), page, c.bottom, c.top));
            doc.push_back(body(page, 300 + page));
        }
        Value out = PDFParser().parse(doc);
        for (int page = 0; page < 6; ++page) EXPECT_EQ(out[2 * page].at("structure").get<std::string>(), c.expected) << page + 1;
    }
    // The navigation line of every slide names "Summary" at its place; the last slide's title
    // "Summary", at the place of the slide titles, is no running head.
    Value doc = Value::array();
    for (int page = 1; page <= 6; ++page) {
        doc.push_back(text_element("Summary", page, 8, 2, "Arial", 6));
        doc.push_back(text_element(slides[page - 1], page, 60, 45));
        doc.push_back(body(page, 300 + page));
    }
    Value out = PDFParser().parse(doc);
    for (int page = 0; page < 6; ++page) {
        EXPECT_EQ(out[3 * page].at("structure"), "header") << page + 1;
        EXPECT_EQ(out[3 * page + 1].at("structure"), "paragraph") << page + 1;
    }
}

TEST(PDFParserTest, ToleranceMergesNearbyHeaderPositions) {
    auto document = [] {
        Value doc = Value::array();
        for (int page = 1; page <= 5; ++page) {
            if (page <= 2) doc.push_back(text_element("Running head", page, 50, 40));
            if (page == 3) doc.push_back(text_element("Running head", page, 51, 41));
            doc.push_back(body(page, 200 + page));
        }
        return doc;
    };
    Value strict = PDFParser().parse(document());
    Value merged = PDFParser().parse(document(), Kwargs{{"header_footer_tolerance", 1}});
    for (std::size_t i : {0u, 2u, 4u}) {
        EXPECT_EQ(strict[i].at("structure"), "paragraph");
        EXPECT_EQ(merged[i].at("structure"), "header");
    }
    EXPECT_THROW(PDFParser().parse(document(), Kwargs{{"header_footer_tolerance", "1"}}), TypeError);
    EXPECT_THROW(PDFParser().parse(document(), Kwargs{{"header_footer_tolerance", nullptr}}), TypeError);
}

TEST(PDFParserTest, ToleranceMergeDoesNotChain) {
    YCoordinateFrequency counts;
    counts[YCoordinate{50, 40}] = 1;
    counts[YCoordinate{52, 42}] = 1;
    counts[YCoordinate{54, 44}] = 1;
    ExposedPDFParser parser;
    auto merged = parser._get_frequency_with_tolerance(counts, 2);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged.entries()[0], (std::pair<YCoordinate, std::int64_t>{{50, 40}, 2}));
    EXPECT_EQ(merged.entries()[1], (std::pair<YCoordinate, std::int64_t>{{52, 42}, 3}));
    EXPECT_EQ(merged.entries()[2], (std::pair<YCoordinate, std::int64_t>{{54, 44}, 2}));
    for (double tolerance : {0.0, -1.0}) {
        auto unchanged = parser._get_frequency_with_tolerance(counts, tolerance);
        EXPECT_EQ(unchanged.entries(), counts.entries());
    }
}

// The merge sums, for each position, the counts of every position within the tolerance in
// bottom and in top; compare the fast form with the pairwise definition on random tables.
TEST(PDFParserTest, ToleranceMergeAgreesWithPairwiseDefinition) {
    std::mt19937 random(7);
    ExposedPDFParser parser;
    for (int round = 0; round < 60; ++round) {
        YCoordinateFrequency counts;
        int size = 1 + static_cast<int>(random() % 120);
        bool fractional = round % 3 == 0;
        for (int i = 0; i < size; ++i) {
            double bottom = static_cast<double>(random() % 40);
            double top = bottom - static_cast<double>(random() % 12);
            if (fractional) bottom += 0.25 * static_cast<double>(random() % 4);
            counts[YCoordinate{bottom, top}] += 1 + static_cast<std::int64_t>(random() % 5);
        }
        for (double tolerance : {0.5, 1.0, 2.0, 3.75, 100.0}) {
            auto merged = parser._get_frequency_with_tolerance(counts, tolerance);
            ASSERT_EQ(merged.size(), counts.size());
            std::size_t i = 0;
            for (const auto& [p, own] : counts) {
                std::int64_t expected = own;
                for (const auto& [q, count] : counts)
                    if (!(q == p) && std::abs(p.bottom - q.bottom) <= tolerance && std::abs(p.top - q.top) <= tolerance)
                        expected += count;
                ASSERT_EQ(merged.entries()[i].first, p);
                ASSERT_EQ(merged.entries()[i].second, expected) << "round " << round << " tolerance " << tolerance;
                ++i;
            }
        }
    }
}

TEST(PDFParserTest, PositionsCountOncePerPageRun) {
    Value doc = Value::array({
        text_element("a", 1, 50, 40), text_element("b", 1, 50, 40),
        element("table", "table", metadata("pdf", {{"page_number", 2}, {"coordinates", {0, 1, 50, 40}}})),
        text_element("c", 1, 50, 40),  // page 1 again: a run of its own
        element("no coordinates", "uncategorized", metadata("pdf", {{"page_number", 3}})),
        text_element("d", 3, 60, 50),
    });
    ExposedPDFParser parser;
    auto counts = parser._get_y_coordinate_page_frequency(model::Element::from_list_dict(doc));
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(*counts.find(YCoordinate{50, 40}), 3);
    EXPECT_EQ(*counts.find(YCoordinate{60, 50}), 1);
}

TEST(PDFParserTest, FooterUsesEachElementsOwnPageHeight) {
    Value doc = Value::array();
    for (int page = 1; page <= 3; ++page) {
        // The first element of the document has no height; a missing height once made every
        // recurring line a footer.
        doc.push_back(text_element(kBody, page, 300 + page, 290 + page, "Arial", 10, page == 1 ? kAbsent : Value(792)));
        doc.push_back(text_element("mid-page line", page, 400, 390));
        doc.push_back(text_element("small page foot", page, 550, 540, "Arial", 10, 600));
        doc.push_back(text_element("foot without height", page, 780, 770, "Arial", 10, kAbsent));
        doc.push_back(text_element("foot with zero height", page, 781, 771, "Arial", 10, 0));
        doc.push_back(text_element("page foot", page, 782, 772));
    }
    Value out = PDFParser().parse(doc);
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(out[page * 6 + 1].at("structure"), "paragraph");
        EXPECT_EQ(out[page * 6 + 2].at("structure"), "footer");  // 540 > 600 - 75
        EXPECT_EQ(out[page * 6 + 3].at("structure"), "paragraph");
        EXPECT_EQ(out[page * 6 + 4].at("structure"), "paragraph");
        EXPECT_EQ(out[page * 6 + 5].at("structure"), "footer");
    }
}

TEST(PDFParserTest, FootnoteCandidates) {
    struct Case {
        Value family, size;
        double top;
        Value height;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Arial", 8, 700, 792, "footnote"},     {"Arial", 8, 594, 792, "paragraph"},
        {"Arial", 8, 595, 792, "footnote"},     {"Arial", 10, 700, 792, "paragraph"},
        {"Arial", 12, 700, 792, "title"},       {"Arial-Bold", 7, 700, 792, "paragraph"},
        {"Arial-bold", 8, 700, 792, "footnote"}, {"Arial", 8, 700, kAbsent, "paragraph"},
        {"Arial", 8, 700, -5, "paragraph"},
    };
    for (const auto& c : cases) {
        Value doc = Value::array({body(1, 200), body(1, 220), text_element("note", 1, c.top + 8, c.top, c.family, c.size, c.height)});
        Value out = PDFParser().parse(doc);
        EXPECT_EQ(out[2].at("structure"), c.expected) << c.family << " " << c.size << " " << c.top;
    }
}

TEST(PDFParserTest, FootnotesUndoneOnlyByLowerUncategorizedText) {
    Value doc = Value::array({
        body(1, 200),
        text_element("note undone", 1, 708, 700, "Arial", 8),
        text_element("body text lower down", 1, 750, 740, "Arial", 10),
        body(2, 200),
        text_element("note kept", 2, 708, 700, "Arial", 8),
        text_element("second note", 2, 728, 720, "Arial", 8),
        element("table", "table", metadata("pdf", {{"page_number", 2}, {"coordinates", {0, 1, 780, 760}}})),
        text_element("set footer", 2, 790, 785, "Arial", 10, 792, "footer"),
        body(3, 200),
        text_element("arrived as footnote", 3, 708, 700, "Arial", 14, 792, "footnote"),
        text_element(kBody, 3, 755, 745),
        body(4, 200),
        text_element("arrived as footnote, kept", 4, 708, 700, "Arial", 14, 792, "footnote"),
    });
    Value out = PDFParser().parse(doc);
    EXPECT_EQ(out[1].at("structure"), "paragraph");
    EXPECT_EQ(out[4].at("structure"), "footnote");
    EXPECT_EQ(out[5].at("structure"), "footnote");
    EXPECT_EQ(out[9].at("structure"), "title");  // back to uncategorized, then its style's category
    EXPECT_EQ(out[12].at("structure"), "footnote");
}

TEST(PDFParserTest, APageMetAgainKeepsItsEarlierElements) {
    Value doc = Value::array({
        body(1, 200),
        text_element(kBody, 1, 760, 750),
        body(2, 200),
        text_element("note", 1, 708, 700, "Arial", 8),  // page 1 again, above page 1's lowest text
    });
    Value out = PDFParser().parse(doc);
    EXPECT_EQ(out[3].at("structure"), "paragraph");
}

TEST(PDFParserTest, FontStylesBecomeTitleAndHeadingsInReadingOrder) {
    struct Style {
        const char* family;
        double size;
        const char* expected;
    };
    const std::vector<Style> styles = {
        {"Arial", 14, "title"},          {"Arial", 12, "heading 1"},     {"Arial-Bold", 9, "heading 2"},
        {"Arial-Bold", 8, "heading 3"},  {"Arial-Bold", 7, "paragraph"}, {"Arial", 11, "heading 4"},
        {"Arial", 10, "paragraph"},      {"Times", 14, "heading 5"},     {"Arial", 18, "heading 6"},
        {"Arial", 16, "paragraph"},  // an eighth candidate style
        {"Arial", 14, "title"},      // a later element of the first style
    };
    Value doc = Value::array({body(1, 150)});
    double bottom = 160;
    for (const auto& s : styles) {
        bottom += 10;
        doc.push_back(text_element("Section", 1, bottom, bottom - 8, s.family, s.size));
    }
    Value out = PDFParser().parse(doc);
    for (std::size_t i = 0; i < styles.size(); ++i) EXPECT_EQ(out[i + 1].at("structure"), styles[i].expected) << i;
}

// Without an outline, a title page's lines set larger than the body (author, date, an abstract's
// head) are paragraphs: as headings of a level no later heading takes they labelled every chunk.
// The headings of styles that head later pages stay, and a title set in two lines is one title.
TEST(PDFParserTest, TitlePageLinesAreNoHeadingsWithoutAnOutline) {
    Value doc = Value::array({text_element("Parallel pages with notes called on the right", 1, 60, 43, "Times", 17),
                              text_element("page but printed on the left page", 1, 80, 63, "Times", 17),
                              text_element("Ann Author", 1, 100, 88, "Arial", 12),
                              text_element("Version 4.3 - May 2013", 1, 115, 103, "Arial", 12),
                              text_element("Summarium", 1, 130, 121, "Arial-Bold", 9), body(1, 150),
                              text_element("1 Introduction", 1, 170, 156, "Arial-Bold", 14), body(1, 190),
                              text_element("2 Usage", 2, 60, 46, "Arial-Bold", 14), body(2, 80)});
    Value out = PDFParser().parse(doc);
    EXPECT_EQ(structures(out), (std::vector<std::string>{"title", "paragraph", "paragraph", "paragraph", "paragraph",
                                                         "heading 3", "paragraph", "heading 3", "paragraph"}));
    EXPECT_EQ(out[0].at("text"), "Parallel pages with notes called on the right page but printed on the left page");

    // On a page alone the same lines keep the font rule's headings.
    Value one_page = Value::array({text_element("Ann Author", 1, 100, 88, "Arial", 12), body(1, 150),
                                   text_element("1 Introduction", 1, 170, 156, "Arial-Bold", 14), body(1, 190)});
    EXPECT_EQ(structures(PDFParser().parse(one_page)),
              (std::vector<std::string>{"title", "paragraph", "heading 1", "paragraph"}));
}

// TeX's fonts say their weight in series letters, not in words: a line at the body size in a
// bold Computer Modern or EC name is a heading, as "Arial-Bold" would be, and never a footnote;
// the regular, italic and typewriter names of the same families stay paragraphs.
TEST(PDFParserTest, BoldTeXFontNamesAreBold) {
    struct Name {
        const char* family;
        bool bold;
    };
    const std::vector<Name> names = {
        {"RBAFXT+SFSX1095", true}, {"SFBX1200", true},  {"SFSO1000", true},   {"ECBX1000", true},
        {"TCSX1000", true},        {"CMBX12", true},    {"ABCDEF+CMSSBX10", true}, {"CMB10", true},
        {"CMBXTI10", true},        {"CMMIB10", true},   {"cmbx10", true},     {"LMSans10-Bold", true},
        {"ZFCXOZ+SFSS1095", false}, {"SFRM1000", false}, {"SFTT0900", false}, {"SFSI1095", false},
        {"CMR10", false},          {"CMSS10", false},   {"CMBR10", false},    {"CMTT10", false},
        {"SFSX", false},           {"SFSX10950", false}, {"XYSX1095", false}, {"Arial", false},
        {"Abcdef+CMBX10", false},
    };
    for (const auto& name : names) {
        // Body text in a regular face at 10.95 points, then the name's line at the same size.
        Value doc = Value::array({text_element(kBody, 1, 150, 140, "SFSS1095", 10.95),
                                  text_element("Inputs", 1, 170, 160, name.family, 10.95)});
        EXPECT_EQ(PDFParser().parse(doc)[1].at("structure"), name.bold ? "title" : "paragraph") << name.family;
        // Small text at the foot of the page: a footnote unless its face is bold.
        Value low = Value::array({text_element(kBody, 1, 150, 140, "SFSS1095", 10.95),
                                  text_element("1 A note.", 1, 760, 750, name.family, 8)});
        EXPECT_EQ(PDFParser().parse(low)[1].at("structure"), name.bold ? "paragraph" : "footnote") << name.family;
    }
}

// A heading's style makes a heading only of text that can label a section: page numbers, dates,
// contents lines, list items and paragraphs set in that style stay paragraphs.
TEST(PDFParserTest, TextsThatCannotLabelASectionAreNoHeadings) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"5 Basics", "heading 1"},
        {"May the source be with you", "heading 1"},
        {"Release 2.1 notes", "heading 1"},
        {std::string(120, 'w'), "heading 1"},
        {std::string(121, 'w'), "paragraph"},
        {"73", "paragraph"},
        {" - 12 - ", "paragraph"},
        {"xiv", "paragraph"},
        {"May 9, 2022", "paragraph"},
        {"September 3, 2016", "paragraph"},
        {"Tuesday, 18 August 2022", "paragraph"},
        {"06/01/2012", "paragraph"},
        {"2022-11-13 v7.00u", "paragraph"},
        {"4.1 Save catcodes . . . . . . . . . 11", "paragraph"},
        {"8.1) Preamble.............................3", "paragraph"},
        {"A debmake(1) manpage . .", "paragraph"},
        {"Index . . 129", "paragraph"},
        {"Wait...", "heading 1"},
        {"To be continued. . . soon", "heading 1"},
        {"We can do it efficiently, but . . .", "heading 1"},
        {"Optimal partitioning is hopeless, but. . .", "heading 1"},
        {"Tables . . . 12", "paragraph"},
        {"\u2022 a library source", "paragraph"},
        {"   ", "paragraph"},
        {"(cid:43)", "paragraph"},
    };
    for (const auto& c : cases) {
        // The title's and the heading's styles are decided by texts that can label a section.
        Value doc = Value::array({text_element("Manual", 1, 90, 70, "Arial", 20), text_element("Intro", 1, 120, 110, "Arial", 14),
                                  body(1, 200), text_element(c.text, 1, 300, 290, "Arial", 14), body(1, 320), body(1, 340)});
        Value out = PDFParser().parse(doc);
        EXPECT_EQ(out[3].at("structure"), c.expected) << c.text;
    }
}

TEST(PDFParserTest, AStyleTakesItsLevelFromItsFirstTextThatCanLabelASection) {
    // The date comes first in the 12-point style; without the guard it made that style the title
    // and every real section a lower level.
    Value doc = Value::array({text_element("May 9, 2022", 1, 90, 70, "Arial", 12), text_element("1 Basics", 1, 120, 100, "Arial", 14),
                              body(1, 200), text_element("1.1 Setup", 1, 300, 290, "Arial", 12), body(1, 320),
                              text_element("3", 1, 400, 390, "Arial", 16)});
    EXPECT_EQ(structures(PDFParser().parse(doc)),
              (std::vector<std::string>{"paragraph", "title", "paragraph", "heading 1", "paragraph", "paragraph"}));
}

// A manual whose code listings (9-point) hold the most characters: its 10-point prose is larger
// than the body style, yet a style that carries most of its text in paragraphs is no heading
// style, and its short sentences stay paragraphs.
TEST(PDFParserTest, AStyleOfParagraphsIsNoHeadingStyle) {
    const std::string code(400, 'c');
    const std::string prose(200, 'p');
    Value doc = Value::array({text_element("1 Usage", 1, 90, 70, "Arial-Bold", 14), text_element("Make it so.", 1, 110, 100),
                              text_element(code, 1, 200, 120, "Mono", 9), text_element(prose, 1, 260, 210),
                              text_element("2 Options", 1, 290, 270, "Arial-Bold", 14), text_element(prose, 1, 330, 300),
                              text_element(code, 1, 500, 340, "Mono", 9)});
    EXPECT_EQ(structures(PDFParser().parse(doc)), (std::vector<std::string>{"title", "paragraph", "paragraph", "paragraph",
                                                                            "title", "paragraph", "paragraph"}));
}

// A small style low on a page is a footnote style only while most of its text is there: code
// listings in a small monospaced font that end a page are body text found on other pages too.
TEST(PDFParserTest, AStyleThatIsBodyTextElsewhereIsNoFootnote) {
    const std::string listing(40, 'c');
    Value doc = Value::array();
    for (int page = 1; page <= 3; ++page) {
        doc.push_back(body(page, 200));
        doc.push_back(body(page, 220));
        doc.push_back(text_element(listing, page, 400, 390, "Mono", 9));
    }
    doc.push_back(text_element("$ make install", 3, 708, 700, "Mono", 9));  // a listing's last line
    doc.push_back(text_element("1 A real note.", 3, 740, 732, "Arial", 8));
    Value out = PDFParser().parse(doc);
    EXPECT_EQ(out[9].at("structure"), "paragraph");
    EXPECT_EQ(out[10].at("structure"), "footnote");

    // The same small style only at page feet stays a footnote style.
    Value notes = Value::array({body(1, 200), text_element(listing, 1, 708, 700, "Mono", 9), body(2, 200),
                                text_element(listing, 2, 708, 700, "Mono", 9)});
    EXPECT_EQ(structures(PDFParser().parse(notes)),
              (std::vector<std::string>{"paragraph", "footnote", "paragraph", "footnote"}));
}

TEST(PDFParserTest, ParagraphStyleCountsAllUncategorizedTextAndFirstWinsTies) {
    // Equal totals: the style met first is the body style.
    Value tie = Value::array({text_element("aaaa", 1, 200, 190, "Arial", 10), text_element("bbbb", 1, 220, 210, "Times", 12)});
    EXPECT_EQ(structures(PDFParser().parse(tie)), (std::vector<std::string>{"paragraph", "title"}));
    Value reversed = Value::array({tie[1], tie[0]});
    EXPECT_EQ(structures(PDFParser().parse(reversed)), (std::vector<std::string>{"paragraph", "paragraph"}));

    // Header text weighs in: the 20-point running head carries most characters.
    const std::string head(100, 'h');
    Value doc = Value::array({text_element(head, 1, 50, 30, "Big", 20), body(1, 200), text_element("14", 1, 300, 290, "Arial", 14),
                              text_element(head, 2, 50, 30, "Big", 20), body(2, 210)});
    EXPECT_EQ(structures(PDFParser().parse(doc)),
              (std::vector<std::string>{"header", "paragraph", "paragraph", "header", "paragraph"}));
}

TEST(PDFParserTest, WithoutFontDataEverythingIsAParagraphAndRolesStillApply) {
    auto no_font = [](const std::string& text, int page, const Value& role) {
        Value extra = {{"page_number", page}, {"coordinates", {0, 1, 50, 40}}, {"layout_height", 792}};
        if (!role.is_null()) extra["role"] = role;
        return element(text, "uncategorized", metadata("pdf", extra));
    };
    Value doc = Value::array({no_font("t", 1, "title"), no_font("h", 1, nullptr), no_font("h", 2, nullptr),
                              no_font("n", 2, "pageNumber"), element("only null", "uncategorized",
                                  metadata("pdf", {{"font_family", nullptr}, {"font_size", nullptr}}))});
    EXPECT_EQ(structures(PDFParser().parse(doc)),
              (std::vector<std::string>{"title", "paragraph", "paragraph", "footer", "paragraph"}));

    Value tables = Value::array({element("t", "table", metadata("pdf", {{"page_number", 1}})),
                                 element("t", "table", metadata("pdf", {{"role", "footnote"}}))});
    EXPECT_EQ(structures(PDFParser().parse(tables)), (std::vector<std::string>{"table", "footnote"}));
}

TEST(PDFParserTest, RolesHaveTheLastWord) {
    auto with_role = [](Value e, const Value& role) {
        e["metadata"]["role"] = role;
        return e;
    };
    Value doc = Value::array({
        with_role(text_element("head", 1, 50, 40), "title"), body(1, 200),
        with_role(text_element("head", 2, 50, 40), "pageHeader"), with_role(body(2, 220), "sectionHeading"),
        with_role(body(2, 230), "pageFooter"), with_role(body(2, 240), "footnote"), with_role(body(2, 250), "unknown"),
        with_role(body(2, 260), "Title"), with_role(body(2, 270), 3),
        with_role(text_element("x", 2, 280, 270, "Arial", 10, 792, "heading"), "none"),
    });
    EXPECT_EQ(structures(PDFParser().parse(doc)),
              (std::vector<std::string>{"title", "paragraph", "header", "heading 1", "footer", "footnote", "paragraph",
                                        "paragraph", "paragraph", "heading"}));
}

TEST(PDFParserTest, IncompletePositionOrFontDataIsLeftOutOfTheStatistics) {
    auto custom = [](const std::string& text, const Value& extra) {
        Value meta = metadata("pdf", {{"page_number", 1}, {"layout_height", 792}});
        for (const auto& [k, v] : extra.items()) meta[k] = v;
        return element(text, "uncategorized", meta);
    };
    Value doc = Value::array({
        body(1, 200), text_element("Running head", 1, 50, 40),
        custom("no coordinates", {{"font_family", "Arial"}, {"font_size", 14}}),
        custom("short coordinates", {{"coordinates", {1, 2, 3}}, {"font_family", "Arial"}, {"font_size", 8}}),
        custom("null coordinate", {{"coordinates", {1, 2, nullptr, 700}}, {"font_family", "Arial"}, {"font_size", 8}}),
        custom("null family", {{"coordinates", {1, 2, 310, 300}}, {"font_family", nullptr}, {"font_size", 30}}),
        custom("text size", {{"coordinates", {1, 2, 320, 310}}, {"font_family", "Arial"}, {"font_size", "big"}}),
        custom("NaN size", {{"coordinates", {1, 2, 330, 320}}, {"font_family", "Arial"}, {"font_size", NAN}}),
        custom("NaN size again", {{"coordinates", {1, 2, 740, 730}}, {"font_family", "Arial"}, {"font_size", NAN}}),
        body(2, 220), text_element("Running head", 2, 50, 40),
    });
    Value out;
    ASSERT_NO_THROW(out = PDFParser().parse(doc));
    EXPECT_EQ(structures(out),
              (std::vector<std::string>{"paragraph", "header", "title", "paragraph", "paragraph", "paragraph",
                                        "paragraph", "paragraph", "paragraph", "paragraph", "header"}));
}

TEST(PDFParserTest, WithoutUsableFontDataEverythingIsAParagraph) {
    // Font keys of the wrong kind on every element: no style to weigh, yet nothing stays
    // uncategorized, and the recurring lines near the top still become no header.
    Value doc = Value::array();
    for (int page = 1; page <= 3; ++page) {
        doc.push_back(text_element("Running head", page, 50, 40, nullptr, 10));
        doc.push_back(text_element(kBody, page, 200, 190, "Arial", "ten"));
        doc.push_back(text_element("only size", page, 300, 290, kAbsent, Value::array()));
    }
    EXPECT_EQ(structures(PDFParser().parse(doc)), std::vector<std::string>(9, "paragraph"));
}

// The outline a loader hands on under "outline": its entries label the texts they name, at the
// entry's level, matched by words (section numbers, case, punctuation and ligatures aside) on the
// entry's page or a neighbouring one. Text the font styles make a heading but the outline does
// not name goes one level below the outline heading before it; the key leaves the metadata.
TEST(PDFParserTest, OutlineEntriesAreTheHeadings) {
    Value doc = Value::array({
        text_element("The pipeline", 1, 80, 60, "Arial", 24),            // 0: title-page line
        text_element("J. Doe https://example.org", 1, 110, 100, "Arial", 14),  // 1: author line
        text_element("1 Loading", 1, 200, 186, "Arial-Bold", 14),        // 2
        body(1, 250),
        text_element("1.1 Efficient readers", 2, 120, 108, "Arial-Bold", 12),  // 4: "ﬃ" in the outline
        text_element("Some beautiful flowers", 2, 300, 276, "Arial", 24),  // 5: an example set large
        body(2, 350),
        text_element("Loading", 3, 50, 40),                              // 7: the words of an entry of page 1
        text_element("2 Parsing", 4, 120, 106, "Arial-Bold", 14),        // 8: its entry says page 3
        body(4, 350),
        text_element("A.1 Tables", 4, 400, 388, "Arial-Bold", 12),       // 10
        text_element("Deep", 4, 420, 410, "Arial-Bold", 12),             // 11: level 8 in the outline
        body(4, 450),
        text_element("Part III Indexing", 5, 120, 106, "Arial-Bold", 14),  // 13
        text_element("3.1 Stores The index is written to a store of vectors.", 5, 200, 150),  // 14: one box
        body(5, 450),
    });
    doc[3]["metadata"]["outline"] = Value::array({
        {1, "Loading", 1}, {2, "1.1 E\uFB03cient readers", 2}, {1, "2. PARSING", 3}, {2, "A.1 Tables", 4},
        {8, "Deep", 4}, {1, "Not in the text", 4}, {1, "Loading", -1}, "malformed", {1, 2, 3},
        {1, "III Indexing", 5}, {2, "3.1 Stores", 5},
    });
    Value out = PDFParser().parse(doc);
    EXPECT_EQ(structures(out),
              (std::vector<std::string>{"heading 1", "heading 1", "heading 1", "paragraph", "heading 2", "heading 3",
                                        "paragraph", "paragraph", "heading 1", "paragraph", "heading 2", "heading 6",
                                        "paragraph", "heading 1", "heading 2", "paragraph", "paragraph"}));
    for (const auto& e : out) EXPECT_FALSE(e.at("metadata").contains("outline"));
    // A heading set in one box with its paragraph is cut from it; both keep the box's metadata.
    EXPECT_EQ(out[14].at("text"), "3.1 Stores");
    EXPECT_EQ(out[15].at("text"), "The index is written to a store of vectors.");
    EXPECT_EQ(out[15].at("metadata"), out[14].at("metadata"));

    // Without the outline the font styles decide alone.
    doc[3]["metadata"].erase("outline");
    EXPECT_EQ(PDFParser().parse(doc)[0].at("structure"), "title");
    // An outline that names no text decides nothing.
    doc[3]["metadata"]["outline"] = Value::array({{1, "Elsewhere", 1}});
    EXPECT_EQ(PDFParser().parse(doc)[0].at("structure"), "title");
}

// A heading the layout set at the end of the box before it ("... juliet 9 Section 2 Kilo papa")
// is cut from it too, a section number the outline's title shares going with it; a title that
// only a box's middle holds names nothing.
TEST(PDFParserTest, AHeadingEndingABoxIsCutFromIt) {
    Value doc = Value::array({
        text_element("India juliet 9 Section 2 Kilo papa", 1, 200, 150),
        text_element("as the table shows. 4.2 Results", 1, 300, 250),
        text_element("Alpha Lima Mike bravo", 1, 400, 350),
        body(1, 450),
    });
    doc[0]["metadata"]["outline"] = Value::array({{1, "Section 2 Kilo papa", 1}, {2, "4.2 Results", 1}, {1, "Lima Mike", 1}});
    const Value out = PDFParser().parse(doc);
    std::vector<std::string> texts;
    for (const auto& e : out) texts.push_back(e.at("text").get<std::string>());
    EXPECT_EQ(texts, (std::vector<std::string>{"India juliet 9", "Section 2 Kilo papa", "as the table shows.",
                                               "4.2 Results", "Alpha Lima Mike bravo", kBody}));
    EXPECT_EQ(structures(out), (std::vector<std::string>{"paragraph", "heading 1", "paragraph", "heading 2",
                                                         "paragraph", "paragraph"}));
    EXPECT_EQ(out[1].at("metadata"), out[0].at("metadata"));
}

// Sixteen thousand entries leading to one page of a document of 3,600 elements and naming none
// change nothing, and take no longer than a few entries would (they had taken minutes: every
// entry tried every element of three pages, splitting each text into words again).
TEST(PDFParserTest, ManyEntriesNamingNothingChangeNothing) {
    Value doc = Value::array();
    for (int page = 1; page <= 3; ++page)
        for (int i = 0; i < 1200; ++i)
            doc.push_back(text_element("word" + std::to_string(i % 60) + " and more", page, 100 + i % 600, 90 + i % 600));
    const Value plain = PDFParser().parse(doc);
    Value outline = Value::array();
    for (int i = 0; i < 16384; ++i) outline.push_back(Value::array({1, "Word" + std::to_string(i) + " elsewhere", 2}));
    doc[0]["metadata"]["outline"] = outline;
    EXPECT_TRUE(PDFParser().parse(doc) == plain);
}

TEST(PDFParserTest, DerivedClassesReplaceSteps) {
    struct NoRoles : PDFParser {
        void _define_structure_based_on_metadata_role(std::vector<model::Element>&) override {}
    };
    struct EverythingSmallIsANote : PDFParser {
        bool _is_element_footnote_candidate(const model::Element& e, const pdf_parser::FontStyle&) override {
            return e.text == "note";
        }
    };
    Value doc = Value::array({body(1, 200), text_element("note", 1, 300, 290, "Times")});
    doc[0]["metadata"]["role"] = "title";
    EXPECT_EQ(structures(NoRoles().parse(doc)), (std::vector<std::string>{"paragraph", "paragraph"}));
    EXPECT_EQ(structures(EverythingSmallIsANote().parse(doc)), (std::vector<std::string>{"title", "footnote"}));
}

TEST(PDFParserTest, MalformedElementsFailTheCall) {
    EXPECT_THROW(PDFParser().parse(Value::array({{{"text", "x"}}})), KeyError);
}

}  // namespace
}  // namespace zanth_tessel::parser
