// A shading's load is charged to the page by its function's size times its samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "formats/pdf/document.hpp"

namespace shading_load_test {
namespace {

using namespace zanth_tessel::formats::pdf;

// "Hello", then `count` axial shadings clipped to a 10 x 10 square, all sharing `function`, then
// "World".
std::string shadings_pdf(int count, const std::string& function) {
    std::string content = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n", names;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", function};
    for (int i = 0; i < count; ++i) {
        content += "q 0 0 10 10 re W n /S" + std::to_string(i) + " sh Q\n";
        if (i + 1 == count) content += "BT /F1 12 Tf 72 700 Td (World) Tj ET\n";
        names += "/S" + std::to_string(i) + " " + std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 10 0] /Function 6 0 R >>");
    }
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
                 "/Shading << " + names + ">> >> /Contents 4 0 R >>";
    objects[3] = zt_test::pdf_stream("", content);
    return zt_test::pdf_from_objects(objects);
}

std::string text_of(const PageContent& page) {
    std::string text;
    for (const Char& c : page.chars) text += c.text;
    return text;
}

// A calculator function of 20,000 operators, sampled 256 times for each of 100 shadings, is far
// over a page's budget: the page says so and keeps its text, "World" after the shadings too. Two
// thousand shadings of an
// exponential function fit.
TEST(ShadingLoadTest, ShadingsAreChargedTheirFunctionsSamples) {
    zt_test::TempDir dir;
    std::string program = "{ ";
    for (int i = 0; i < 10000; ++i) program += "1 mul ";
    program += "dup dup }";
    const std::string calculator =
        zt_test::pdf_stream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", program);
    Document heavy(dir.write("heavy.pdf", shadings_pdf(100, calculator)));
    const PageContent page = heavy.read_page(0);
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(text_of(page), "HelloWorld");
    EXPECT_EQ(page.warnings, std::vector<std::string>{"asks for more than 2097152 drawing operations (the budget of "
                                                      "one page); past them only its text is read"});

    Document light(dir.write("light.pdf", shadings_pdf(
        2000, "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>")));
    const PageContent plain = light.read_page(0);
    EXPECT_EQ(text_of(plain), "HelloWorld");
    EXPECT_EQ(plain.warnings, std::vector<std::string>{});
}

}  // namespace
}  // namespace shading_load_test
