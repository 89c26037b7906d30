// Tables whose one long cell used to widen its whole column: both HTML loaders keep them whole,
// and a table over a real bound is left out alone, the page's paragraphs kept.
#include <gtest/gtest.h>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"
#include "zanth_tessel/loader/html/nested/html_nested_loader.hpp"

namespace zanth_tessel::loader {
namespace {

// 1,500 rows of three short fields and one note of 50,000 characters: padded to the note, the
// rendering asked for 75 MB, over the 64 MiB table bound.
std::string long_note_page(const std::string& note) {
    std::string page = "<html><body><p>before the table</p><table><tr><th>id</th><th>name</th><th>value</th>"
                       "<th>note</th></tr>";
    for (int r = 0; r < 1'500; ++r)
        page += "<tr><td>" + std::to_string(r) + "</td><td>alpha</td><td>42</td><td>" + (r == 700 ? note : "") +
                "</td></tr>";
    return page + "</table><p>after the table</p></body></html>";
}

// 600 rows of 1,000 columns each padded to the width cap: 78 MB of padding from a small grid.
std::string padded_page() {
    std::string page = "<html><body><p>before the table</p><table><tr><td colspan=999>" + std::string(128, 'x') +
                       "</td><td>" + std::string(128, 'x') + "</td></tr>";
    for (int i = 0; i < 599; ++i) page += "<tr><td>y</td></tr>";
    return page + "</table><p>after the table</p></body></html>";
}

std::string all_text(const Value& v) {
    if (v.is_string()) return v.get<std::string>() + "\n";
    std::string out;
    if (v.is_array() || v.is_object())
        for (const Value& item : v) out += all_text(item);
    return out;
}

Value load_html(bool flat, const std::string& page) {
    if (flat) return HTMLFlatLoader().load(page);
    return HTMLNestedLoader().load(page);
}

TEST(LongCellTables, OneLongNoteLoadsWholeWithTheParagraphs) {
    const std::string note(50'000, 'n');
    for (bool flat : {true, false}) {
        zanth_core::LogCapture logs;
        const std::string text = all_text(load_html(flat, long_note_page(note)));
        EXPECT_FALSE(logs.contains(zanth_core::LogLevel::warning, "Leaving out")) << flat;
        EXPECT_NE(text.find("before the table"), std::string::npos) << flat;
        EXPECT_NE(text.find("after the table"), std::string::npos) << flat;
        EXPECT_NE(text.find(note), std::string::npos) << flat;
        EXPECT_NE(text.find("1499"), std::string::npos) << flat;
    }
}

TEST(LongCellTables, ATableOverABoundIsLeftOutAlone) {
    for (bool flat : {true, false}) {
        zanth_core::LogCapture logs;
        const std::string text = all_text(load_html(flat, padded_page()));
        EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Leaving out table 1 of result: HTML table of result "
                                                                 "holds more than 67108864 bytes"))
            << flat;
        EXPECT_NE(text.find("before the table"), std::string::npos) << flat;
        EXPECT_NE(text.find("after the table"), std::string::npos) << flat;
        EXPECT_EQ(text.find(std::string(128, 'x')), std::string::npos) << flat;
    }
}

}  // namespace
}  // namespace zanth_tessel::loader
