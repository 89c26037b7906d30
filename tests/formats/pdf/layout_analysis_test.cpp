// Our text containers against pdfminer.six's on the fixture PDFs: the texts must match exactly,
// the boxes within 1 pt, character sizes and font names exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>

#include "common/fixtures.hpp"
#include "common/reference_output.hpp"
#include "formats/pdf/document.hpp"
#include "formats/pdf/layout_analysis.hpp"
#include "support/value.hpp"

namespace {

using namespace zanth_tessel::formats::pdf;
using zanth_tessel::Value;

using zt_test::pdf::kFixtures;

// The exit status is zero only when the import succeeds, and the redirect keeps a failed import
// quiet. It asks the same /usr/bin/python3 that reference_layouts runs, so the answer holds for
// that interpreter.
bool pdfminer_available() {
    return std::system("/usr/bin/python3 -c 'import pdfminer.high_level' >/dev/null 2>&1") == 0;
}

// pdfminer.six's layout of each file, all read in one interpreter run; with `mark_fallbacks` its
// base-encoding guesses for glyph names it cannot read are marked (see pdfminer_reference.py).
Value reference_layouts(const std::vector<std::string>& pdfs, bool mark_fallbacks = false) {
    std::vector<std::string> command = {"/usr/bin/python3",
                                        std::string(ZT_SOURCE_DIR) + "/tests/formats/pdf/pdfminer_reference.py"};
    if (mark_fallbacks) command.push_back("--mark-fallbacks");
    command.insert(command.end(), pdfs.begin(), pdfs.end());
    auto result = zt_test::reference_output(command);
    // A failed run is recorded with the script's error text but does not end the function, so the
    // parse below still runs on whatever was printed.
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    // Callers index the parsed value by position, so the script has to print one entry per file in
    // the order of `pdfs`.
    return Value::parse(result.stdout_text);
}

// A container from either side, brought to one form so that the two can be compared field by
// field.
struct Flat {
    std::string text;
    double x0, y0, x1, y1;
    // Size and font name of each real character. On our side inserted characters (char_index below
    // zero) add no entry, so this can be shorter than the text.
    std::vector<std::pair<double, std::string>> styles;
};

// Puts both sides in the same order, so that containers can be paired by index. Page coordinates
// grow upwards, so the larger top edge comes first; equal tops go left to right, and full ties
// keep their incoming order.
void sort_reading_order(std::vector<Flat>& items) {
    std::stable_sort(items.begin(), items.end(), [](const Flat& a, const Flat& b) {
        if (a.y1 != b.y1) return a.y1 > b.y1;
        return a.x0 < b.x0;
    });
}

// Tallies for the printed summary. `containers` counts pdfminer's containers, while the other
// three count the pairs that agree in that respect.
struct Agreement {
    int containers = 0;
    int texts = 0;
    int boxes = 0;
    int styles = 0;
};

// Reads one fixture with our code and checks it page by page against its entry in the reference.
// The checks are non-fatal, so one run reports each difference it meets as well as the tallies.
Agreement compare(const std::string& name, const Value& reference) {
    Agreement agreement;
    const std::string path = kFixtures + name;
    Document doc(path);
    const auto& pages = reference["pages"];
    EXPECT_EQ(doc.page_count(), static_cast<int>(pages.size())) << name;
    // Bounded by both page counts, because a mismatch above is reported without stopping the loop.
    for (int p = 0; p < doc.page_count() && p < static_cast<int>(pages.size()); ++p) {
        const PageContent page = doc.read_page(p);
        EXPECT_NEAR(page.width, pages[p]["width"].get<double>(), 0.01) << name;
        EXPECT_NEAR(page.height, pages[p]["height"].get<double>(), 0.01) << name;
        std::vector<Flat> ours;
        for (const TextContainer& c : analyze_layout(page)) {
            Flat f{container_text(c, page.chars), c.x0, c.y0, c.x1, c.y1, {}};
            // Styles are taken in line and item order, which must be the order of the reference's
            // "chars", since they are compared index by index.
            for (const TextLine& line : c.lines)
                for (const LineItem& item : line.items)
                    if (item.char_index >= 0)
                        f.styles.emplace_back(page.chars[item.char_index].size, page.chars[item.char_index].fontname);
            ours.push_back(std::move(f));
        }
        std::vector<Flat> theirs;
        for (const auto& c : pages[p]["containers"]) {
            Flat f{c["text"].get<std::string>(), c["bbox"][0].get<double>(), c["bbox"][1].get<double>(),
                   c["bbox"][2].get<double>(), c["bbox"][3].get<double>(), {}};
            for (const auto& ch : c["chars"]) f.styles.emplace_back(ch[1].get<double>(), ch[2].get<std::string>());
            theirs.push_back(std::move(f));
        }
        sort_reading_order(ours);
        sort_reading_order(theirs);
        EXPECT_EQ(ours.size(), theirs.size()) << name << " page " << p + 1;
        agreement.containers += static_cast<int>(theirs.size());
        // Pairs go by position after sorting, so one missing or extra container can shift the ones
        // after it and bring further failures with it. The count check above tells such a case
        // apart.
        for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
            const Flat& a = ours[i];
            const Flat& b = theirs[i];
            const bool text = a.text == b.text;
            const bool box = std::fabs(a.x0 - b.x0) <= 1 && std::fabs(a.x1 - b.x1) <= 1 &&
                             std::fabs(a.y0 - b.y0) <= 1 && std::fabs(a.y1 - b.y1) <= 1;
            // The lengths are compared first: that keeps the index k valid for both lists, and the
            // loop stops at the first style that differs.
            bool styles = a.styles.size() == b.styles.size();
            for (size_t k = 0; styles && k < a.styles.size(); ++k)
                styles = std::fabs(a.styles[k].first - b.styles[k].first) < 0.01 &&
                         a.styles[k].second == b.styles[k].second;
            // Each bool adds 0 or 1, so the tally grows only for a pair that agrees.
            agreement.texts += text;
            agreement.boxes += box;
            agreement.styles += styles;
            EXPECT_EQ(a.text, b.text) << name << " page " << p + 1 << " container " << i;
            EXPECT_TRUE(box) << name << " page " << p + 1 << " container " << i << ": ours (" << a.x0 << ", "
                             << a.y0 << ", " << a.x1 << ", " << a.y1 << ") pdfminer (" << b.x0 << ", " << b.y0
                             << ", " << b.x1 << ", " << b.y1 << ")";
            // The detailed message reads the first style of both sides, so it needs both lists to
            // be non-empty. Otherwise the plain expectation below reports the mismatch, or passes
            // when the styles agree.
            if (!styles && !a.styles.empty() && !b.styles.empty())
                ADD_FAILURE() << name << " page " << p + 1 << " container " << i << ": first char size "
                              << a.styles[0].first << " " << a.styles[0].second << " vs " << b.styles[0].first
                              << " " << b.styles[0].second << " (" << a.styles.size() << " vs "
                              << b.styles.size() << " chars)";
            else
                EXPECT_TRUE(styles) << name << " page " << p + 1 << " container " << i;
        }
    }
    return agreement;
}

TEST(LayoutAnalysisTest, MatchesPdfminerOnFixtures) {
    if (!pdfminer_available()) GTEST_SKIP() << "python3-pdfminer is not installed";
    Agreement total;
    const std::vector<std::string> names = {"fonts.pdf",   "two_columns.pdf", "table.pdf",  "rotated.pdf",
                                            "subset_font.pdf", "scanned.pdf", "figure.pdf", "hundred_pages.pdf"};
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(kFixtures + name);
    // One interpreter run serves all the files. The references come back in the order of `names`,
    // which the loop relies on.
    const Value references = reference_layouts(paths);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const Agreement a = compare(name, references[i]);
        std::cout << name << ": " << a.containers << " containers, texts " << a.texts << ", boxes " << a.boxes
                  << ", styles " << a.styles << "\n";
        total.containers += a.containers;
        total.texts += a.texts;
        total.boxes += a.boxes;
        total.styles += a.styles;
    }
    std::cout << "total: " << total.containers << " containers, texts " << total.texts << ", boxes "
              << total.boxes << ", styles " << total.styles << "\n";
}

// Stands directly before a character that pdfminer.six only guessed. It is three bytes long in
// UTF-8, and the literal 3 in reads_at_least_as_well and unmarked has to match that length.
constexpr const char* kFallbackMark = "\xEE\x80\x80";  // U+E000
// page_difference returns this text and the Debian test compares against it to count such pages,
// so both must use the constant.
constexpr const char* kOursBetter = "ours better (pdfminer.six leaves glyphs unread)";

// Length in bytes of the UTF-8 character at `at`, read from its first byte alone: 0xC3 gives 2 and
// 0xE2 gives 3. `at` must lie inside the string and on the first byte of a character; continuation
// bytes are not checked.
size_t utf8_length(const std::string& s, size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Length of a whole "(cid:N)" at `at`, or 0 if there is none. `at` may equal the string's size,
// which gives 0, but must not pass it.
size_t cid_length(const std::string& s, size_t at) {
    if (s.compare(at, 5, "(cid:") != 0) return 0;
    size_t end = at + 5;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    // At least one digit and the closing bracket are required. For "(cid:12)" at 0, `end` stops at
    // 7 and the result is 8; "(cid:)" gives 0.
    return end < s.size() && s[end] == ')' && end > at + 5 ? end + 1 - at : 0;
}

// Whether `ours` reads as `theirs` where theirs reads its glyphs, and has one character or an
// unread glyph of its own where theirs leaves one unread ("(cid:N)", or a marked base-encoding
// guess).
bool reads_at_least_as_well(const std::string& ours, const std::string& theirs) {
    // i walks ours and j walks theirs, both in bytes. With ours "a•b" and theirs "a(cid:3)b", the
    // letter a matches, then i skips the 3 bytes of the bullet while j skips 7, then b matches and
    // both end together.
    size_t i = 0, j = 0;
    while (j < theirs.size()) {
        size_t wildcard = cid_length(theirs, j);
        // A mark counts only when a character follows it. The bound also keeps utf8_length from
        // reading at the end of the string.
        if (wildcard == 0 && theirs.compare(j, 3, kFallbackMark) == 0 && j + 3 < theirs.size())
            wildcard = 3 + utf8_length(theirs, j + 3);
        if (wildcard != 0) {
            if (i >= ours.size()) return false;
            // An unread glyph of ours is skipped as a whole; taking only its opening bracket would
            // leave "cid:N)" to be matched against the text that follows.
            const size_t cid = cid_length(ours, i);
            i += cid != 0 ? cid : utf8_length(ours, i);
            j += wildcard;
        } else {
            if (i >= ours.size() || ours[i] != theirs[j]) return false;
            ++i, ++j;
        }
    }
    // Anything left over in ours is text that theirs does not have, so it counts as a difference.
    return i == ours.size();
}

// Drops the marks but keeps the guessed characters after them, which gives the text as
// pdfminer.six would print it without marking.
std::string unmarked(std::string s) {
    for (size_t at; (at = s.find(kFallbackMark)) != std::string::npos;) s.erase(at, 3);
    return s;
}

// Why a page differs, the first that applies: other characters (or only glyphs that pdfminer.six
// leaves unread and ours reads), the same characters in other containers, the same containers in
// another order, other white space, other boxes or styles.
std::string page_difference(const std::vector<Flat>& ours, std::vector<Flat> theirs) {
    // Removes spaces and newlines only, so that differences in them are left to the later
    // "whitespace" check.
    auto squeeze = [](const std::string& s) {
        std::string out;
        for (char c : s)
            if (c != ' ' && c != '\n') out += c;
        return out;
    };
    // This must run before the marks are stripped below, because they show which characters were
    // guesses. It needs equal container counts, as the containers are paired by index.
    bool better = ours.size() == theirs.size();
    for (size_t i = 0; better && i < ours.size(); ++i)
        better = reads_at_least_as_well(squeeze(ours[i].text), squeeze(theirs[i].text));
    for (Flat& f : theirs) f.text = unmarked(std::move(f.text));
    auto texts = [&](const std::vector<Flat>& items, bool squeezed) {
        std::vector<std::string> out;
        for (const Flat& f : items) out.push_back(squeezed ? squeeze(f.text) : f.text);
        return out;
    };
    // Joining a page's containers into one string makes this first check blind to how the text is
    // divided among them.
    std::string a_all, b_all;
    for (const auto& t : texts(ours, true)) a_all += t;
    for (const auto& t : texts(theirs, true)) b_all += t;
    // Looked up before the sort, which scatters the bytes and would break up any "(cid:".
    const bool cid = b_all.find("(cid:") != std::string::npos;
    // Sorted bytes compare equal whenever both sides hold the same characters in whatever order,
    // so a mere change of order passes on to the checks below.
    std::sort(a_all.begin(), a_all.end());
    std::sort(b_all.begin(), b_all.end());
    if (a_all != b_all) return better ? kOursBetter : cid ? "mapping (pdfminer.six gives (cid:N))" : "mapping";
    auto a = texts(ours, true), b = texts(theirs, true);
    // The same list after sorting means only the sequence differs: A, B against B, A is "order".
    // One container AB against A and B is "grouping".
    if (a != b) {
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return a != b ? "grouping" : "order";
    }
    if (texts(ours, false) != texts(theirs, false)) return "whitespace";
    // The text lists matched above, so both sides have the same number of containers and theirs[i]
    // exists. Boxes and styles have the same tolerances as in compare: 1 pt, and 0.01 for sizes.
    for (size_t i = 0; i < ours.size(); ++i) {
        const Flat& x = ours[i];
        const Flat& y = theirs[i];
        if (std::fabs(x.x0 - y.x0) > 1 || std::fabs(x.x1 - y.x1) > 1 || std::fabs(x.y0 - y.y0) > 1 ||
            std::fabs(x.y1 - y.y1) > 1)
            return "box";
        bool same = x.styles.size() == y.styles.size();
        for (size_t k = 0; same && k < x.styles.size(); ++k)
            same = std::fabs(x.styles[k].first - y.styles[k].first) < 0.01 && x.styles[k].second == y.styles[k].second;
        if (!same) return "style";
    }
    // An empty reason means the page is identical; the callers count on that.
    return "";
}

// Brings one page of ours to the sorted form that page_difference expects; their_containers does
// the same for the reference.
std::vector<Flat> our_containers(const PageContent& page) {
    std::vector<Flat> ours;
    for (const TextContainer& c : analyze_layout(page)) {
        Flat f{container_text(c, page.chars), c.x0, c.y0, c.x1, c.y1, {}};
        for (const TextLine& line : c.lines)
            for (const LineItem& item : line.items)
                if (item.char_index >= 0)
                    f.styles.emplace_back(page.chars[item.char_index].size, page.chars[item.char_index].fontname);
        ours.push_back(std::move(f));
    }
    sort_reading_order(ours);
    return ours;
}

std::vector<Flat> their_containers(const Value& page) {
    std::vector<Flat> theirs;
    for (const auto& c : page["containers"]) {
        Flat f{c["text"].get<std::string>(), c["bbox"][0].get<double>(), c["bbox"][1].get<double>(),
               c["bbox"][2].get<double>(), c["bbox"][3].get<double>(), {}};
        for (const auto& ch : c["chars"]) f.styles.emplace_back(ch[1].get<double>(), ch[2].get<std::string>());
        theirs.push_back(std::move(f));
    }
    sort_reading_order(theirs);
    return theirs;
}

// Documents made with common producers (LaTeX with contents, footnotes, two columns and math;
// groff with tables and equations; reportlab; LibreOffice with lists, tables, footnotes, contents
// and two columns): nearly every page must come out exactly as pdfminer.six lays it out. The
// pages that differ are listed with the reason (reportlab's bullets, which pdfminer.six leaves
// as "(cid:N)", are kept mapped).
TEST(LayoutAnalysisTest, CorpusPagesMatchPdfminer) {
    // The skip returns from the test here, before the reference run is started.
    if (!pdfminer_available()) GTEST_SKIP() << "python3-pdfminer is not installed";
    const std::string dir = kFixtures + "corpus/";
    int pages = 0;
    int identical = 0;
    const std::vector<std::string> names = {
        "latex_article.pdf", "latex_twocolumn.pdf", "latex_report.pdf", "latex_manual.pdf",
        "groff_ms.pdf",      "groff_twocol.pdf",    "groff_man.pdf",    "groff_tables.pdf",
        "reportlab.pdf",     "libreoffice.pdf",     "libreoffice_columns.pdf"};
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(dir + name);
    // The reference runs while our side reads the same files.
    std::future<Value> pending = std::async(std::launch::async, reference_layouts, paths, false);
    std::vector<std::vector<std::vector<Flat>>> ours(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        Document doc(paths[i]);
        for (int p = 0; p < doc.page_count(); ++p) ours[i].push_back(our_containers(doc.read_page(p)));
    }
    // Waits for the reference run to finish and rethrows an exception thrown in it.
    const Value references = pending.get();
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const Value& reference = references[i];
        // Fatal, because the loop below uses one page index for both sides.
        ASSERT_EQ(ours[i].size(), reference["pages"].size()) << name;
        for (size_t p = 0; p < ours[i].size(); ++p) {
            const std::string why = page_difference(ours[i][p], their_containers(reference["pages"][p]));
            ++pages;
            if (why.empty())
                ++identical;
            else
                std::cout << name << " page " << p + 1 << ": " << why << "\n";
        }
    }
    // With no pages at all this is 0.0 / 0, which is not a number, and the expectation below then
    // fails rather than passing on an empty corpus.
    const double share = static_cast<double>(identical) / pages;
    std::cout << identical << " of " << pages << " pages identical\n";
    // Pages that differ are only printed; the test fails when too many do. Of 100 pages, 88 have
    // to be identical.
    EXPECT_GE(share, 0.88);
}

// Documents no one here wrote, from Debian's documentation packages (tests/fixtures/pdf/debian/
// README.md): TeX set in symbol fonts, a Doxygen manual, a dblatex book, Sweave vignettes, font
// tables, and two LaTeX documents with tables and listings. At least 97% of the pages come out as
// pdfminer.six lays them out, or differ only where it leaves a glyph unread that ours reads.
TEST(LayoutAnalysisTest, DebianDocumentationMatchesPdfminer) {
    if (!pdfminer_available()) GTEST_SKIP() << "python3-pdfminer is not installed";
    const std::vector<std::string> names = {"pxfontsdocA4.pdf", "rlog-refman.pdf", "dblatex-release-notes.pdf",
                                            "lmtest-intro.pdf", "sandwich-OOP.pdf", "marvodoc.pdf",
                                            "wasydoc.pdf",      "ltnews32.pdf",    "colortbl.pdf"};
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(kFixtures + "debian/" + name);
    // std::async calls through a function pointer, where the default for `mark_fallbacks` does not
    // apply, so the flag has to be given. It is true here so that guessed characters can count as
    // unread.
    std::future<Value> pending = std::async(std::launch::async, reference_layouts, paths, true);
    std::vector<std::vector<std::vector<Flat>>> ours(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        Document doc(paths[i]);
        for (int p = 0; p < doc.page_count(); ++p) ours[i].push_back(our_containers(doc.read_page(p)));
    }
    const Value references = pending.get();
    int pages = 0, identical = 0, better = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(ours[i].size(), references[i]["pages"].size()) << names[i];
        for (size_t p = 0; p < ours[i].size(); ++p) {
            const std::string why = page_difference(ours[i][p], their_containers(references[i]["pages"][p]));
            ++pages;
            if (why.empty()) {
                ++identical;
                continue;
            }
            // These pages are still printed with the others, so the log shows each page that is
            // not identical.
            if (why == kOursBetter) ++better;
            std::cout << names[i] << " page " << p + 1 << ": " << why << "\n";
        }
    }
    std::cout << identical << " identical and " << better << " better read of " << pages << " pages\n";
    // Two limits, so that better read pages cannot hide a fall in exact matches. Of 100 pages with
    // 90 identical, at least 7 of the other 10 must be better read.
    EXPECT_GE(static_cast<double>(identical + better) / pages, 0.97);
    EXPECT_GE(static_cast<double>(identical) / pages, 0.9);
}

// The grouping done the plain way: every line scans a 50-point grid of the page for neighbours
// (bottom row first, left to right, each line once), then its box is rebuilt from scratch.
std::vector<std::vector<int>> reference_boxes(const std::vector<TextLine>& lines, const Box& page, double margin) {
    // Boxes that merely touch do not overlap: one ending at x = 10 and one starting there are
    // apart.
    auto overlaps = [](double ax0, double ay0, double ax1, double ay1, const Box& b) {
        return !(ax1 <= b.x0 || b.x1 <= ax0 || ay1 <= b.y0 || b.y1 <= ay0);
    };
    // The grid cells under a box once it is clipped to the page. A box outside the page has none,
    // so such a line is never entered in the grid and no other line can find it.
    auto cells = [&](double x0, double y0, double x1, double y1) {
        std::vector<std::pair<int, int>> out;  // (row, col), rows outer
        if (!overlaps(x0, y0, x1, y1, page)) return out;
        x0 = std::max(page.x0, x0), y0 = std::max(page.y0, y0);
        x1 = std::min(page.x1, x1), y1 = std::min(page.y1, y1);
        // From y0 = 60 to y1 = 110 the rows are 1 and 2. With y1 = 100 row 2 is still included
        // although the box only touches it; the exact overlap test in the search decides about the
        // lines found there.
        for (int r = static_cast<int>(y0) / 50; r < static_cast<int>(y1 + 50) / 50; ++r)
            for (int c = static_cast<int>(x0) / 50; c < static_cast<int>(x1 + 50) / 50; ++c) out.push_back({r, c});
        return out;
    };
    // Lines are entered in index order, so each cell lists them ascending. A line that spans
    // several cells is in each of them.
    std::map<std::pair<int, int>, std::vector<int>> grid;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
        for (auto cell : cells(lines[i].x0, lines[i].y0, lines[i].x1, lines[i].y1)) grid[cell].push_back(i);
    // The lines of one box all hold the same list, in the same order. The merge and the final
    // removal of repeats both depend on that.
    std::map<int, std::vector<int>> box_of;  // line -> its box's lines
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const TextLine& a = lines[i];
        const double d = margin * a.height();
        // The line starts its own box, so it keeps one even when the search finds nothing.
        std::vector<int> members{i};
        std::set<int> seen;
        for (auto cell : cells(a.x0, a.y0 - d, a.x1, a.y1 + d)) {
            for (int j : grid[cell]) {
                if (!seen.insert(j).second) continue;
                const TextLine& b = lines[j];
                if (!overlaps(a.x0, a.y0 - d, a.x1, a.y1 + d, b)) continue;
                if (std::fabs(b.height() - a.height()) > d) continue;
                // Refused only when left edge, right edge and centre are all too far off. With d =
                // 5, lines spanning 0 to 100 and 20 to 80 still join, as both are centred on 50.
                if (std::fabs(b.x0 - a.x0) > d && std::fabs(b.x1 - a.x1) > d &&
                    std::fabs((b.x0 + b.x1) / 2 - (a.x0 + a.x1) / 2) > d)
                    continue;
                members.push_back(j);
                // A neighbour brings its whole box along, right after itself. A line on the page
                // also finds itself in this scan, and so takes in the box it was already put in.
                if (box_of.count(j)) members.insert(members.end(), box_of[j].begin(), box_of[j].end());
            }
        }
        // Keeps the first occurrence of each line. This order matters, because the stable sort at
        // the end falls back on it for lines with equal tops.
        std::vector<int> unique;
        for (int m : members)
            if (std::find(unique.begin(), unique.end(), m) == unique.end()) unique.push_back(m);
        // Every member gets the new list, including those of merged boxes, so no line is left with
        // an outdated one.
        for (int m : unique) box_of[m] = unique;
    }
    std::vector<std::vector<int>> boxes;
    std::set<std::vector<int>> done;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        std::vector<int> box = box_of[i];
        // Since members share one list, a box is put out once, at its lowest-numbered line. The
        // list is recorded before it is sorted, so that later members still match it.
        if (!done.insert(box).second) continue;
        std::stable_sort(box.begin(), box.end(), [&](int a, int b) { return lines[a].y1 > lines[b].y1; });
        boxes.push_back(box);
    }
    return boxes;
}

// Random lines on a coarse lattice, so that tops, edges and heights often tie, some lines
// overlap and some stick out of the page.
TEST(LayoutAnalysisTest, GroupLinesMatchesPlainGroupingOnRandomPages) {
    // The fixed seed and the plain remainders give the same pages on each run, so a failing trial
    // number can be reproduced. Changing the order of the draws below changes the pages.
    std::mt19937 random(12345);
    const Box page{0, 0, 240, 180};
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 1 + static_cast<int>(random() % 70);
        std::vector<TextLine> lines(n);
        for (int i = 0; i < n; ++i) {
            TextLine& l = lines[i];
            // Left edges run from -10 to 226 and widths from 4 to 100, so lines can stick out on
            // either side of the 240 pt page.
            l.x0 = static_cast<double>(random() % 60) * 4 - 10;
            l.x1 = l.x0 + 4 + static_cast<double>(random() % 25) * 4;
            l.y0 = static_cast<double>(random() % 40) * 5 - 10;
            // Heights are 8, 10 or 12. A line at y0 = -10 with height 8 ends at -2, wholly below
            // the page, which covers lines that have no grid cells.
            l.y1 = l.y0 + 8 + static_cast<double>(random() % 3) * 2;
            l.items.push_back({i, 0});  // tags the line
        }
        // The larger margin lets a line reach 12 to 18 pt up and down instead of 4 to 6, so many
        // more lines merge.
        const double margin = trial % 3 == 0 ? 1.5 : 0.5;
        const auto expected = reference_boxes(lines, page, margin);
        const auto actual = group_lines(lines, page, margin);
        // Fatal, because the loop below indexes both lists with b.
        ASSERT_EQ(actual.size(), expected.size()) << "trial " << trial;
        for (size_t b = 0; b < expected.size(); ++b) {
            std::vector<int> tags;
            // The tag is the first item, as group_lines is expected to add a newline item at the
            // end of each line, which is checked below. Comparing tags in sequence also checks the
            // order of lines with equal tops.
            for (const TextLine& l : actual[b].lines) tags.push_back(l.items.front().char_index);
            ASSERT_EQ(tags, expected[b]) << "trial " << trial << " box " << b;
            for (const TextLine& l : actual[b].lines) EXPECT_EQ(l.items.back().inserted, '\n');
        }
    }
}

}  // namespace
