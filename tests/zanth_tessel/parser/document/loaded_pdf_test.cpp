// PDFParser on what the PDF text-layer loaders really write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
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

// A line of text at a size and a place: Helvetica ("F1"), Helvetica-Bold ("F2"), or the bold and
// the regular sans of TeX's EC fonts as a beamer talk names them ("F3": SFSX1095, "F4": SFSS1095).
struct Line {
    const char* font;
    double size;
    double x, y;
    std::string text;
};

// A PDF of pages of `size` (US Letter by default) holding `pages`, with an outline of `entries`
// (level, title, page from 1), nested by level.
std::string pdf_of(const std::vector<std::vector<Line>>& pages,
                   const std::vector<std::tuple<int, std::string, int>>& entries = {},
                   const std::string& size = "612 792") {
    const int n = static_cast<int>(pages.size());
    auto page_ref = [](int i) { return std::to_string(9 + 2 * i) + " 0 R"; };
    std::string kids;
    for (int i = 0; i < n; ++i) kids += page_ref(i) + " ";
    const int root = 9 + 2 * n;
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R" + (entries.empty() ? "" : " /Outlines " + std::to_string(root) + " 0 R") + " >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /SFSX1095 /FontDescriptor 7 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /SFSS1095 /FontDescriptor 8 0 R >>"};
    // A font outside the standard fourteen is named by its descriptor.
    for (const char* name : {"SFSX1095", "SFSS1095"})
        objects.push_back(std::string("<< /Type /FontDescriptor /FontName /") + name +
                          " /Flags 32 /FontBBox [0 -250 1000 750] /ItalicAngle 0 /Ascent 750 /Descent -250 "
                          "/CapHeight 700 /StemV 80 >>");
    for (int i = 0; i < n; ++i) {
        std::string content;
        for (const Line& line : pages[i])
            content += std::string("BT /") + line.font + " " + std::to_string(line.size) + " Tf " + std::to_string(line.x) +
                       " " + std::to_string(line.y) + " Td (" + line.text + ") Tj ET\n";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size +
                          "] /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R >> >> /Contents " +
                          std::to_string(10 + 2 * i) + " 0 R >>");
        objects.push_back(zt_test::pdf_stream("", content));
    }
    if (entries.empty()) return zt_test::pdf_from_objects(objects);
    // Parent of each entry (-1: the root) and the children of each node.
    const int m = static_cast<int>(entries.size());
    std::vector<int> parent(m, -1);
    std::vector<std::vector<int>> children(m + 1);  // children[m]: the root's
    std::vector<int> open;
    for (int k = 0; k < m; ++k) {
        while (!open.empty() && std::get<0>(entries[open.back()]) >= std::get<0>(entries[k])) open.pop_back();
        parent[k] = open.empty() ? -1 : open.back();
        children[parent[k] < 0 ? m : parent[k]].push_back(k);
        open.push_back(k);
    }
    auto ref = [&](int k) { return std::to_string(k < 0 ? root : root + 1 + k) + " 0 R"; };
    auto first_last = [&](const std::vector<int>& kids) {
        return kids.empty() ? std::string() : " /First " + ref(kids.front()) + " /Last " + ref(kids.back()) +
                                                   " /Count " + std::to_string(kids.size());
    };
    objects.push_back("<< /Type /Outlines" + first_last(children[m]) + " >>");
    for (int k = 0; k < m; ++k) {
        const auto& siblings = children[parent[k] < 0 ? m : parent[k]];
        const auto at = std::find(siblings.begin(), siblings.end(), k) - siblings.begin();
        std::string item = "<< /Title (" + std::get<1>(entries[k]) + ") /Parent " + ref(parent[k]) + " /Dest [" +
                           page_ref(std::get<2>(entries[k]) - 1) + " /XYZ 0 792 0]";
        if (at > 0) item += " /Prev " + ref(siblings[at - 1]);
        if (at + 1 < static_cast<long>(siblings.size())) item += " /Next " + ref(siblings[at + 1]);
        objects.push_back(item + first_last(children[k]) + " >>");
    }
    return zt_test::pdf_from_objects(objects);
}

// Body lines of a page, below `top`.
std::vector<Line> body_lines(std::vector<Line> page, double top, int lines) {
    for (int i = 0; i < lines; ++i)
        page.push_back({"F1", 11, 72, top - 14 * i, "Body text of the page, line " + std::to_string(i + 1) + " of it."});
    return page;
}

const Value* chunk_key(const Value& chunk, const char* key) {
    const Value& metadata = chunk.at("metadata");
    return metadata.contains(key) ? &metadata.at(key) : nullptr;
}

// Pages that each open with their section heading at the same place (14 pt bold): the place
// recurs on every page, the text does not, so the headings are no running heads. The footline,
// whose text recurs with a changing number, is.
TEST(LoadedPDFTest, HeadingsOpeningEveryPageAreNoRunningHeads) {
    const std::vector<std::string> headings = {"1 Loading", "2 Parsing", "3 Chunking", "4 Indexing"};
    std::vector<std::vector<Line>> pages;
    for (std::size_t i = 0; i < headings.size(); ++i)
        pages.push_back(body_lines(
            {{"F2", 14, 72, 740, headings[i]}, {"F1", 9, 72, 30, "Pipeline guide, page " + std::to_string(i + 1)}}, 700,
            30));
    zt_test::TempDir dir;
    const std::string path = dir.write("sections.pdf", pdf_of(pages));
    Value parsed = PDFParser().parse(loader::PDFMinerLoader().load(path));
    for (const auto& heading : headings) EXPECT_EQ(structure_of(parsed, heading), "title") << heading;
    EXPECT_EQ(structure_of(parsed, "Pipeline guide, page 3"), "footer");

    Value chunks = chunker::StructuredElementChunker().chunk(parsed);
    // A page's text fits a chunk, two do not: a chunk per page.
    ASSERT_EQ(chunks.size(), headings.size());
    for (std::size_t i = 0; i < headings.size(); ++i) {
        EXPECT_EQ(chunks[i].at("text").get<std::string>().rfind(headings[i] + "\n", 0), 0u) << i;
        EXPECT_NE(chunks[i].at("text").get<std::string>().find("line 30 of it."), std::string::npos) << i;
        EXPECT_EQ(chunks[i].at("text").get<std::string>().find("Pipeline guide"), std::string::npos) << i;
        const Value* title = chunk_key(chunks[i], "title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(*title, headings[i]);
    }
}

// A beamer talk: each slide opens with its title in the bold sans of TeX's EC fonts, whose name
// ("SFSX1095") says so in series letters only, at the size of the body text. The titles are the
// slides' headings; the navigation line above them and the footline are running heads.
TEST(LoadedPDFTest, SlideTitlesInABoldTeXFontAreHeadings) {
    const std::vector<std::string> titles = {"Haplotypes and genotypes", "The perfect phylogeny model",
                                             "Hardness of partitioning", "Tractable special cases",
                                             "Open problems"};
    std::vector<std::vector<Line>> pages;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        std::vector<Line> page = {{"F4", 6, 10, 266, "Introduction   Results   Summary"},
                                  {"F3", 10.95, 10, 238, titles[i]},
                                  {"F4", 6, 10, 4, "Author (University)   Partitioning   " + std::to_string(i + 1) + " / 5"}};
        for (int k = 0; k < 6; ++k)
            page.push_back({"F4", 10.95, 28, 205.0 - 16 * k,
                            "Point " + std::to_string(k + 1) + " of slide " + std::to_string(i + 1) + " on the matrices."});
        pages.push_back(std::move(page));
    }
    zt_test::TempDir dir;
    const std::string path = dir.write("talk.pdf", pdf_of(pages, {}, "364 273"));
    Value parsed = PDFParser().parse(loader::PDFMinerLoader().load(path));
    for (const auto& title : titles) EXPECT_EQ(structure_of(parsed, title), "title") << title;
    EXPECT_EQ(structure_of(parsed, "Point 1 of slide 2"), "paragraph");
    EXPECT_EQ(structure_of(parsed, "Introduction"), "header");
    EXPECT_EQ(structure_of(parsed, "Author (University)"), "footer");

    Value chunks = chunker::StructuredElementChunker().chunk(parsed);
    std::string all = "\n";
    for (const auto& chunk : chunks) all += chunk.at("text").get<std::string>() + "\n";
    for (const auto& title : titles) EXPECT_NE(all.find("\n" + title + "\n"), std::string::npos) << title;
    // Each chunk stands under the title of the slide it starts on.
    for (const auto& chunk : chunks) {
        const Value* title = chunk_key(chunk, "title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(chunk.at("text").get<std::string>().rfind(title->get<std::string>() + "\n", 0), 0u) << *title;
    }
}

// The loader hands the outline on to the parser with the first text element; its entries label the
// text they name at their levels, and lines the font styles alone would make the title or a
// heading (the title page's lines, an example set large) label only the chunks up to the next
// outline heading.
TEST(LoadedPDFTest, TheOutlineGivesTheHeadingsAndTheirLevels) {
    std::vector<std::vector<Line>> pages = {
        body_lines({{"F1", 24, 72, 720, "The pipeline"}, {"F1", 12, 72, 660, "J. Doe, https://example.org"},
                    {"F2", 14, 72, 600, "1 Loading"}},
                   570, 8),
        body_lines({{"F2", 12, 72, 720, "1.1 Readers"}, {"F1", 24, 72, 480, "Some beautiful flowers"}}, 690, 8),
        body_lines({{"F2", 14, 72, 720, "2 Parsing"}}, 690, 8),
    };
    for (auto& page : pages) page = body_lines(std::move(page), 380, 12);
    zt_test::TempDir dir;
    const std::string path = dir.write("outlined.pdf", pdf_of(pages, {{1, "1 Loading", 1}, {2, "1.1 Readers", 2}, {1, "2 Parsing", 3}}));
    Value loaded = loader::PDFMinerLoader().load(path);
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded[0].at("metadata").at("outline"),
              Value::parse(R"([[1, "1 Loading", 1], [2, "1.1 Readers", 2], [1, "2 Parsing", 3]])"));
    for (std::size_t i = 1; i < loaded.size(); ++i) EXPECT_FALSE(loaded[i].at("metadata").contains("outline"));

    Value parsed = PDFParser().parse(loaded);
    EXPECT_EQ(structure_of(parsed, "1 Loading"), "heading 1");
    EXPECT_EQ(structure_of(parsed, "1.1 Readers"), "heading 2");
    EXPECT_EQ(structure_of(parsed, "2 Parsing"), "heading 1");
    EXPECT_EQ(structure_of(parsed, "The pipeline"), "heading 1");
    EXPECT_EQ(structure_of(parsed, "Some beautiful flowers"), "heading 3");
    for (const auto& e : parsed) EXPECT_FALSE(e.at("metadata").contains("outline"));

    Value chunks = chunker::StructuredElementChunker().chunk(parsed);
    ASSERT_GE(chunks.size(), 2u);
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk_key(chunk, "title"), nullptr);
        const Value* first = chunk_key(chunk, "heading 1");
        if (first == nullptr || *first == "The pipeline") continue;
        EXPECT_TRUE(*first == "1 Loading" || *first == "2 Parsing") << *first;
        if (*first == "2 Parsing") {
            EXPECT_EQ(chunk_key(chunk, "heading 2"), nullptr);
            EXPECT_EQ(chunk_key(chunk, "heading 3"), nullptr);
        }
    }
    EXPECT_EQ(*chunk_key(chunks.back(), "heading 1"), "2 Parsing");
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
