// Our text containers against pdfminer.six's on the fixture PDFs: the texts must match exactly,
// the boxes within 1 pt, character sizes and font names exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/stat.h>

#include "formats/pdf/document.hpp"
#include "formats/pdf/layout_analysis.hpp"
#include "support/value.hpp"

namespace {

using namespace zanth_tessel::formats::pdf;
using zanth_tessel::Value;

const std::string kFixtures = std::string(ZT_FIXTURES_DIR) + "/pdf/";

bool pdfminer_available() {
    return std::system("/usr/bin/python3 -c 'import pdfminer.high_level' >/dev/null 2>&1") == 0;
}

Value reference_layout(const std::string& pdf) {
    const std::string script = std::string(ZT_SOURCE_DIR) + "/tests/formats/pdf/pdfminer_reference.py";
    const std::string command = "/usr/bin/python3 '" + script + "' '" + pdf + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return Value::parse(output);
}

struct Flat {
    std::string text;
    double x0, y0, x1, y1;
    std::vector<std::pair<double, std::string>> styles;
};

void sort_reading_order(std::vector<Flat>& items) {
    std::stable_sort(items.begin(), items.end(), [](const Flat& a, const Flat& b) {
        if (a.y1 != b.y1) return a.y1 > b.y1;
        return a.x0 < b.x0;
    });
}

struct Agreement {
    int containers = 0;
    int texts = 0;
    int boxes = 0;
    int styles = 0;
};

Agreement compare(const std::string& name) {
    Agreement agreement;
    const std::string path = kFixtures + name;
    const Value reference = reference_layout(path);
    Document doc(path);
    const auto& pages = reference["pages"];
    EXPECT_EQ(doc.page_count(), static_cast<int>(pages.size())) << name;
    for (int p = 0; p < doc.page_count() && p < static_cast<int>(pages.size()); ++p) {
        const PageContent page = doc.read_page(p);
        EXPECT_NEAR(page.width, pages[p]["width"].get<double>(), 0.01) << name;
        EXPECT_NEAR(page.height, pages[p]["height"].get<double>(), 0.01) << name;
        std::vector<Flat> ours;
        for (const TextContainer& c : analyze_layout(page)) {
            Flat f{container_text(c, page.chars), c.x0, c.y0, c.x1, c.y1, {}};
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
        for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
            const Flat& a = ours[i];
            const Flat& b = theirs[i];
            const bool text = a.text == b.text;
            const bool box = std::fabs(a.x0 - b.x0) <= 1 && std::fabs(a.x1 - b.x1) <= 1 &&
                             std::fabs(a.y0 - b.y0) <= 1 && std::fabs(a.y1 - b.y1) <= 1;
            bool styles = a.styles.size() == b.styles.size();
            for (size_t k = 0; styles && k < a.styles.size(); ++k)
                styles = std::fabs(a.styles[k].first - b.styles[k].first) < 0.01 &&
                         a.styles[k].second == b.styles[k].second;
            agreement.texts += text;
            agreement.boxes += box;
            agreement.styles += styles;
            EXPECT_EQ(a.text, b.text) << name << " page " << p + 1 << " container " << i;
            EXPECT_TRUE(box) << name << " page " << p + 1 << " container " << i << ": ours (" << a.x0 << ", "
                             << a.y0 << ", " << a.x1 << ", " << a.y1 << ") pdfminer (" << b.x0 << ", " << b.y0
                             << ", " << b.x1 << ", " << b.y1 << ")";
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
    for (const char* name : {"fonts.pdf", "two_columns.pdf", "table.pdf", "rotated.pdf", "subset_font.pdf",
                             "scanned.pdf", "figure.pdf", "hundred_pages.pdf"}) {
        const Agreement a = compare(name);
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

}  // namespace
