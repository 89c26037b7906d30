// Opening PDFs: bad input is a clear exception naming the file, never a crash or a leak (the
// dev build runs these under AddressSanitizer).
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "common/fixtures.hpp"
#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "formats/pdf/document.hpp"
#include "formats/pdf/outline.hpp"
#include "support/errors.hpp"

namespace {

using namespace zanth_tessel::formats::pdf;
namespace zt = zanth_tessel;

using zt_test::pdf::kFixtures;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opening `path` fails with E (damage confined to a page is no failure: see the damaged-page
// test); returns its message.
template <class E>
std::string failure_of(const std::string& path) {
    try {
        Document doc(path);
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "no exception for " << path;
    return "";
}

TEST(DocumentTest, ReadsPagesAndFrames) {
    Document doc(kFixtures + "fonts.pdf");
    ASSERT_EQ(doc.page_count(), 2);
    const PageContent page = doc.read_page(0);
    EXPECT_EQ(page.number, 1);
    EXPECT_DOUBLE_EQ(page.width, 612);
    EXPECT_DOUBLE_EQ(page.height, 792);
    ASSERT_FALSE(page.chars.empty());
    EXPECT_EQ(page.chars[0].text, "Q");
    EXPECT_NEAR(page.chars[0].size, 18, 1e-3);  // the font size, not the glyph's full height
    EXPECT_EQ(page.chars[0].fontname, "Helvetica-Bold");
    EXPECT_THROW(doc.read_page(2), zt::IndexError);
}

TEST(DocumentTest, RotatedPageSwapsTheFrame) {
    Document doc(kFixtures + "rotated.pdf");
    const PageContent page = doc.read_page(0);
    // Its MediaBox is 792 x 612; turned by /Rotate 90 the frame stands upright.
    EXPECT_DOUBLE_EQ(page.width, 612);
    EXPECT_DOUBLE_EQ(page.height, 792);
}

TEST(DocumentTest, SubsetFontKeepsItsPrefixAndMapsText) {
    Document doc(kFixtures + "subset_font.pdf");
    const PageContent page = doc.read_page(0);
    ASSERT_FALSE(page.chars.empty());
    const std::string& name = page.chars[0].fontname;
    ASSERT_GT(name.size(), 7u);
    EXPECT_EQ(name[6], '+') << name;
    std::string text;
    for (const Char& c : page.chars) text += c.text;
    EXPECT_NE(text.find("café"), std::string::npos) << text;
}

// A page's characters are the same whether its fonts' readings were learnt on earlier pages of
// the document or on this page first: TeX fonts whose /Differences names MuPDF reads otherwise,
// and a font set that later pages share.
TEST(DocumentTest, FontReadingsLearntOnEarlierPagesReadTheSame) {
    for (const char* name : {"corpus/latex_report.pdf", "debian/pxfontsdocA4.pdf"}) {
        Document in_order(kFixtures + name);
        std::vector<PageContent> pages;
        for (int i = 0; i < in_order.page_count(); ++i) pages.push_back(in_order.read_page(i));
        for (int i = in_order.page_count() - 1; i > 0; i -= 3) {
            Document alone(kFixtures + name);
            const PageContent page = alone.read_page(i);
            ASSERT_EQ(page.chars.size(), pages[i].chars.size()) << name << " page " << i + 1;
            for (size_t k = 0; k < page.chars.size(); ++k) {
                EXPECT_EQ(page.chars[k].text, pages[i].chars[k].text) << name << " page " << i + 1;
                EXPECT_EQ(page.chars[k].x1, pages[i].chars[k].x1) << name << " page " << i + 1;
            }
        }
    }
}

TEST(DocumentTest, FigureTextIsMarked) {
    Document doc(kFixtures + "figure.pdf");
    const PageContent page = doc.read_page(0);
    int inside = 0, outside = 0;
    for (const Char& c : page.chars) (c.in_figure ? inside : outside)++;
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
}

// Reading paths only must see exactly the paths a full read sees: the table finder relies on it.
TEST(DocumentTest, ReadPathsMatchesReadPage) {
    for (const char* name : {"table.pdf", "empty_table.pdf", "figure.pdf", "fonts.pdf", "rotated.pdf", "hundred_pages.pdf"}) {
        Document doc(kFixtures + name);
        for (int i = 0; i < doc.page_count(); ++i) {
            const PageContent full = doc.read_page(i);
            const PageContent paths = doc.read_paths(i);
            EXPECT_TRUE(paths.chars.empty()) << name;
            EXPECT_EQ(paths.number, full.number);
            EXPECT_EQ(paths.width, full.width);
            EXPECT_EQ(paths.height, full.height);
            ASSERT_EQ(paths.paths.size(), full.paths.size()) << name << " page " << i + 1;
            for (size_t k = 0; k < full.paths.size(); ++k) {
                const PathObject& a = full.paths[k];
                const PathObject& b = paths.paths[k];
                EXPECT_TRUE(a.kind == b.kind && a.points == b.points && a.x0 == b.x0 && a.y0 == b.y0 &&
                            a.x1 == b.x1 && a.y1 == b.y1 && a.stroke == b.stroke && a.fill == b.fill &&
                            a.in_figure == b.in_figure)
                    << name << " page " << i + 1 << " path " << k;
            }
        }
    }
}

std::string text_of(const PageContent& page) {
    std::string text;
    for (const Char& c : page.chars) text += c.text;
    return text;
}

// A damaged page reports its damage and keeps what MuPDF drew before it; the others are sound.
TEST(DocumentTest, DamagedPageKeepsWhatCameBefore) {
    zt_test::TempDir dir;
    const std::string broken_image = std::string("BI /W 4 /H 4 /BPC 8 /CS /G ID \x01\x02\n");
    std::string pdf = zt_test::minimal_pdf({zt_test::text_at(72, 720, "Sound"),
                                            zt_test::text_at(72, 720, "Before") + "0 0 m 50 50 l S\n" + broken_image +
                                                zt_test::text_at(72, 690, "After") + "0 0 m 90 90 l S\n",
                                            "/Missing Do\n" + zt_test::text_at(72, 720, "Goes on"), "0 0 m 5 5 l S"});
    // The last page refers to a content stream the file does not hold.
    pdf.replace(pdf.find("/Contents 11 0 R"), 16, "/Contents 99 0 R");
    Document doc(dir.write("damaged.pdf", pdf));
    ASSERT_EQ(doc.page_count(), 4);
    struct Expected {
        const char* text;
        size_t paths;
        const char* error;
    };
    const Expected expected[] = {
        {"Sound", 0, ""},
        {"Before", 1, "damaged content stream (syntax error after inline image)"},
        // MuPDF goes on past a missing resource.
        {"Goes on", 0, "damaged content stream (cannot find XObject resource 'Missing')"},
        {"", 0, "its content stream is missing"},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const PageContent page = doc.read_page(i);
        EXPECT_EQ(text_of(page), expected[i].text);
        EXPECT_EQ(page.paths.size(), expected[i].paths);
        EXPECT_EQ(page.error, expected[i].error);
        EXPECT_EQ(page.readable, i != 3);
        const PageContent paths = doc.read_paths(i);
        EXPECT_EQ(paths.paths.size(), expected[i].paths);
        EXPECT_EQ(paths.error, expected[i].error);
        EXPECT_EQ(paths.readable, i != 3);
    }
    EXPECT_FALSE(doc.repaired());
}

std::vector<std::string> numbered(int count) {
    std::vector<std::string> texts;
    for (int i = 1; i <= count; ++i) texts.push_back("Page " + std::to_string(i));
    return texts;
}

TEST(DocumentTest, PagesAreThoseThePageTreeHolds) {
    struct Case {
        const char* name;
        int held;
        long long claimed;
        std::string more_kids;
        int pages;  // what the document reads
    };
    const Case cases[] = {
        {"a billion claimed, three held", 3, 1'000'000'000, "", 3},
        {"fewer claimed than held: the claim", 10, 3, "", 3},
        {"a tree that holds itself", 2, 2, "2 0 R", 2},
        {"a flat list of many pages", 300, -1, "", 300},
    };
    zt_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("tree.pdf", zt_test::page_tree_pdf(numbered(c.held), c.claimed, c.more_kids));
        Document doc(path);
        ASSERT_EQ(doc.page_count(), c.pages);
        EXPECT_EQ(doc.claimed_page_count(), c.claimed < 0 ? c.held : c.claimed);
        for (int i = 0; i < c.pages; ++i) {
            const PageContent page = doc.read_page(i);
            EXPECT_EQ(page.error, "");
            ASSERT_EQ(text_of(page), "Page " + std::to_string(i + 1));
        }
        EXPECT_THROW(doc.read_page(c.pages), zt::IndexError);
        if (c.claimed > c.held)
            EXPECT_EQ(doc.missing_pages_warning(),
                      "PDF file '" + path + "' claims 1000000000 pages but holds 3; only those are read");
        else
            EXPECT_EQ(doc.missing_pages_warning(), "");
    }
}

// "Hello World" on one page below `levels` /Pages nodes, each the only kid of the one before.
std::string deep_tree_pdf(int levels) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    const int page = 2 + levels;
    for (int k = 0; k < levels; ++k) {
        const int kid = k + 1 == levels ? page : 3 + k;
        const std::string parent = k == 0 ? "" : " /Parent " + std::to_string(1 + k) + " 0 R";
        objects.push_back("<< /Type /Pages /Kids [" + std::to_string(kid) + " 0 R] /Count 1" + parent + " >>");
    }
    objects.push_back("<< /Type /Page /Parent " + std::to_string(1 + levels) +
                      " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(page + 1) +
                      " 0 R >> >> /Contents " + std::to_string(page + 2) + " 0 R >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objects.push_back(zt_test::pdf_stream("", zt_test::text_at(72, 720, "Hello World")));
    return zt_test::pdf_from_objects(objects);
}

// A page tree deeper than 256 levels is refused at once, however deep (MuPDF's own walk of a
// chain of 100,000 levels overflowed the stack), as is one that holds no page: never an empty
// success. A page 100 levels down reads (MuPDF looks up inherited attributes that far).
TEST(DocumentTest, DeepOrEmptyPageTreesAreRefused) {
    zt_test::TempDir dir;
    Document shallow(dir.write("shallow.pdf", deep_tree_pdf(100)));
    ASSERT_EQ(shallow.page_count(), 1);
    EXPECT_EQ(text_of(shallow.read_page(0)), "Hello World");
    for (int levels : {257, 100'000}) {
        const std::string path = dir.write("deep.pdf", deep_tree_pdf(levels));
        EXPECT_EQ(failure_of<zt::ValueError>(path),
                  "Cannot read PDF file '" + path + "': no page can be read (its page tree is nested more than 256 "
                  "levels deep)");
    }
    const std::string empty = dir.write("empty.pdf", zt_test::page_tree_pdf({}, 3));
    EXPECT_EQ(failure_of<zt::ValueError>(empty),
              "Cannot read PDF file '" + empty + "': no page can be read (its page tree holds no page)");
}

// The second page inherits its attributes through a /Parent chain that loops back to itself: it
// fails alone, and the page object MuPDF looked up for it is released with the document.
TEST(DocumentTest, PageWhoseParentsLoopFailsAloneAndLeaksNothing) {
    zt_test::TempDir dir;
    const std::string content = zt_test::text_at(72, 720, "First");
    const std::string path = dir.write(
        "parents.pdf",
        zt_test::pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                                   ">> >> /Contents 5 0 R >>",
                                   "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                       "\nendstream",
                                   "<< /Type /Page /Parent 7 0 R /Contents 5 0 R >>",
                                   "<< /Type /Pages /Parent 6 0 R /Kids [6 0 R] /Count 1 >>"}));
    {
        Document doc(path);
        ASSERT_EQ(doc.page_count(), 2);
        EXPECT_EQ(text_of(doc.read_page(0)), "First");
        for (int round = 0; round < 2; ++round) {
            const PageContent page = doc.read_page(1);
            EXPECT_FALSE(page.readable);
            EXPECT_NE(page.error.find("cycle"), std::string::npos) << page.error;
        }
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// A page tree in an object stream (catalog, page tree and font; the page and its content stand
// alone), reached through a cross-reference stream. `listed` are the object numbers its header
// lists in order (6 is the stream itself); `count` and `first` its /N and /First (the header's
// own length and pair count when < 0 and INT_MIN).
std::string object_stream_pdf(const std::vector<int>& listed, long long count, long long first) {
    const std::map<int, std::string> inner = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                              {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
    std::string body;
    std::map<int, size_t> at;
    for (const auto& [number, object] : inner) {
        at[number] = body.size();
        body += object + "\n";
    }
    std::string header;
    for (int number : listed) header += std::to_string(number) + " " + std::to_string(at[number]) + " ";
    header += "\n";
    if (count == INT_MIN) count = static_cast<long long>(listed.size());
    if (first == INT_MIN) first = static_cast<long long>(header.size());
    const std::string hello = "BT /F1 24 Tf 72 700 Td (Hello) Tj ET";
    std::string out = "%PDF-1.5\n";
    std::map<int, size_t> offset;
    offset[3] = out.size();
    out += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
           "/Contents 5 0 R >>\nendobj\n";
    offset[5] = out.size();
    out += "5 0 obj\n" + zt_test::pdf_stream("", hello) + "\nendobj\n";
    offset[6] = out.size();
    out += "6 0 obj\n" + zt_test::pdf_stream("/Type /ObjStm /N " + std::to_string(count) + " /First " +
                                                 std::to_string(first), header + body) + "\nendobj\n";
    offset[7] = out.size();
    // Rows of type (1 byte), field 2 (4 bytes), field 3 (2 bytes).
    const std::vector<std::array<unsigned, 3>> rows = {{0, 0, 255}, {2, 6, 0}, {2, 6, 1}, {1, unsigned(offset[3]), 0},
                                                       {2, 6, 2}, {1, unsigned(offset[5]), 0},
                                                       {1, unsigned(offset[6]), 0}, {1, unsigned(offset[7]), 0}};
    std::string table;
    for (const auto& row : rows) {
        table += static_cast<char>(row[0]);
        for (int shift = 24; shift >= 0; shift -= 8) table += static_cast<char>((row[1] >> shift) & 0xFF);
        table += static_cast<char>(row[2] >> 8);
        table += static_cast<char>(row[2] & 0xFF);
    }
    out += "7 0 obj\n" + zt_test::pdf_stream("/Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R", table) + "\nendobj\n";
    out += "startxref\n" + std::to_string(offset[7]) + "\n%%EOF\n";
    return out;
}

// An object stream that lists itself among its objects: MuPDF's first count of the pages finds
// none, its second the page. Streams whose /N or /First lie leave no page to read: an error
// naming the file, never an empty success.
TEST(DocumentTest, DamagedObjectStreamsReadThePagesMuPDFFinds) {
    zt_test::TempDir dir;
    const std::string sound = dir.write("sound.pdf", object_stream_pdf({1, 2, 4}, INT_MIN, INT_MIN));
    const std::string self = dir.write("self.pdf", object_stream_pdf({1, 2, 6, 4}, INT_MIN, INT_MIN));
    for (const std::string& path : {sound, self}) {
        SCOPED_TRACE(path);
        Document doc(path);
        ASSERT_EQ(doc.page_count(), 1);
        std::string text;
        for (const Char& c : doc.read_page(0).chars) text += c.text;
        EXPECT_EQ(text, "Hello");
    }
    const std::vector<std::pair<long long, long long>> lies = {
        {2'000'000'000, INT_MIN}, {-5, INT_MIN}, {INT_MIN, -100}, {INT_MIN, 2'000'000'000}};
    for (const auto& [count, first] : lies) {
        const std::string path = dir.write("lying.pdf", object_stream_pdf({1, 2, 4}, count, first));
        const std::string message = failure_of<zt::ValueError>(path);
        EXPECT_EQ(message.rfind("Cannot read PDF file '" + path + "': no page can be read (it holds no pages", 0), 0u)
            << message;
    }
}

// Two pages with an outline whose items are `items` (objects 7 on, the first of them the first
// top-level entry); the outline root is object 6, pages 3 and 4.
std::string outlined_pdf(const std::vector<std::string>& items, const std::string& root_tail = "",
                         const std::string& catalog_tail = "") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R " + catalog_tail + " >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>", zt_test::pdf_stream("", ""),
        "<< /Type /Outlines /First 7 0 R " + root_tail + " >>"};
    objects.insert(objects.end(), items.begin(), items.end());
    return zt_test::pdf_from_objects(objects);
}

// Titles, levels and target pages in the outline's order; an entry leading nowhere has page -1.
// An outline that loops is not used, and a file without one has none.
TEST(DocumentTest, OutlineEntriesWithLevelsAndPages) {
    zt_test::TempDir dir;
    Document doc(dir.write("outline.pdf", outlined_pdf({
        "<< /Title (Loading) /Parent 6 0 R /Next 10 0 R /First 8 0 R /Last 9 0 R /Dest [3 0 R /XYZ 0 792 0] >>",
        "<< /Title (Readers) /Parent 7 0 R /Next 9 0 R /Dest [4 0 R /Fit] >>",
        "<< /Title <FEFF00C9006C00E8007600650073> /Parent 7 0 R /Prev 8 0 R >>",
        "<< /Title (Parsing) /Parent 6 0 R /Prev 7 0 R /A << /S /GoTo /D [4 0 R /Fit] >> >>",
    }, "/Last 10 0 R")));
    const Outline outline = read_outline(doc);
    EXPECT_TRUE(outline.complete);
    ASSERT_EQ(outline.entries.size(), 4u);
    const std::vector<std::tuple<int, std::string, int>> expected = {
        {1, "Loading", 1}, {2, "Readers", 2}, {2, "\u00c9l\u00e8ves", -1}, {1, "Parsing", 2}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outline.entries[i].level, std::get<0>(expected[i])) << i;
        EXPECT_EQ(outline.entries[i].title, std::get<1>(expected[i])) << i;
        EXPECT_EQ(outline.entries[i].page, std::get<2>(expected[i])) << i;
    }

    Document looped(dir.write("looped.pdf", outlined_pdf({"<< /Title (Again) /Parent 6 0 R /Next 7 0 R /Prev 7 0 R "
                                                          "/First 7 0 R /Dest [3 0 R /Fit] >>"})));
    const Outline bounded = read_outline(looped);
    EXPECT_FALSE(bounded.complete);
    EXPECT_TRUE(bounded.loops);
    EXPECT_TRUE(bounded.entries.empty());

    Document plain(kFixtures + "/fonts.pdf");
    EXPECT_TRUE(read_outline(plain).entries.empty());
}

// An entry leads to a page only when its destination names a page object of the document: a
// missing object, a font or a page number past the end lead nowhere; named destinations are
// found in the /Dests dictionary and the name tree. A title holding a lone UTF-16 surrogate
// reads U+FFFD in its place.
TEST(DocumentTest, OutlineDestinationsAndTitles) {
    zt_test::TempDir dir;
    Document doc(dir.write("dests.pdf", outlined_pdf({
        "<< /Title (Missing) /Parent 6 0 R /Next 8 0 R /Dest [99 0 R /Fit] >>",
        "<< /Title (Font) /Parent 6 0 R /Next 9 0 R /Dest [11 0 R /Fit] >>",
        "<< /Title (Named) /Parent 6 0 R /Next 10 0 R /Dest /Second >>",
        "<< /Title <FEFF0041DC000042> /Parent 6 0 R /Next 12 0 R /A << /S /GoTo /D (second) >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Title (Past the end) /Parent 6 0 R /Next 13 0 R /Dest [7 /Fit] >>",
        "<< /Title (By number) /Parent 6 0 R /Dest [1 /Fit] >>",
    }, "/Last 13 0 R", "/Dests << /Second [4 0 R /Fit] >> /Names << /Dests << /Kids [<< /Limits [(a) (m)] "
       "/Names [(first) [3 0 R /Fit]] >> << /Limits [(n) (z)] /Names [(second) [4 0 R /Fit]] >>] >> >>")));
    const Outline outline = read_outline(doc);
    const std::vector<std::pair<std::string, int>> expected = {
        {"Missing", -1}, {"Font", -1}, {"Named", 2}, {"A\uFFFDB", 2}, {"Past the end", -1}, {"By number", 2}};
    ASSERT_EQ(outline.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outline.entries[i].title, expected[i].first) << i;
        EXPECT_EQ(outline.entries[i].page, expected[i].second) << i;
    }
}

// One chain of 100,000 entries, each the only child of the one before: the first 64 levels are
// read, without recursion, and the outline says the rest was left out.
TEST(DocumentTest, DeeplyNestedOutlineIsReadToItsDepthBound) {
    std::vector<std::string> chain;
    const int levels = 100'000;
    for (int k = 0; k < levels; ++k) {
        const int number = 7 + k;
        const std::string child = k + 1 < levels ? " /First " + std::to_string(number + 1) + " 0 R" : "";
        chain.push_back("<< /Title (Level " + std::to_string(k + 1) + ") /Parent " + std::to_string(number - 1) +
                        " 0 R /Dest [3 0 R /Fit]" + child + " >>");
    }
    zt_test::TempDir dir;
    Document doc(dir.write("deep.pdf", outlined_pdf(chain)));
    const Outline outline = read_outline(doc);
    EXPECT_TRUE(outline.complete);
    EXPECT_TRUE(outline.too_deep);
    ASSERT_EQ(outline.entries.size(), static_cast<std::size_t>(kMaxOutlineDepth));
    EXPECT_EQ(outline.entries.back().level, kMaxOutlineDepth);
    EXPECT_EQ(outline.entries.back().title, "Level 64");
    EXPECT_EQ(outline.entries.back().page, 1);
}

TEST(DocumentTest, BadInputNamesTheFile) {
    zt_test::TempDir dir;
    const std::string pdf = read(kFixtures + "table.pdf");
    std::mt19937 rng(11);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(rng());

    EXPECT_NE(failure_of<zt::FileNotFoundError>(dir.file("missing.pdf")).find("missing.pdf"), std::string::npos);
    EXPECT_NE(failure_of<zt::OSError>(dir.str()).find(dir.str()), std::string::npos);
    const std::string random_path = dir.write("random.pdf", noise);
    EXPECT_NE(failure_of<zt::ValueError>(random_path).find("random.pdf"), std::string::npos);
    const std::string header_noise = dir.write("header_noise.pdf", "%PDF-1.4\n" + noise);
    EXPECT_NE(failure_of<zt::ValueError>(header_noise).find("header_noise.pdf"), std::string::npos);
    const std::string truncated = dir.write("truncated.pdf", pdf.substr(0, pdf.size() / 2));
    EXPECT_NE(failure_of<zt::ValueError>(truncated).find("truncated.pdf"), std::string::npos);
    const std::string empty = dir.write("empty.pdf", "");
    EXPECT_NE(failure_of<zt::ValueError>(empty).find("empty.pdf"), std::string::npos);
    const std::string message = failure_of<zt::ValueError>(kFixtures + "encrypted.pdf");
    EXPECT_NE(message.find("encrypted.pdf"), std::string::npos);
    EXPECT_NE(message.find("encrypted"), std::string::npos);
}

}  // namespace
