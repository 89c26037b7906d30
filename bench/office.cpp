// Office loaders on a 200-page DOCX and a 100,000-cell XLSX. The files come from
// ZT_BENCH_DOCX / ZT_BENCH_XLSX when set (scripts/bench-office writes them with python3-docx and
// python3-openpyxl and times those libraries on the same files); otherwise this program writes
// comparable files of its own.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "formats/ooxml/xlsx_workbook.hpp"
#include "zanth_tessel/loader/docx.hpp"
#include "zanth_tessel/loader/xlsx.hpp"

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Packs the given name and content pairs into a zip package at path, replacing any file already
// there. An entry name that occurs twice keeps the later content. Failure at any stage throws, so
// a benchmark never goes on to time a half-written file.
void write_zip(const std::string& path, const Parts& parts) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("cannot create " + path);
    for (const auto& [name, content] : parts) {
        // The final 0 tells libzip not to take over the buffer. It keeps only the pointer and
        // reads the bytes in zip_close, so parts must stay alive and unchanged until then. The
        // callers' braced lists do, as temporaries last to the end of the call.
        zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
        if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip " + name);
    }
    // The archive is written only here, so errors such as a full disk show up at this point and
    // not while entries are added.
    if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + path);
}

// Wraps the concatenated results of rel() in the root element of a .rels part.
std::string rels(const std::string& entries) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + entries +
           "</Relationships>";
}
// type is just the last segment of the relationship URI, such as "styles". target is relative to
// the folder of the part that owns the .rels file: "worksheets/sheet1.xml" in
// xl/_rels/workbook.xml.rels means xl/worksheets/sheet1.xml. Nothing is escaped, so arguments must
// already be valid in an XML attribute.
std::string rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           type + "\" Target=\"" + target + "\"/>";
}

// Lists no types at all, so the parts of a generated package can be found only through its
// relationships.
const std::string kTypes = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
const std::string kLorem =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore "
    "magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris.";

// Without a style the w:pPr element is left out and the document's default paragraph style
// applies. The text goes in unescaped, so it must not contain & or <.
std::string para(const std::string& text, const std::string& style = "") {
    return "<w:p>" + (style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") +
           "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// 200 pages: a heading, eight paragraphs and every fourth page a table, then a page break.
std::string make_docx(const std::string& dir) {
    std::string body;
    for (int page = 0; page < 200; ++page) {
        // "Heading1" has to match the w:styleId in the styles part below; it is the styleId, not
        // the name "heading 1", that paragraphs refer to.
        body += para("Chapter " + std::to_string(page + 1), "Heading1");
        for (int i = 0; i < 8; ++i) body += para(kLorem);
        // Pages 0, 4, ... 196 get a table: 50 tables of 5 by 4 cells, 1,000 cells in all.
        if (page % 4 == 0) {
            body += "<w:tbl>";
            for (int r = 0; r < 5; ++r) {
                body += "<w:tr>";
                // A table cell must hold at least one paragraph, hence para() and not bare text.
                for (int c = 0; c < 4; ++c) body += "<w:tc>" + para("r" + std::to_string(r) + "c" + std::to_string(c)) + "</w:tc>";
                body += "</w:tr>";
            }
            body += "</w:tbl>";
        }
        // DOCX stores no pages of its own, so an explicit break ends each one.
        body += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    }
    const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    std::string path = dir + "/bench.docx";
    write_zip(path, {{"[Content_Types].xml", kTypes},
                     {"_rels/.rels", rels(rel("rId1", "officeDocument", "word/document.xml"))},
                     {"word/document.xml", "<w:document " + w + "><w:body>" + body + "<w:sectPr/></w:body></w:document>"},
                     {"word/_rels/document.xml.rels", rels(rel("rId1", "styles", "styles.xml"))},
                     {"word/styles.xml", "<w:styles " + w +
                                             "><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
                                             "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style></w:styles>"}});
    return path;
}

// `notes` footnotes, referenced a hundred to a paragraph: the notes' markers are replaced in the
// text the reader gives, which must not cost the notes times the paragraphs.
std::string make_footnoted_docx(const std::string& dir, int notes) {
    const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    std::string body, list;
    for (int n = 1; n <= notes; ++n) {
        // Paragraphs open at notes 1, 101, 201 and so on, and close at each hundredth note or at
        // the last. With 250 notes the third paragraph runs from 201 to 250 and is still closed.
        if (n % 100 == 1) body += "<w:p>";
        body += "<w:r><w:t>word</w:t></w:r><w:r><w:footnoteReference w:id=\"" + std::to_string(n) + "\"/></w:r>";
        if (n % 100 == 0 || n == notes) body += "</w:p>";
        // The id must equal the one in the reference above, since it alone ties a note to its
        // place in the body.
        list += "<w:footnote w:id=\"" + std::to_string(n) + "\">" + para("note " + std::to_string(n)) + "</w:footnote>";
    }
    // The count is part of the name, so the sizes do not overwrite one another.
    std::string path = dir + "/footnotes-" + std::to_string(notes) + ".docx";
    write_zip(path, {{"[Content_Types].xml", kTypes},
                     {"_rels/.rels", rels(rel("rId1", "officeDocument", "word/document.xml"))},
                     {"word/document.xml", "<w:document " + w + "><w:body>" + body + "<w:sectPr/></w:body></w:document>"},
                     {"word/_rels/document.xml.rels", rels(rel("rId1", "footnotes", "footnotes.xml"))},
                     {"word/footnotes.xml", "<w:footnotes " + w + ">" + list + "</w:footnotes>"}});
    return path;
}

// 10,000 rows of 10 cells: text, integers, reals and dates.
std::string make_xlsx(const std::string& dir) {
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    std::string data, strings;
    // The count must stay at least as large as the modulus used for the text cells below, or their
    // indexes would point past the table.
    for (int i = 0; i < 1000; ++i) strings += "<si><t>item " + std::to_string(i) + "</t></si>";
    for (int r = 1; r <= 10000; ++r) {
        data += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 10; ++c) {
            // One letter is enough for ten columns, A to J; an eleventh would still work, but past
            // Z this would no longer give a valid reference.
            std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
            if (c < 3) data += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((r * 7 + c) % 1000) + "</v></c>";
            else if (c < 6) data += "<c r=\"" + ref + "\"><v>" + std::to_string(r * c) + "</v></c>";
            else if (c < 9) data += "<c r=\"" + ref + "\"><v>" + std::to_string(r) + "." + std::to_string(c * 125) + "</v></c>";
            else data += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + r) + "</v></c>";
        }
        data += "</row>";
    }
    std::string path = dir + "/bench.xlsx";
    // The ids must agree across parts: r:id="rId1" in the workbook names the worksheet
    // relationship. A cell's s="1" picks the second xf, counted from zero, whose numFmtId 14 is a
    // built-in date format.
    write_zip(path, {{"[Content_Types].xml", kTypes},
                     {"_rels/.rels", rels(rel("rId1", "officeDocument", "xl/workbook.xml"))},
                     {"xl/workbook.xml", "<workbook " + ns +
                                             " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                             "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                     {"xl/_rels/workbook.xml.rels", rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                                         rel("rId2", "sharedStrings", "sharedStrings.xml") +
                                                         rel("rId3", "styles", "styles.xml"))},
                     {"xl/worksheets/sheet1.xml", "<worksheet " + ns + "><sheetData>" + data + "</sheetData></worksheet>"},
                     {"xl/sharedStrings.xml", "<sst " + ns + ">" + strings + "</sst>"},
                     {"xl/styles.xml", "<styleSheet " + ns + "><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"}});
    return path;
}

// The directory is made on the first call and the path kept for the rest of the run; one left from
// an earlier run is reused.
const std::string& bench_dir() {
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / "zt-bench-office";
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

// An empty variable counts as unset. A given path is returned unchecked, and then nothing is
// generated. Otherwise the file is written again on each call, so call this before the timed loop.
std::string file_for(const char* env, std::string (*make)(const std::string&)) {
    const char* given = std::getenv(env);
    return given && *given ? std::string(given) : make(bench_dir());
}

void BM_PythonDOCXLoader(benchmark::State& state) {
    std::string path = file_for("ZT_BENCH_DOCX", make_docx);
    zanth_tessel::loader::PythonDOCXLoader loader;
    // The result is a temporary, so freeing it is part of the measured time too.
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(path));
}
BENCHMARK(BM_PythonDOCXLoader)->Unit(benchmark::kMillisecond);

void BM_DOCX2PythonLoader(benchmark::State& state) {
    std::string path = file_for("ZT_BENCH_DOCX", make_docx);
    zanth_tessel::loader::DOCX2PythonLoader loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(path));
}
BENCHMARK(BM_DOCX2PythonLoader)->Unit(benchmark::kMillisecond);

// Always uses generated files, whatever ZT_BENCH_DOCX says, because the number of notes has to
// follow the argument.
void BM_DOCX2PythonLoaderFootnotes(benchmark::State& state) {
    std::string path = make_footnoted_docx(bench_dir(), static_cast<int>(state.range(0)));
    zanth_tessel::loader::DOCX2PythonLoader loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(path));
    state.SetComplexityN(state.range(0));
}
// Complexity() without an argument lets the library pick the best-fitting curve; a quadratic fit
// would mean that the cost of notes times paragraphs is back.
BENCHMARK(BM_DOCX2PythonLoaderFootnotes)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_OpenpyxlLoader(benchmark::State& state) {
    std::string path = file_for("ZT_BENCH_XLSX", make_xlsx);
    zanth_tessel::loader::OpenpyxlLoader loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(path));
}
BENCHMARK(BM_OpenpyxlLoader)->Unit(benchmark::kMillisecond);

// The workbook reading alone, without text forms, elements and Markdown.
void BM_XlsxWorkbook(benchmark::State& state) {
    std::string path = file_for("ZT_BENCH_XLSX", make_xlsx);
    // Each iteration constructs a new workbook from the path, so opening the package is timed
    // along with reading it.
    for (auto _ : state) benchmark::DoNotOptimize(zanth_tessel::ooxml::XlsxWorkbook(path).sheets().size());
}
BENCHMARK(BM_XlsxWorkbook)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
