// The text loaders read a page set in two columns column by column, on a page MuPDF lays out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "zanth_tessel/loader/pdf.hpp"

namespace pdf_reading_order_test {
namespace {

using namespace zanth_tessel;
using namespace zanth_tessel::loader;

// A paragraph of `lines` lines of Helvetica 10 starting at (x, top), 12 pt apart.
std::string paragraph(double x, double top, const std::string& name, int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i)
        out += "BT /F1 10 Tf " + std::to_string(x) + " " + std::to_string(top - 12.0 * i) + " Td (" + name +
               " line " + std::to_string(i + 1) + " of the paragraph in its column) Tj ET\n";
    return out;
}

TEST(PdfReadingOrder, TwoColumnsReadColumnByColumnOneColumnTopToBottom) {
    const std::string title = "BT /F1 16 Tf 180 740 Td (A Title Across Both Columns) Tj ET\n";
    const std::string two_columns = title + paragraph(72, 700, "Left one", 8) + paragraph(320, 700, "Right one", 4) +
                                    "BT /F1 10 Tf 320 630 Td (7.4 Right Heading) Tj ET\n" +
                                    paragraph(320, 610, "Right two", 6) + paragraph(72, 580, "Left two", 8);
    // One column: a paragraph, two short lines side by side, a paragraph.
    const std::string one_column = paragraph(72, 700, "First paragraph across the page, which is long enough", 5) +
                                   "BT /F1 10 Tf 72 620 Td (Name:) Tj ET\nBT /F1 10 Tf 320 620 Td (Value) Tj ET\n" +
                                   paragraph(72, 590, "Second paragraph across the page, which is long enough", 5);
    zt_test::TempDir dir;
    const std::string path = dir.write("columns.pdf", zt_test::minimal_pdf({two_columns, one_column}));
    std::vector<std::vector<std::string>> starts(2);
    for (const auto& element : PDFMinerLoader().load_elements(path, {}))
        starts[element.metadata.get("page_number").get<int>() - 1].push_back(element.text.substr(0, 12));
    EXPECT_EQ(starts[0], (std::vector<std::string>{"A Title Acro", "Left one lin", "Left two lin", "Right one li",
                                                   "7.4 Right He", "Right two li"}));
    EXPECT_EQ(starts[1], (std::vector<std::string>{"First paragr", "Name:", "Value", "Second parag"}));
}

}  // namespace
}  // namespace pdf_reading_order_test
