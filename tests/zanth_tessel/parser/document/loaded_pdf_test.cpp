// PDFParser on what the PDF text-layer loaders really write.
#include <gtest/gtest.h>

#include <string>

#include "elements.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"
#include "zanth_tessel/loader/exception/unsupported_file_extension_error.hpp"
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

// Records from load_elements() through parse_elements() and chunk_elements() give what the
// dictionary forms give at every stage. The load time is the one field that may differ between
// two loads, so both loads get the same one.
TEST(LoadedPDFTest, ElementPathMatchesDictionaryPath) {
    for (const std::string& pdf : {kStructured, std::string(ZT_FIXTURES_DIR) + "/pdf/corpus/latex_report.pdf",
                                  std::string(ZT_FIXTURES_DIR) + "/pdf/corpus/groff_ms.pdf"}) {
        SCOPED_TRACE(pdf);
        Value dicts = loader::PDFMinerLoader().load(pdf);
        std::vector<model::Element> records = loader::PDFMinerLoader().load_elements(pdf);
        ASSERT_GT(records.size(), 5u);
        for (auto& e : dicts) e["metadata"]["loaded_datetime"] = "2026-01-01 00:00:00";
        for (auto& e : records) e.metadata.set("loaded_datetime", "2026-01-01 00:00:00");
        ASSERT_EQ(model::Element::to_list_dict(records), dicts);

        chunker::StructuredElementChunker chunker;
        Value by_dicts = chunker.chunk(PDFParser().parse(dicts, {{"header_footer_tolerance", 1}}));
        Value by_records = model::Element::to_list_dict(chunker.chunk_elements(
            PDFParser().parse_elements(std::move(records), {{"header_footer_tolerance", 1}})));
        ASSERT_FALSE(by_dicts.empty());
        EXPECT_EQ(by_records, by_dicts);
    }
}

// The base form of load_elements() converts load()'s result, errors included.
TEST(LoadedPDFTest, LoadElementsKeepsTheLoadErrors) {
    EXPECT_THROW(loader::PDFMinerLoader().load_elements(std::string(ZT_FIXTURES_DIR) + "/parser/missing.txt"),
                 loader::UnsupportedFileExtensionError);
    struct NotAList : loader::BaseLoader {
        Value load(const std::string&, const Value&, const Kwargs&) override { return 3; }
    };
    EXPECT_THROW(NotAList().load_elements("x"), TypeError);
}

}  // namespace
}  // namespace zanth_tessel::parser
