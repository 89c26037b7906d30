// PDFParser on word-level elements: one element per word, as the word loader writes them.
// The page count is the argument; time should grow linearly with it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

#include "mupdf_stext.hpp"
#include "support/value.hpp"
#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_word_loader.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/parser/document/pdf_parser.hpp"

namespace {

using zanth_tessel::Value;

constexpr int kLinesPerPage = 45;
constexpr int kWordsPerLine = 10;

Value word(const std::string& text, int page, double left, double bottom, double top, const char* family, double size) {
    return {{"text", text},
            {"structure", "uncategorized"},
            {"metadata",
             {{"source", "bench.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01 00:00:00"},
              {"page_number", page}, {"coordinates", {left, left + 30, bottom, top}},
              {"font_family", family}, {"font_size", size}, {"layout_height", 792}, {"layout_width", 612}}}};
}

// A page: running head and page number, a heading now and then, body lines, one footnote line.
Value document(int pages) {
    Value elements = Value::array();
    for (int page = 1; page <= pages; ++page) {
        for (int w = 0; w < 4; ++w) elements.push_back(word("Report", page, 72 + 40 * w, 50, 40, "Times-Roman", 9));
        for (int line = 0; line < kLinesPerPage; ++line) {
            double top = 100 + 13 * line;
            bool heading = line % 15 == 0;
            // Lines shift a little from page to page, as real text does.
            top += (page % 7) * 0.5;
            for (int w = 0; w < kWordsPerLine; ++w)
                elements.push_back(word(heading ? "Section" : "lorem", page, 72 + 45 * w, top + 11, top,
                                        heading ? "Times-Bold" : "Times-Roman", heading ? 14 : 11));
        }
        for (int w = 0; w < 6; ++w) elements.push_back(word("note", page, 72 + 40 * w, 708, 700, "Times-Roman", 8));
        elements.push_back(word(std::to_string(page), page, 300, 770, 760, "Times-Roman", 9));
    }
    return elements;
}

void BM_PDFParser(benchmark::State& state) {
    const Value elements = document(static_cast<int>(state.range(0)));
    zanth_tessel::parser::PDFParser parser;
    for (auto _ : state) {
        Value out = parser.parse(elements, {{"header_footer_tolerance", 2}});
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(elements.size()));
    state.SetComplexityN(static_cast<int64_t>(elements.size()));
    state.counters["elements"] = static_cast<double>(elements.size());
}
BENCHMARK(BM_PDFParser)->Arg(125)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The element path: the same document as records in and records out (PDFParser::parse_elements),
// what a pipeline pays when it makes dictionaries only at its ends. The copy of the input that
// each run works on is not timed.
void BM_PDFParserElements(benchmark::State& state) {
    const auto elements = zanth_tessel::model::Element::from_list_dict(document(static_cast<int>(state.range(0))));
    zanth_tessel::parser::PDFParser parser;
    for (auto _ : state) {
        state.PauseTiming();
        auto working = elements;
        state.ResumeTiming();
        auto out = parser.parse_elements(std::move(working), {{"header_footer_tolerance", 2}});
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        out = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(elements.size()));
    state.SetComplexityN(static_cast<int64_t>(elements.size()));
}
BENCHMARK(BM_PDFParserElements)->Arg(125)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The whole path from a PDF to chunks beside MuPDF's own text extraction of the same file, on
// the 100-page fixture and real manuals (TeX Live's documentation, when installed). Argument:
// the index into kDocuments; a missing file is skipped.
const std::vector<std::string> kDocuments = {
    std::string(ZT_FIXTURES_DIR) + "/pdf/hundred_pages.pdf",
    "/usr/share/doc/texlive-doc/pdftex/manual/pdftex-a.pdf",
    "/usr/share/doc/texlive-doc/dvipdfmx/dvipdfmx.pdf",
    "/usr/share/doc/texlive-doc/luatex/base/luatex.pdf",
};

bool open_document(benchmark::State& state, std::string& path) {
    path = kDocuments.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(path.substr(path.rfind('/') + 1));
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    state.SkipWithError("document not installed");
    return false;
}

// What `mutool draw -F stext` does for every page, in process: the yardstick.
void BM_MuPDFStructuredText(benchmark::State& state) {
    std::string path;
    if (!open_document(state, path)) return;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    for (auto _ : state) {
        mupdf_structured_text(ctx, path.c_str());
    }
    fz_drop_context(ctx);
}
BENCHMARK(BM_MuPDFStructuredText)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The element path: PDFMinerLoader::load_elements, PDFParser::parse_elements and the structured
// element chunker on records, the chunks made dictionaries once at the end.
void BM_PDFToChunks(benchmark::State& state) {
    std::string path;
    if (!open_document(state, path)) return;
    zanth_tessel::parser::PDFParser parser;
    zanth_tessel::chunker::StructuredElementChunker chunker;
    std::size_t chunks = 0;
    for (auto _ : state) {
        auto records = zanth_tessel::loader::PDFMinerLoader().load_elements(path);
        records = parser.parse_elements(std::move(records));
        zanth_tessel::Value out = zanth_tessel::model::Element::to_list_dict(chunker.chunk_elements(std::move(records)));
        chunks = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_PDFToChunks)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same through the dictionary forms at every seam (load, parse, chunk).
void BM_PDFToChunksByDicts(benchmark::State& state) {
    std::string path;
    if (!open_document(state, path)) return;
    zanth_tessel::parser::PDFParser parser;
    zanth_tessel::chunker::StructuredElementChunker chunker;
    for (auto _ : state) {
        zanth_tessel::Value out = chunker.chunk(parser.parse(zanth_tessel::loader::PDFMinerLoader().load(path)));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PDFToChunksByDicts)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Real word elements: the word loader's output for a 100-page fixture, repeated with page
// numbers shifted to make 100 * copies pages.
void BM_PDFParserLoadedWords(benchmark::State& state) {
    static const Value words =
        zanth_tessel::loader::PDFMinerWordLoader().load(std::string(ZT_FIXTURES_DIR) + "/pdf/hundred_pages.pdf");
    Value elements = Value::array();
    for (int copy = 0; copy < state.range(0); ++copy)
        for (Value e : words) {
            e["metadata"]["page_number"] = e["metadata"]["page_number"].get<int>() + 100 * copy;
            elements.push_back(std::move(e));
        }
    zanth_tessel::parser::PDFParser parser;
    for (auto _ : state) benchmark::DoNotOptimize(parser.parse(elements));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(elements.size()));
    state.SetComplexityN(static_cast<int64_t>(elements.size()));
    state.counters["elements"] = static_cast<double>(elements.size());
}
BENCHMARK(BM_PDFParserLoadedWords)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The structure steps alone, without the conversion from and to dictionaries.
struct StepsOnly : zanth_tessel::parser::PDFParser {
    using PDFParser::_get_frequency_with_tolerance;
    void run(std::vector<zanth_tessel::model::Element>& elements) {
        _define_structure_based_on_metadatas(elements, 2);
        _define_structure_based_on_metadata_role(elements);
    }
};

void BM_PDFParserSteps(benchmark::State& state) {
    const auto elements = zanth_tessel::model::Element::from_list_dict(document(static_cast<int>(state.range(0))));
    StepsOnly parser;
    for (auto _ : state) {
        state.PauseTiming();
        auto working = elements;
        state.ResumeTiming();
        parser.run(working);
        benchmark::DoNotOptimize(working);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(elements.size()));
    state.SetComplexityN(static_cast<int64_t>(elements.size()));
}
BENCHMARK(BM_PDFParserSteps)->Arg(125)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The tolerance merge alone on N distinct positions (every word at a position of its own, the
// worst case for the merge).
void BM_ToleranceMerge(benchmark::State& state) {
    zanth_tessel::parser::pdf_parser::YCoordinateFrequency counts;
    const auto n = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 0; i < n; ++i) {
        double bottom = static_cast<double>((i * 7919) % 800);
        counts[{bottom, bottom - static_cast<double>(i % 97)}] += 1;
    }
    StepsOnly parser;
    for (auto _ : state) benchmark::DoNotOptimize(parser._get_frequency_with_tolerance(counts, 2));
    state.SetComplexityN(static_cast<int64_t>(counts.size()));
}
BENCHMARK(BM_ToleranceMerge)->Range(1 << 10, 1 << 17)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
