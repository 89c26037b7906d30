// PDFParser on what the PDF text-layer loaders really write.
#include <gtest/gtest.h>

#include <string>

#include "elements.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_word_loader.hpp"
#include "zanth_tessel/parser/document/pdf_parser.hpp"

namespace zanth_tessel::parser {
namespace {

const std::string kStructured = std::string(ZT_FIXTURES_DIR) + "/parser/structured.pdf";

// The structure of the first element whose text starts with `prefix`.
std::string structure_of(const Value& elements, const std::string& prefix) {
    for (const auto& e : elements)
        if (e.at("text").get<std::string>().rfind(prefix, 0) == 0) return e.at("structure").get<std::string>();
    return "(missing)";
}

TEST(LoadedPDFTest, TextContainersGetTheirStructures) {
    Value out = PDFParser().parse(loader::PDFMinerLoader().load(kStructured));
    EXPECT_EQ(structure_of(out, "Annual Review"), "header");
    EXPECT_EQ(structure_of(out, "Structure of a Report"), "title");
    EXPECT_EQ(structure_of(out, "Section 2"), "heading 1");
    EXPECT_EQ(structure_of(out, "The body text"), "paragraph");
    EXPECT_EQ(structure_of(out, "1 A footnote"), "footnote");
    EXPECT_EQ(structure_of(out, "3"), "footer");
}

TEST(LoadedPDFTest, WordsGetTheStructureOfTheirLine) {
    Value out = PDFParser().parse(loader::PDFMinerWordLoader().load(kStructured));
    EXPECT_EQ(structure_of(out, "Annual"), "header");
    EXPECT_EQ(structure_of(out, "Report"), "title");
    EXPECT_EQ(structure_of(out, "Section"), "heading 1");
    EXPECT_EQ(structure_of(out, "body"), "paragraph");
    EXPECT_EQ(structure_of(out, "footnote"), "footnote");
}

}  // namespace
}  // namespace zanth_tessel::parser
