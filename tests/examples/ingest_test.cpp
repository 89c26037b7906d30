// examples/ingest run as a user runs it: the built program on fixture files, its JSON on
// standard output, its exit status and its one error line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/local_http_server.hpp"
#include "common/minimal_pdf.hpp"
#include "common/raw_http_server.hpp"
#include "common/chat_server.hpp"
#include "common/temp_dir.hpp"
#include "common/triplet_model.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"
#include "support/json.hpp"
#include "support/owned_folder.hpp"
#include "support/process.hpp"
#include "support/value.hpp"

namespace {

using zanth_tessel::Value;
using Strings = std::vector<std::string>;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the built ingest with `args`, standard output and error into files.
// The whole answer is kept: a cut one would fail to parse far from the cause.
Outcome ingest(const Strings& args) {
    zanth_tessel::ProcessOptions options;
    options.argv = {ZT_INGEST};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.output_cap = std::size_t{256} << 20;
    zanth_tessel::ProcessResult result = zanth_tessel::run_process(std::move(options));
    return {result.exit_code, std::move(result.stdout_text), std::move(result.stderr_text)};
}

// The last line of `err`, its newline kept (progress lines may come before it on a slow machine).
std::string last_line(const std::string& err) {
    if (err.empty()) return err;
    std::size_t start = err.rfind('\n', err.size() - 2);
    return start == std::string::npos ? err : err.substr(start + 1);
}

std::string fixture(const std::string& name) { return std::string(ZT_FIXTURES_DIR) + "/" + name; }

std::set<std::string> structures(const Value& elements) {
    std::set<std::string> out;
    for (const auto& e : elements) out.insert(e["structure"].get<std::string>());
    return out;
}

struct Case {
    std::string file;         // below tests/fixtures
    std::string source_type;  // of every loaded element
    std::string loaded;       // a structure the load stage gives
    std::string parsed;       // a structure the parse stage gives
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"parser/structured.pdf", "pdf", "uncategorized", "title"},
        {"office/sample.docx", "docx", "uncategorized", "heading 1"},
        {"office/sample.pptx", "pptx", "uncategorized", "paragraph"},
        {"office/sample.xlsx", "xlsx", "table", "table"},
        {"ingest/cities.csv", "csv", "table", "table"},
        {"ingest/notes.txt", "txt", "uncategorized", "paragraph"},
        {"ingest/elements.json", "docx", "title", "title"},
    };
    return all;
}

}  // namespace

TEST(Ingest, EveryKindThroughEveryStage) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.file);
        for (const std::string stage : {"load", "parse", "chunk"}) {
            SCOPED_TRACE(stage);
            Outcome run = ingest({fixture(c.file), "--stage", stage});
            ASSERT_EQ(run.status, 0) << run.err;
            Value elements = zanth_tessel::json::loads(run.out);
            ASSERT_TRUE(elements.is_array());
            ASSERT_FALSE(elements.empty());
            for (const auto& e : elements) {
                ASSERT_TRUE(e["text"].is_string());
                ASSERT_TRUE(e["structure"].is_string());
                EXPECT_EQ(e["metadata"]["source_type"], c.source_type);
            }
            if (stage == "load") {
                EXPECT_TRUE(structures(elements).count(c.loaded));
            }
            if (stage == "parse") {
                EXPECT_TRUE(structures(elements).count(c.parsed));
                EXPECT_FALSE(structures(elements).count("uncategorized"));
            }
            if (stage == "chunk") {
                const Value& first = elements[0]["metadata"];
                EXPECT_EQ(first["file_id"], fixture(c.file));  // unique per source: the absolute path
                EXPECT_EQ(first["chunk_id"].get<std::string>().rfind(fixture(c.file) + "-StructuredElementChunker-", 0), 0u);
                EXPECT_TRUE(first["previous_chunk"].is_null());
                if (elements.size() > 1) {
                    EXPECT_EQ(elements[1]["metadata"]["previous_chunk"], first["chunk_id"]);
                }
                // A deck's chunks are cited by slide, a PDF's by page (a scalar a store filters on).
                if (c.source_type == "pptx") {
                    for (const auto& e : elements) EXPECT_TRUE(e["metadata"]["slide_number"].is_number()) << e;
                }
                if (c.source_type == "pdf") {
                    for (const auto& e : elements) {
                        EXPECT_TRUE(e["metadata"]["page_number"].is_number()) << e;
                        // The first page of its positions.
                        if (e["metadata"].contains("position")) {
                            EXPECT_EQ(e["metadata"]["page_number"], e["metadata"]["position"][0]["page_number"]) << e;
                        }
                    }
                }
            }
        }
    }
}

TEST(Ingest, GoogleDocsDocumentThroughEveryStage) {
    for (const std::string stage : {"load", "parse", "chunk"}) {
        SCOPED_TRACE(stage);
        // The loader router recognises the document without --loader.
        Outcome run = ingest({fixture("ingest/google_doc.json"), "--stage", stage});
        ASSERT_EQ(run.status, 0) << run.err;
        Value elements = zanth_tessel::json::loads(run.out);
        ASSERT_FALSE(elements.empty());
        for (const auto& e : elements) EXPECT_EQ(e["metadata"]["source_type"], "google_docs");
        if (stage == "load") {
            EXPECT_TRUE(structures(elements).count("table"));
        }
        if (stage == "parse") {
            EXPECT_TRUE(structures(elements).count("heading 1"));
        }
        if (stage == "chunk") {
            EXPECT_EQ(elements[0]["metadata"]["file_id"], fixture("ingest/google_doc.json"));
        }
    }
}

TEST(Ingest, OptionsPickLoadersAndParsers) {
    Outcome run = ingest({"--stage", "parse", "--parser", "TXTParser", "--loader", "TXTLoader", fixture("ingest/notes.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    Value elements = zanth_tessel::json::loads(run.out);
    ASSERT_FALSE(elements.empty());
    // The text loader's paragraph is kept as it stands, "#" line included.
    bool kept = false;
    for (const auto& e : elements) kept = kept || e["text"].get<std::string>().find("# apt-get install foo") != std::string::npos;
    EXPECT_TRUE(kept);

    Outcome help = ingest({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* listed : {"usage: ingest SOURCE...", "--jsonl", "load", "parse", "chunk", "PDFMinerLoader", "PandasLoader",
                               "PDFParser", "TXTParser", "TableCaptionParser", "--index URL",
                               "runs PDFMinerLoader, then PDFPlumberLoader; loader type pdf_loader"})
        EXPECT_NE(help.out.find(listed), std::string::npos) << listed;

    // A PDF runs the registry's pipeline for PDFs by default (its ruled table included), and the
    // pipeline's name does the same.
    std::string report = std::string(ZT_SOURCE_DIR) + "/examples/sample/report.pdf";
    for (const std::vector<std::string>& args : {std::vector<std::string>{report, "--stage", "load"},
                                                 {report, "--stage", "load", "--loader", "PDFTextAndTablesPipeline"}}) {
        Outcome load = ingest(args);
        ASSERT_EQ(load.status, 0) << load.err;
        Value loaded = zanth_tessel::json::loads(load.out);
        EXPECT_EQ(structures(loaded).count("table"), 1u) << args.size();
    }
}

// A CSV file in another encoding: one error line that names the encoding and the option, and the
// option reads it.
TEST(Ingest, LoaderOptionsGiveACsvFileItsEncoding) {
    zt_test::TempDir dir;
    const std::string latin = dir.write("latin.csv", "name;city\nJos\xe9;M\xfcnchen\n");
    Outcome failed = ingest({latin, "--stage", "load"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("not utf-8 text; give its encoding with the keyword \"encoding\""), std::string::npos)
        << failed.err;
    EXPECT_NE(failed.err.find("--loader-options '{\"encoding\": \"latin-1\"}'"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find("separator"), std::string::npos) << failed.err;
    Outcome read = ingest({latin, "--stage", "load", "--loader-options", R"({"encoding": "latin-1"})"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(zanth_tessel::json::loads(read.out)[0]["metadata"]["raw_table"],
              Value::parse(R"([["name","city"],["Jos\u00e9","M\u00fcnchen"]])"));
    EXPECT_EQ(ingest({latin, "--loader-options", "[1]"}).status, 2);
}

TEST(Ingest, MarkdownHeadingsAreHeadingsAndBlankLinesDoNotPileUp) {
    zt_test::TempDir dir;
    const std::string readme = dir.write("README.md", "<a id=\"top\"></a>\n\n\n# Guide\n\nIntro line one,\nline two.\n\n"
                                                      "## How to use it\nRun it.\n\n```sh\n# not a heading\n```\n");
    Outcome parsed = ingest({readme, "--stage", "parse"});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    std::vector<std::string> got;
    for (const auto& e : zanth_tessel::json::loads(parsed.out)) got.push_back(e["structure"].get<std::string>());
    EXPECT_EQ(got, (std::vector<std::string>{"paragraph", "title", "paragraph", "heading 1", "paragraph", "paragraph"}));
    Outcome chunked = ingest({readme});
    ASSERT_EQ(chunked.status, 0) << chunked.err;
    const Value chunks = zanth_tessel::json::loads(chunked.out);
    ASSERT_EQ(chunks.size(), 1u) << chunked.out;
    EXPECT_EQ(chunks[0]["text"], "<a id=\"top\"></a>\n\nGuide\nIntro line one,\nline two.\n\nHow to use it\nRun it.\n\n"
                                 "```sh\n# not a heading\n```");
}

TEST(Ingest, RefiningParsersByName) {
    zt_test::TempDir dir;
    // A 2x1 grey PNG of one colour: a plain picture the filter drops.
    const char* flat_png =
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAAAAADRSSBWAAAAC0lEQVR4nGNsYAAAAQYAgiXEWDgAAAAASUVORK5CYII=";
    std::string meta = R"({"source": "s", "source_type": "json", "loaded_datetime": "2025-01-01 00:00:00")";
    std::string path = dir.write(
        "elements.json",
        "[{\"text\": \"Table 1: cities\", \"structure\": \"paragraph\", \"metadata\": " + meta + "}},"
        " {\"text\": \"| a |\", \"structure\": \"table\", \"metadata\": " + meta + "}},"
        " {\"text\": \"[image]\", \"structure\": \"image\", \"metadata\": " + meta +
            R"(, "media": [{"media_type": "image", "media_content": ")" + flat_png +
            R"(", "media_content_type": "base64", "media_id": "image_1"}]}}])");
    Outcome run = ingest({"--stage", "parse", "--loader", "JSONElementsLoader", "--parser",
                          "TableCaptionParser,ImagePlainSmallFilterParser", path});
    ASSERT_EQ(run.status, 0) << run.err;
    Value elements = zanth_tessel::json::loads(run.out);
    ASSERT_EQ(elements.size(), 2u) << run.out;
    EXPECT_EQ(elements[1]["text"], "Table 1: cities\n\n| a |");
    EXPECT_EQ(elements[1]["metadata"]["upper_table_caption"], "Table 1: cities");
}

TEST(Ingest, ErrorsExitWithOneClearLine) {
    ::unsetenv("OPENAI_API_KEY");
    zt_test::TempDir dir;
    std::string binary = dir.write("blob.bin", std::string("\x00\x01\x02\xff\xfe", 5));
    std::string video = dir.write("clip.mp4", std::string("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2avc1mp41", 32));
    struct Error {
        Strings args;
        int status;
        std::string message;
    };
    const std::vector<Error> errors = {
        {{fixture("ingest/absent.pdf")}, 1, "No such file or directory"},
        {{binary}, 1, "no loader for " + binary + ": its content type is application/octet-stream"},
        {{video}, 1, "OPENAI_API_KEY environment variable is required"},  // routed to the video loader
        {{fixture("ingest/notes.txt"), "--colour"}, 2, "unknown option '--colour'"},
        {{fixture("ingest/notes.txt"), "--stage", "squash"}, 2, "unknown stage 'squash'"},
        {{fixture("ingest/notes.txt"), "--loader", "NoSuchLoader"}, 2, "unknown loader 'NoSuchLoader'"},
        {{fixture("ingest/notes.txt"), "--parser", "NoSuchParser"}, 2, "unknown parser 'NoSuchParser'"},
        {{fixture("ingest/notes.txt"), "--stage"}, 2, "--stage needs a value"},
        {{}, 2, "no FILE given"},
        {{fixture("ingest/notes.txt"), "--stage", "load", "--index", "http://127.0.0.1:9/c"}, 2, "needs --stage chunk"},
        {{fixture("ingest/notes.txt"), "--index", "ftp://127.0.0.1/c"}, 2, "--index: Only http and https URLs"},
        {{fixture("ingest/notes.txt"), "--index", "127.0.0.1:8000"}, 2, "--index:"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.message);
        Outcome run = ingest(e.args);
        EXPECT_EQ(run.status, e.status);
        EXPECT_TRUE(run.out.empty());
        // The program's own message is the last line (a loader may have logged before it).
        ASSERT_FALSE(run.err.empty());
        ASSERT_EQ(run.err.back(), '\n');
        std::string last = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
        EXPECT_NE(last.find(e.message), std::string::npos) << run.err;
        EXPECT_EQ(last.rfind("ingest: ", 0), 0u) << run.err;
    }
}

// Audio and video by extension, transcribed by a local server speaking the Whisper API.
TEST(Ingest, AudioAndVideoThroughTheTranscriptionService) {
    zt_test::LocalHttpServer whisper;
    whisper.server().Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"language":"english","segments":[{"start":0.0,"end":1.0,"text":" Hello"}]})",
                        "application/json");
    });
    whisper.start();
    setenv("OPENAI_API_KEY", "test-key", 1);
    setenv("OPENAI_BASE_URL", (whisper.url() + "/v1").c_str(), 1);
    const std::string media = ZT_MEDIA_DIR;
    for (const auto& [file, type] : {std::pair{"clip.webm", "video"}, std::pair{"tone44k.wav", "audio"}}) {
        SCOPED_TRACE(file);
        Outcome run = ingest({media + "/" + file, "--stage", "load"});
        ASSERT_EQ(run.status, 0) << run.err;
        Value elements = zanth_tessel::json::loads(run.out);
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0]["text"], " Hello");
        EXPECT_EQ(elements[0]["metadata"]["source_type"], type);
        EXPECT_EQ(elements[0]["metadata"]["lang_id"], "en");
    }
    unsetenv("OPENAI_BASE_URL");
    unsetenv("OPENAI_API_KEY");
}

TEST(Ingest, HtmlPagesAndPageRecordsThroughBothLoaders) {
    for (const std::string loader : {"", "HTMLNestedLoader"}) {
        SCOPED_TRACE(loader);
        for (const std::string stage : {"load", "parse", "chunk"}) {
            SCOPED_TRACE(stage);
            Strings args = {fixture("ingest/page.htm"), "--stage", stage};
            if (!loader.empty()) args.insert(args.end(), {"--loader", loader});
            Outcome run = ingest(args);
            ASSERT_EQ(run.status, 0) << run.err;
            Value elements = zanth_tessel::json::loads(run.out);
            ASSERT_FALSE(elements.empty());
            if (stage == "parse") {
                EXPECT_EQ(elements[0]["text"], "Caf\u00e9");  // declared iso-8859-1
                EXPECT_TRUE(structures(elements).count("heading 1"));
                EXPECT_TRUE(structures(elements).count("table"));
                EXPECT_EQ(elements[1]["metadata"]["source"], "page.htm");
            }
            if (stage == "chunk") {
                EXPECT_EQ(elements[0]["metadata"]["file_id"], fixture("ingest/page.htm"));
            }
        }
    }
    Outcome record = ingest({fixture("ingest/page_record.json"), "--stage", "parse"});
    ASSERT_EQ(record.status, 0) << record.err;
    Value elements = zanth_tessel::json::loads(record.out);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[1]["structure"], "heading 2");
    EXPECT_EQ(elements[2]["text"], "[rel](https://ex.org/a/c)");

    zt_test::TempDir dir;
    std::string bad = dir.file("bad.json");
    std::ofstream(bad) << R"({"element_metadata": {"source": "s", "source_type": "html", "loaded_datetime": "t"}})";
    Outcome missing = ingest({bad});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("has no \"content\" text"), std::string::npos) << missing.err;
}

TEST(Ingest, ValidateStopsBeforeLoadingWithTheFilledMessage) {
    Outcome ok = ingest({fixture("ingest/notes.txt"), "--validate", "max_size=1000,max_chars=500,max_pages=1"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(Value::parse(ok.out).is_array());
    struct Error {
        Strings args;
        int status;
        std::string message;
    };
    const std::vector<Error> errors = {
        {{fixture("ingest/notes.txt"), "--validate", "max_chars=5"}, 1,
         "validation failed: Maximum character limit exceeded. Maximum allowed character length is 5 characters."},
        {{fixture("ingest/notes.txt"), "--validate", "max_size=10,max_chars=5"}, 1,
         "validation failed: File size exceeded. Maximum allowed file size is 10 bytes."},
        {{fixture("ingest/notes.txt"), "--validate", "max_colour=3"}, 2, "--validate: unknown limit 'max_colour'"},
        {{fixture("ingest/notes.txt"), "--validate", "max_size=0"}, 2, "max_file_size must be greater than 0"},
        {{fixture("ingest/notes.txt"), "--validate", "max_size=1e30"}, 2, "max_size needs a whole number, got '1e30'"},
        {{fixture("ingest/notes.txt"), "--validate", "max_size=99999999999999999999"}, 2, "max_size is out of range"},
        {{fixture("ingest/notes.txt"), "--validate", "max_pages=2.5"}, 2, "max_pages needs a whole number, got '2.5'"},
        {{fixture("ingest/notes.txt"), "--validate", "max_chars=-3"}, 2, "max_chars needs a whole number"},
        {{fixture("ingest/notes.txt"), "--validate", "max_duration=inf"}, 2, "max_duration needs a number of seconds"},
        {{fixture("ingest/notes.txt"), "--graph", "sqlite:/tmp/x.db"}, 2, "--graph needs --lm URL"},
        {{fixture("ingest/notes.txt"), "--graph-indexer", "llamaindex"}, 2, "--graph-indexer picks the indexer of --graph"},
        {{fixture("ingest/notes.txt"), "--graph", "bolt://x", "--lm", "http://127.0.0.1:9/v1"}, 2, "expected sqlite:FILE or a postgresql:// URL"},
    };
    for (const auto& e : errors) {
        Outcome run = ingest(e.args);
        EXPECT_EQ(run.status, e.status) << e.message;
        EXPECT_TRUE(run.out.empty());
        EXPECT_NE(run.err.find(e.message), std::string::npos) << run.err;
    }
}

TEST(Ingest, GraphWritesTheChunksIntoASqliteGraph) {
    zt_test::ChatServer server;
    zt_test::answer_triplets(server);
    zt_test::TempDir dir;
    const std::string file = dir.write("team.txt", "Alice WORKS_AT Acme; Bob KNOWS Alice\n");
    const std::string db = dir.file("graph.db");
    Outcome run = ingest({file, "--graph", "sqlite:" + db, "--lm", server.base_url()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("graph: 1 chunk, 3 entities, 2 relations"), std::string::npos) << run.err;
    auto store = zanth_datastore::open_sqlite_graph_store(db);
    EXPECT_EQ(store->counts().relations, 2u);
    Outcome failed = ingest({dir.write("other.txt", "MALFORMED\n"), "--graph", "sqlite:" + db, "--lm", server.base_url()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("--graph: extraction failed for chunk"), std::string::npos) << failed.err;
    EXPECT_EQ(store->counts().chunks, 1u);

    const std::string llama_db = dir.file("llama.db");
    Outcome llama = ingest({file, "--graph", "sqlite:" + llama_db, "--lm", server.base_url(), "--graph-indexer", "llamaindex"});
    ASSERT_EQ(llama.status, 0) << llama.err;
    EXPECT_NE(llama.err.find("graph: 1 chunk, 3 entities, 2 relations"), std::string::npos) << llama.err;
    auto llama_store = zanth_datastore::open_sqlite_graph_store(llama_db);
    EXPECT_EQ(llama_store->entities()[0].properties["source_type"], "txt");
    EXPECT_EQ(ingest({file, "--graph", "sqlite:" + llama_db, "--lm", server.base_url(), "--graph-indexer", "neo"}).status, 2);
}

namespace {

// URL mode against a local server: a text file fetched directly, a page as a page record.
TEST(Ingest, UrlSourcesAreDownloadedThenLoaded) {
    zt_test::LocalHttpServer server;
    server.server().Get("/notes.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(read_file(fixture("ingest/notes.txt")), "text/plain");
    });
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>T</title></head><body><h1>Hello</h1><p>World</p></body></html>", "text/html");
    });
    server.start();
    zt_test::TempDir keep;

    Outcome download = ingest({server.url() + "/notes.txt", "--stage", "download", "--keep", keep.file("k")});
    ASSERT_EQ(download.status, 0) << download.err;
    Value paths = zanth_tessel::json::loads(download.out);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].get<std::string>().rfind(keep.file("k") + "/download_", 0), 0u);
    EXPECT_EQ(paths[0].get<std::string>().substr(paths[0].get<std::string>().size() - 4), ".txt");

    Outcome direct = ingest({server.url() + "/notes.txt", "--stage", "load"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    Value elements = zanth_tessel::json::loads(direct.out);
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements[0]["metadata"]["source_type"], "txt");
    EXPECT_EQ(elements[0]["metadata"]["source"], server.url() + "/notes.txt");  // not the downloaded file's name

    Outcome page = ingest({"--fetch", "page", server.url() + "/page", "--stage", "load"});
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_NE(page.out.find("Hello"), std::string::npos);

    Outcome record = ingest({"--fetch", "page", server.url() + "/page", "--stage", "download", "--keep", keep.file("p")});
    ASSERT_EQ(record.status, 0) << record.err;
    EXPECT_NE(record.out.find(".json"), std::string::npos);

    Outcome bad = ingest({"--fetch", "nope", server.url() + "/page"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown fetcher 'nope'"), std::string::npos);
    Outcome file_download = ingest({fixture("ingest/notes.txt"), "--stage", "download"});
    EXPECT_EQ(file_download.status, 2);
    Outcome missing = ingest({server.url() + "/absent", "--stage", "download"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("404 Client Error"), std::string::npos);
}

}  // namespace
TEST(Ingest, PageDictionaryLoadersInAPipeline) {
    Outcome run = ingest({"--stage", "load", "--loader", "PyMuPDFSpanLoader,TabulaLoader,PDFPageLoader", fixture("pdf/text_dict.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    Value elements = zanth_tessel::json::loads(run.out);
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements[0]["structure"], "page");
    bool linked = false;
    size_t tables = 0;
    for (const auto& e : elements) {
        linked = linked || e["text"] == "[Visit our site](https://example.org/a)";
        tables += e["structure"] == "table";
    }
    EXPECT_TRUE(linked);
    EXPECT_EQ(tables, 2u);
}
#include "common/crawl_site.hpp"
#include "common/local_https_server.hpp"
#include "common/test_certificates.hpp"

namespace {

TEST(Ingest, CrawlModesDownloadAndLoadPages) {
    zt_test::CrawlSite site;
    site.html("/a", "<html><body><h1>Page A</h1><p>crawled text</p><a href=\"/b\">b</a></body></html>");
    site.html("/b", "<html><body><p>page b</p></body></html>");
    site.start();
    site.page("/s.xml", {200, {{"Content-Type", "text/xml"}}, "<urlset><url><loc>" + site.url("/a") + "</loc></url></urlset>"});
    zt_test::TempDir keep;
    auto download = ingest({site.url("/a"), site.url("/b"), "--crawl", "pages", "--probe-url", site.url("/"), "--keep",
                            keep.str(), "--stage", "download"});
    ASSERT_EQ(download.status, 0) << download.err;
    EXPECT_EQ(zanth_tessel::json::loads(download.out).size(), 2u);

    const std::string plain = R"({"custom_settings": {"DOWNLOAD_HANDLERS": {"http": "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"}}})";
    auto site_load = ingest({site.url("/a"), "--crawl", "site", "--crawl-options", plain, "--probe-url", site.url("/"),
                             "--stage", "load"});
    ASSERT_EQ(site_load.status, 0) << site_load.err;
    auto elements = zanth_tessel::json::loads(site_load.out);
    ASSERT_EQ(elements.size(), 1u);  // the start page is not reported; /b is
    EXPECT_EQ(elements[0]["text"], "page b");

    // sitemap-links prints the URLs; the list file stays only under --keep.
    auto links = ingest({site.url("/s.xml"), "--crawl", "sitemap-links", "--probe-url", site.url("/"), "--keep", keep.str()});
    ASSERT_EQ(links.status, 0) << links.err;
    EXPECT_EQ(zanth_tessel::json::loads(links.out), Value::array({site.url("/a")}));
    EXPECT_NE(links.err.find("sitemap-link list written to " + keep.str()), std::string::npos) << links.err;
    // A Latin-1 sitemap that declares no encoding reads as Latin-1; user info is left out of the
    // printed URLs and of the list.
    const std::string secret = site.url("/b").substr(0, 7) + "alice:s3cr3t@" + site.url("/b").substr(7);
    site.page("/latin.xml", {200, {{"Content-Type", "text/xml"}},
                             "<urlset><url><loc>" + site.url("/caf\xe9") + "</loc></url><url><loc>" + secret +
                                 "</loc></url></urlset>"});
    zt_test::TempDir lists;
    auto latin = ingest({site.url("/latin.xml"), "--crawl", "sitemap-links", "--probe-url", site.url("/"), "--keep",
                         lists.str()});
    ASSERT_EQ(latin.status, 0) << latin.err;
    EXPECT_EQ(zanth_tessel::json::loads(latin.out), Value::array({site.url("/caf\u00e9"), site.url("/b")})) << latin.out;
    for (const auto& entry : std::filesystem::directory_iterator(lists.path()))
        EXPECT_EQ(read_file(entry.path().string()).find("s3cr3t"), std::string::npos) << entry.path();
    EXPECT_EQ(latin.err.find("s3cr3t"), std::string::npos) << latin.err;

    auto bad = ingest({site.url("/a"), "--crawl", "everything"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown crawl mode"), std::string::npos);

    // A crawl that writes nothing says why. Without --probe-url the start URL's own host is asked.
    zt_test::TestCertificates certificates;
    zt_test::LocalHttpsServer tls(certificates.server_certificate(), certificates.server_key());
    tls.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("up", "text/plain"); });
    tls.start();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> empty = {
        {{site.url("/a"), "--crawl", "pages", "--probe-url", "http://127.0.0.1:1/"},
         "the connectivity probe http://127.0.0.1:1/ failed: Connection failed"},
        // The probe's host answers, but its certificate is refused: that is the reason given.
        {{tls.url() + "/a", "--crawl", "pages"},
         "the connectivity probe " + tls.url() + "/ failed: HTTP transfer failed: SSL certificate problem"},
        {{site.url("/missing"), "--crawl", "pages"}, "it met: Ignoring response <404 " + site.url("/missing") + ">"},
        {{site.url("/a"), "--crawl", "sitemap"}, "it met: Ignoring invalid sitemap: <200 " + site.url("/a") + ">"},
        {{site.url("/gone.xml"), "--crawl", "sitemap-links", "--keep", keep.str()},
         "it met: Ignoring response <404 " + site.url("/gone.xml") + ">"},
    };
    for (const auto& c : empty) {
        auto outcome = ingest(c.args);
        EXPECT_NE(outcome.status, 0) << c.says;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        // The probe's failure is logged once, by the crawl; the closing line only names it.
        std::size_t warnings = 0;
        for (auto at = outcome.err.find("The connectivity probe"); at != std::string::npos;
             at = outcome.err.find("The connectivity probe", at + 1))
            ++warnings;
        EXPECT_LE(warnings, 1u) << outcome.err;
    }
}

}  // namespace
TEST(Ingest, GeneratorsRunInOrderAfterTheStages) {
    zt_test::ChatServer server;
    ::setenv("OPENAI_BASE_URL", server.base_url().c_str(), 1);
    ::setenv("OPENAI_API_KEY", "test-key", 1);
    Outcome run = ingest({fixture("ingest/notes.txt"), "--stage", "load", "--generate",
                          "LLMTextRewriteDataGenerator, ChunkRelationMetadataDataGenerator", "--model", "openai/small",
                          "--log-level", "debug"});
    ASSERT_EQ(run.status, 0) << run.err;
    Value elements = Value::parse(run.out);
    ASSERT_FALSE(elements.empty());
    EXPECT_NE(elements[0]["text"].get<std::string>().find("<ELEMENT_TEXT>"), std::string::npos);  // upper-cased echo
    EXPECT_EQ(elements[0]["metadata"]["file_id"], fixture("ingest/notes.txt"));
    EXPECT_EQ(elements[0]["metadata"]["order"], 1.0);
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests()[0].body["model"], "small");
    EXPECT_FALSE(run.err.empty());  // debug lines reach standard error

    for (const Strings& bad : {Strings{fixture("ingest/notes.txt"), "--generate", "NoSuchGenerator"},
                               Strings{fixture("ingest/notes.txt"), "--log-level", "loud"}}) {
        Outcome refused = ingest(bad);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_TRUE(refused.out.empty());
    }
    ::unsetenv("OPENAI_BASE_URL");
    ::unsetenv("OPENAI_API_KEY");
}

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/chroma_server.hpp"
#include "common/free_port.hpp"
#include "common/ooxml_builder.hpp"
#include "common/scoped_env.hpp"
#include "support/digest.hpp"
#include "platform/zanth_datastore/data_store.hpp"
#include "platform/zanth_inference/em_invoker_class.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

namespace {

// Local stand-ins speaking each service's wire format for the calls the loaders make.
class ServiceStandIns {
public:
    ServiceStandIns() {
        auto& s = server_.server();
        // Document Intelligence: an analyze call answered 202 with an operation that has succeeded.
        s.Post(R"(/documentintelligence/documentModels/([^/]+):analyze)", [this](const httplib::Request& req,
                                                                              httplib::Response& res) {
            if (!authorised(req.get_header_value("Ocp-Apim-Subscription-Key") == "az-key", res)) return;
            res.status = 202;
            res.set_header("Operation-Location", server_.url() + "/operations/1");
        });
        s.Get("/operations/1", [](const httplib::Request&, httplib::Response& res) {
            Value paragraph = {{"content", "Scanned words"},
                               {"boundingRegions", Value::array({{{"pageNumber", 1},
                                                                  {"polygon", Value::array({1, 1, 3, 1, 3, 2, 1, 2})}}})}};
            Value result = {{"status", "succeeded"},
                            {"analyzeResult", {{"apiVersion", "2024-11-30"}, {"paragraphs", Value::array({paragraph})}}}};
            res.set_content(result.dump(), "application/json");
        });
        // PDF Services: token, asset and upload, job, status, result archive.
        s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorised(req.get_param_value("client_secret") == "pdf-secret", res)) return;
            res.set_content(R"({"access_token":"tok","token_type":"bearer","expires_in":3600})", "application/json");
        });
        s.Post("/assets", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"assetID":"a1","uploadUri":")" + server_.url() + R"(/upload/a1"})", "application/json");
        });
        s.Put("/upload/a1", [](const httplib::Request&, httplib::Response&) {});
        s.Post("/operation/extractpdf", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_header("location", server_.url() + "/operation/extractpdf/j1/status");
        });
        s.Get("/operation/extractpdf/j1/status", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"status":"done","resource":{"assetID":"r1","downloadUri":")" + server_.url() +
                                R"(/download/r1"}})",
                            "application/json");
        });
        s.Get("/download/r1", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(archive_, "application/zip");
        });
        // The OCR service: one multipart request.
        s.Post("/ocr/v1/general-document", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorised(req.get_header_value("x-api-key") == "ocr-key", res)) return;
            res.set_content(R"({"status":"SUCCESS","pages":[{"text":"hello"}]})", "application/json");
        });
        zt_test::TempDir dir;
        zt_test::write_zip(dir.file("r.zip"), {{"structuredData.json", R"({"elements": [{"Text": "Extracted"}]})"}});
        archive_ = read_file(dir.file("r.zip"));
        server_.start();
    }
    std::string url() const { return server_.url(); }

private:
    static bool authorised(bool ok, httplib::Response& res) {
        if (!ok) res.status = 401;
        return ok;
    }
    std::string archive_;
    zt_test::LocalHttpServer server_;  // last: stops before the members its handlers use go
};

TEST(Ingest, ServiceLoadersTakeTheirSettingsFromTheEnvironment) {
    ServiceStandIns services;
    const std::string pdf = fixture("pdf/figure.pdf");
    zt_test::ScopedEnv az_endpoint("DOCUMENTINTELLIGENCE_ENDPOINT", services.url());
    zt_test::ScopedEnv az_key("DOCUMENTINTELLIGENCE_API_KEY", "az-key");
    zt_test::ScopedEnv pdf_id("PDF_SERVICES_CLIENT_ID", "pdf-id");
    zt_test::ScopedEnv pdf_secret("PDF_SERVICES_CLIENT_SECRET", "pdf-secret");
    zt_test::ScopedEnv pdf_url("PDF_SERVICES_BASE_URL", services.url());
    zt_test::ScopedEnv ocr_user("OSTRA_VISION_USERNAME", "user");
    zt_test::ScopedEnv ocr_key("OSTRA_VISION_API_KEY", "ocr-key");
    zt_test::ScopedEnv ocr_url("OSTRA_VISION_BASE_URL", services.url());
    struct Case {
        std::string loader;
        std::string pointer;  // a JSON pointer into the printed answer
        Value expected;
    };
    const std::vector<Case> cases = {
        {"AzureAIDocumentIntelligenceRawLoader", "/paragraphs/0/content", "Scanned words"},
        {"AzureAIDocumentIntelligenceLoader", "/0/text", "Scanned words"},
        {"AdobePDFExtractLoader", "/structuredData.json/elements/0/Text", "Extracted"},
        {"OstraVisionOCRLoader", "/pages/0/text", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loader);
        Outcome run = ingest({pdf, "--loader", c.loader, "--stage", "load"});
        ASSERT_EQ(run.status, 0) << run.err;
        Value answer = Value::parse(run.out);
        EXPECT_EQ(answer.at(nlohmann::ordered_json::json_pointer(c.pointer)), c.expected);
    }
    // The element loader's elements go on through the stages; the raw answers cannot.
    Outcome chunked = ingest({pdf, "--loader", "AzureAIDocumentIntelligenceLoader"});
    ASSERT_EQ(chunked.status, 0) << chunked.err;
    EXPECT_EQ(Value::parse(chunked.out)[0]["text"], "Scanned words");
    Outcome raw = ingest({pdf, "--loader", "OstraVisionOCRLoader"});
    EXPECT_EQ(raw.status, 2);
    EXPECT_NE(raw.err.find("gives the service's answer, not elements: run it with --stage load"), std::string::npos)
        << raw.err;

    Outcome help = ingest({"--help"});
    for (const char* name : {"DOCUMENTINTELLIGENCE_ENDPOINT", "DOCUMENTINTELLIGENCE_API_KEY", "PDF_SERVICES_CLIENT_ID",
                             "PDF_SERVICES_CLIENT_SECRET", "OSTRA_VISION_USERNAME", "OSTRA_VISION_API_KEY"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
}

TEST(Ingest, AMissingServiceVariableIsOneLineNamingIt) {
    const std::string pdf = fixture("pdf/figure.pdf");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AzureAIDocumentIntelligenceLoader", "DOCUMENTINTELLIGENCE_ENDPOINT"},
        {"AzureAIDocumentIntelligenceRawLoader", "DOCUMENTINTELLIGENCE_ENDPOINT"},
        {"AdobePDFExtractLoader", "PDF_SERVICES_CLIENT_ID"},
        {"OstraVisionOCRLoader", "OSTRA_VISION_USERNAME"},
    };
    for (const auto& [loader, variable] : cases) {
        SCOPED_TRACE(loader);
        ::unsetenv(variable.c_str());
        Outcome run = ingest({pdf, "--loader", loader, "--stage", "load"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(last_line(run.err), "ingest: error: " + loader + " needs the environment variable " + variable +
                               " (ingest --help lists what each service loader reads)\n");
    }
}

std::size_t stored_chunks(const std::string& collection, const std::string& file_id) {
    namespace vec = zanth_tessel::indexer::vector;
    auto providers = std::make_shared<vec::EMInvokerMap>(*vec::default_em_invoker_map());
    (*providers)["local"] = zanth_inference::em_invoker_class<zanth_inference::LocalEMInvoker>();
    vec::VectorDBIndexer indexer(nullptr, providers);
    zanth_tessel::Kwargs options;
    options.set("vectorizer_kwargs", {{"model", "local/hashing"}, {"dimensions", 256}});
    options.set("db_engine", "chroma");
    options.set("db_config", {{"collection_name", collection}, {"url", zt_test::shared_chroma().url()}});
    return indexer.get_file_chunks(file_id, 0, 1, options)["pagination"]["total_chunks"].get<std::size_t>();
}

// Index, re-index, delete, counting what the store holds after each step; two files of one name
// keep their own chunks.
TEST(Ingest, ReindexAndDeleteInChroma) {
    zt_test::TempDir dir;
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Paragraph " + std::to_string(i) + " holds enough words to fill a chunk.\n\n";
    const std::string a = dir.write("a/README.md", text), b = dir.write("b/README.md", "Another file.\n");
    const std::string url = zt_test::shared_chroma().url() + "/reindex";

    Outcome first = ingest({a, "--index", url});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::size_t chunks = Value::parse(first.out).size();
    ASSERT_GT(chunks, 1u);
    EXPECT_EQ(Value::parse(first.out)[0]["metadata"]["file_id"], a);
    ASSERT_EQ(ingest({b, "--index", url}).status, 0);
    EXPECT_EQ(stored_chunks("reindex", a), chunks);
    EXPECT_EQ(stored_chunks("reindex", b), 1u);
    ASSERT_EQ(ingest({a, "--index", url}).status, 0);
    EXPECT_EQ(stored_chunks("reindex", a), chunks) << "indexed twice";

    // The file shrinks; re-indexing replaces its chunks and leaves the other file's alone.
    std::ofstream(a) << "Paragraph 0 alone.\n";
    Outcome again = ingest({a, "--index", url, "--replace"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(stored_chunks("reindex", a), 1u);
    EXPECT_EQ(stored_chunks("reindex", b), 1u);

    std::filesystem::remove(a);  // a file that is gone can still be deleted by its path
    Outcome removed = ingest({a, "--index", url, "--delete"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "[]\n");
    EXPECT_EQ(stored_chunks("reindex", a), 0u);
    EXPECT_EQ(stored_chunks("reindex", b), 1u);

    Outcome named = ingest({b, "--index", url, "--file-id", "manual"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find("indexed 1 chunk of file_id 'manual' into collection 'reindex'"), std::string::npos)
        << named.err;
    EXPECT_EQ(stored_chunks("reindex", "manual"), 1u);
    EXPECT_EQ(ingest({b, "--delete"}).status, 2);  // no store named

    // A folder's chunks go file by file; one empty list and one closing count for the run.
    const std::string c = dir.write("b/c.txt", "A third file.\n");
    ASSERT_EQ(ingest({c, "--index", url}).status, 0);
    Outcome folder = ingest({dir.file("b"), "--index", url, "--delete"});
    ASSERT_EQ(folder.status, 0) << folder.err;
    EXPECT_EQ(folder.out, "[]\n");
    EXPECT_EQ(last_line(folder.err), "ingest: 2 files: 2 chunks deleted, 0 failed\n") << folder.err;
    EXPECT_EQ(stored_chunks("reindex", b), 0u);
}

TEST(Ingest, PruneDeletesTheFileIdsOfAFolderWhoseFilesAreGone) {
    zt_test::TempDir dir;
    std::filesystem::create_directories(dir.file("docs/sub"));
    const std::string kept = dir.write("docs/kept.txt", "Kept.\n"), gone = dir.write("docs/sub/gone.txt", "Gone.\n"),
                      outside = dir.write("docs-other.txt", "Outside the folder, beside it.\n");
    const std::string url = zt_test::shared_chroma().url() + "/prune";
    ASSERT_EQ(ingest({dir.file("docs"), outside, "--index", url}).status, 0);
    std::filesystem::remove(gone);
    std::filesystem::remove(outside);
    Outcome pruned = ingest({dir.file("docs"), "--index", url, "--prune"});
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    const std::string folder = std::filesystem::weakly_canonical(dir.file("docs")).string();
    EXPECT_NE(pruned.err.find("ingest: info: pruned 1 file id stored under " + folder +
                              " whose files are gone (1 chunk deleted)"),
              std::string::npos)
        << pruned.err;
    EXPECT_EQ(stored_chunks("prune", gone), 0u);
    EXPECT_EQ(stored_chunks("prune", kept), 1u);
    EXPECT_EQ(stored_chunks("prune", outside), 1u);  // not under the folder (only a name that starts alike)
    Outcome again = ingest({dir.file("docs"), "--index", url, "--prune"});
    EXPECT_NE(again.err.find("pruned 0 file ids"), std::string::npos) << again.err;
    for (const std::vector<std::string>& refused : {std::vector<std::string>{dir.file("docs"), "--prune"},
                                                    {dir.file("docs"), "--index", url, "--delete", "--prune"}})
        EXPECT_EQ(ingest(refused).status, 2);
}

// A Chroma stand-in that answers the check before the first file, creates the collection, and
// from its first record request on answers 503 to everything, its heartbeat too: the store
// went away after the run began.
class StoppingChroma {
public:
    StoppingChroma() {
        auto& s = server_.server();
        s.Get("/api/v2/heartbeat", [this](const httplib::Request&, httplib::Response& res) {
            if (gone_) return unavailable(res);
            res.set_content(R"({"nanosecond heartbeat": 1})", "application/json");
        });
        s.Post(R"(/api/v2/tenants/[^/]+/databases/[^/]+/collections)", [this](const httplib::Request&, httplib::Response& res) {
            if (gone_) return unavailable(res);
            res.set_content(R"({"id": "c1", "name": "stops"})", "application/json");
        });
        s.Post(R"(/api/v2/tenants/[^/]+/databases/[^/]+/collections/c1/\w+)",
               [this](const httplib::Request&, httplib::Response& res) {
                   gone_ = true;
                   unavailable(res);
               });
        server_.start();
    }
    std::string url() const { return server_.url(); }

private:
    static void unavailable(httplib::Response& res) {
        res.status = 503;
        res.set_content("stopped", "text/plain");
    }

    std::atomic<bool> gone_{false};
    zt_test::LocalHttpServer server_;  // last: stops before the members its handlers use go
};

// A store that stops mid-run ends it: one line saying what is known (the files stored, the first
// not confirmed), exit 1, no error or retry line per file.
TEST(Ingest, AStoreThatStopsEndsTheRunWithOneLine) {
    zt_test::TempDir dir;
    std::filesystem::create_directories(dir.file("notes"));
    const std::string a = dir.write("notes/a.txt", "The first file.\n");
    dir.write("notes/b.txt", "The second file.\n");
    dir.write("notes/c.txt", "The third file.\n");
    StoppingChroma chroma;
    Outcome run = ingest({dir.file("notes"), "--index", chroma.url() + "/stops"});
    EXPECT_EQ(run.status, 1);
    // Files go to the store many at once: the first one not confirmed is named, not "and later".
    EXPECT_EQ(last_line(run.err), "ingest: error: the store at " + chroma.url() +
                                      " stopped answering: 0 of 3 files stored; 3 files were not stored or not confirmed, "
                                      "the first " + a + " (the store may hold those whose writes went unanswered)\n")
        << run.err;
    // Progress lines aside, nothing else: no error or retry line per file.
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" files stored, ") != std::string::npos) continue;
        EXPECT_EQ(line + "\n", last_line(run.err)) << run.err;
    }
    EXPECT_EQ(run.out, "");
}

// A folder of many small files indexes under a 2 GiB address-space limit: each file in flight
// to the store is a task on the store's threads, whose stacks and malloc arenas stay small (a
// thread with a default stack per file took 9.5 GB for 200 files). The sanitizer's shadow memory
// alone passes any such limit, so only other builds run it.
TEST(Ingest, ManyFilesIndexUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    zt_test::TempDir dir;
    std::filesystem::create_directories(dir.file("many"));
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i)
        dir.write("many/f" + std::to_string(i) + ".txt", "File " + std::to_string(i) + " holds one line.\n");
    zanth_tessel::ProcessOptions options;
    options.argv = {ZT_INGEST, dir.file("many"), "--index", zt_test::shared_chroma().url() + "/many_files"};
    options.output_cap = std::size_t{64} << 20;
    options.limits.address_space_bytes = std::size_t{2} << 30;
    zanth_tessel::ProcessResult run = zanth_tessel::run_process(std::move(options));
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(last_line(run.stderr_text), "ingest: " + std::to_string(kFiles) + " files: " + std::to_string(kFiles) +
                                              " elements, " + std::to_string(kFiles) + " chunks, 0 failed\n");
    EXPECT_EQ(stored_chunks("many_files", dir.file("many/f7.txt")), 1u);
}

// Every record a plain query of the collection finds for the file, heads of runs included.
long plain_records(const std::string& collection, const std::string& file_id) {
    zanth_datastore::ChromaDataStore store(
        zanth_tessel::Kwargs{{"collection_name", collection}, {"url", zt_test::shared_chroma().url()}});
    return store.get_size(zanth_datastore::F::eq("metadata.file_id", file_id));
}

// The number of chunks of the file's current version as a plain client reads it: the README's
// recipe, examples/current_versions.py.
long recipe_chunks(const std::string& collection, const std::string& file_id) {
    zanth_tessel::ProcessOptions options;
    options.argv = {"python3", std::string(ZT_SOURCE_DIR) + "/examples/current_versions.py",
                    zt_test::shared_chroma().url(), collection, file_id};
    options.timeout = std::chrono::seconds(120);  // only a hang reaches it
    zanth_tessel::Process recipe(std::move(options));
    const auto& done = recipe.wait();
    EXPECT_TRUE(done.ok()) << done.stderr_text;
    if (!done.ok()) return -1;
    Value files = Value::parse(done.stdout_text)["files"];
    return files.contains(file_id) ? static_cast<long>(files[file_id]["texts"].size()) : 0;
}

// Waits (a bound only a hang reaches) until the proxy has seen `count` requests ending in `suffix`.
bool proxy_saw(const zt_test::HoldingProxy& proxy, const std::string& suffix, int count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (proxy.seen(suffix) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits (a bound only a hang reaches) until `signal` is no longer pending in process `pid`:
// its signal thread has taken it.
bool signal_taken(pid_t pid, int signal) {
    const unsigned long long bit = 1ULL << (signal - 1);
    auto pending = [&] {
        std::vector<std::string> files = {"/proc/" + std::to_string(pid) + "/status"};
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
             !error && it != end; it.increment(error))
            files.push_back((it->path() / "status").string());
        for (const auto& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);)
                if ((line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) &&
                    (std::stoull(line.substr(7), nullptr, 16) & bit))
                    return true;
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (pending()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Ctrl-C (or SIGTERM, SIGHUP) while a file is being written: ingest says at once that it stops,
// the run in progress is removed, so a plain query of the collection meets one version only, and
// ingest says so and ends with the signal. The run's only write (its mark) is held at a proxy
// until the signal was taken: a run whose write is out is left to its writer, which removes it
// once that write is answered (a delete made before could be overtaken by the write).
TEST(Ingest, AnEndingSignalRemovesTheRunInProgress) {
    zt_test::TempDir dir;
    std::string text;
    for (int i = 0; i < 30; ++i) text += "Paragraph " + std::to_string(i) + " holds enough words to fill a chunk.\n\n";
    const std::string file = dir.write("notes.md", text);
    for (int ending : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string collection = "interrupted-" + std::to_string(ending);
        SCOPED_TRACE(collection);
        Outcome first = ingest({file, "--index", zt_test::shared_chroma().url() + "/" + collection});
        ASSERT_EQ(first.status, 0) << first.err;
        const long chunks = static_cast<long>(Value::parse(first.out).size());
        ASSERT_EQ(plain_records(collection, file), chunks + 1);

        zt_test::HoldingProxy proxy("127.0.0.1", zt_test::shared_chroma().port());
        proxy.hold("upsert", 1);
        zanth_tessel::ProcessOptions options;
        options.argv = {ZT_INGEST, file, "--index", proxy.url() + "/" + collection};
        zanth_tessel::Process run(std::move(options));
        ASSERT_TRUE(proxy_saw(proxy, "upsert", 1));
        ::kill(run.pid(), ending);
        ASSERT_TRUE(signal_taken(run.pid(), ending));
        // The run's removal record goes out once the run is taken back: only then is the held
        // mark let go, which otherwise could be answered first and complete the run.
        ASSERT_TRUE(proxy_saw(proxy, "upsert", 2));
        proxy.release();
        ASSERT_TRUE(proxy_saw(proxy, "delete", 1));
        const zanth_tessel::ProcessResult& ended = run.wait();
        EXPECT_EQ(ended.signal, ending) << ended.exit_code << ended.stderr_text;
        EXPECT_NE(ended.stderr_text.find("ingest: warning: stopping: taking back the runs of 1 file being written (a "
                                         "second signal ends at once)\n"),
                  std::string::npos)
            << ended.stderr_text;
        EXPECT_EQ(last_line(ended.stderr_text),
                  "ingest: warning: interrupted: 0 of 1 files stored; the run in progress was removed\n");
        // And the stopped run's removal record: its write was out when the signal came.
        EXPECT_EQ(plain_records(collection, file), chunks + 1 + 1);
        EXPECT_EQ(recipe_chunks(collection, file), chunks);

        Outcome again = ingest({file, "--index", zt_test::shared_chroma().url() + "/" + collection, "--replace"});
        ASSERT_EQ(again.status, 0) << again.err;
        const std::string replaced = "replaced " + std::to_string(chunks) + (chunks == 1 ? " earlier chunk " : " earlier chunks ");
        EXPECT_NE(again.err.find(replaced), std::string::npos) << again.err;
    }
}

// A run whose write the store never answers cannot be taken back by the deadline: the closing
// line counts only what is known stored and says how many more may land.
TEST(Ingest, AnEndingSignalSaysWhatMayStillLand) {
    zt_test::TempDir dir;
    const std::string file = dir.write("notes.md", "One paragraph of notes.\n");
    zt_test::HoldingProxy proxy("127.0.0.1", zt_test::shared_chroma().port());
    proxy.hold("upsert", 1);
    zanth_tessel::ProcessOptions options;
    options.argv = {ZT_INGEST, file, "--index", proxy.url() + "/signals-unanswered"};
    zanth_tessel::Process run(std::move(options));
    ASSERT_TRUE(proxy_saw(proxy, "upsert", 1));
    ::kill(run.pid(), SIGTERM);
    const zanth_tessel::ProcessResult& ended = run.wait();
    EXPECT_EQ(ended.signal, SIGTERM) << ended.stderr_text;
    EXPECT_EQ(last_line(ended.stderr_text),
              "ingest: warning: interrupted: 0 of 1 files stored; the runs in progress could not all be removed (the run "
              "did not stop in time): up to 1 more file may be stored, as the writes left out land\n");
}

// A hang-up ingest was started with ignored (nohup, a script's background job) stays ignored;
// a second Ctrl-C ends ingest at once, whatever its clean-up waits for.
TEST(Ingest, AnIgnoredHangupStaysIgnoredAndASecondInterruptEndsAtOnce) {
    zt_test::TempDir dir;
    const std::string file = dir.write("notes.md", "One paragraph of notes.\n");
    const std::string collection = "signals-again";
    for (bool hangup : {true, false}) {
        SCOPED_TRACE(hangup ? "hang-up" : "interrupt twice");
        zt_test::HoldingProxy proxy("127.0.0.1", zt_test::shared_chroma().port());
        proxy.hold("upsert", 1);
        zanth_tessel::ProcessOptions options;
        options.argv = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\"", ZT_INGEST, file, "--index",
                        proxy.url() + "/" + collection};
        zanth_tessel::Process run(std::move(options));
        ASSERT_TRUE(proxy_saw(proxy, "upsert", 1));
        if (hangup) {
            ::kill(run.pid(), SIGHUP);  // discarded: nothing is pending, ingest goes on
            proxy.release();
            const zanth_tessel::ProcessResult& ended = run.wait();
            EXPECT_EQ(ended.signal, 0);
            EXPECT_EQ(ended.exit_code, 0) << ended.stderr_text;
            EXPECT_EQ(ended.stderr_text.find("stopping"), std::string::npos) << ended.stderr_text;
            continue;
        }
        ::kill(run.pid(), SIGINT);
        ASSERT_TRUE(signal_taken(run.pid(), SIGINT));
        ::kill(run.pid(), SIGINT);
        const zanth_tessel::ProcessResult& ended = run.wait();
        EXPECT_EQ(ended.signal, SIGINT) << ended.stderr_text;
        // Ended before the clean-up's closing line (the held write is never answered).
        EXPECT_EQ(last_line(ended.stderr_text),
                  "ingest: warning: stopping: taking back the runs of 1 file being written (a second signal ends at "
                  "once)\n");
    }
}

// A store that cannot take the chunks is one line naming it, before any file is read.
TEST(Ingest, AnIndexStoreThatCannotTakeTheChunksIsOneLineBeforeAnyFile) {
    zt_test::LocalHttpServer other;  // another program on the port
    other.server().Get(R"(.*)", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<html>\n<body>\nNot Found\n</body>\n</html>\n", "text/html");
    });
    other.start();
    const std::string stopped = "http://127.0.0.1:" + std::to_string(zt_test::free_port());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {stopped + "/c", "ingest: error: --index: no Chroma server answers at " + stopped + " (Connection failed"},
        {other.url() + "/c",
         "ingest: error: --index: the server at " + other.url() + " is not a Chroma server (HTTP 404 for /api/v2/heartbeat)\n"},
        // A collection name Chroma refuses (under 3 characters)
        {zt_test::shared_chroma().url() + "/ab",
         "ingest: error: --index: Chroma refused the collection 'ab' at " + zt_test::shared_chroma().url() + " (HTTP 400: "},
    };
    for (const auto& [url, line] : cases) {
        Outcome run = ingest({fixture("ingest/notes.txt"), fixture("ingest/notes.txt"), "--index", url});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(line, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

TEST(Ingest, ReindexAndDeleteInASqliteGraph) {
    zt_test::ChatServer server;
    zt_test::answer_triplets(server);
    zt_test::TempDir dir;
    const std::string file = dir.write("team.txt", "Alice WORKS_AT Acme; Bob KNOWS Alice\n");
    const std::string other = dir.write("other.txt", "Carol KNOWS Dave\n");
    const std::string db = dir.file("graph.db");
    const Strings graph = {"--graph", "sqlite:" + db, "--lm", server.base_url()};
    auto run = [&](const std::string& path, Strings extra) {
        Strings args = {path};
        args.insert(args.end(), graph.begin(), graph.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return ingest(args);
    };
    ASSERT_EQ(run(file, {}).status, 0);
    ASSERT_EQ(run(other, {}).status, 0);
    auto store = zanth_datastore::open_sqlite_graph_store(db);
    EXPECT_EQ(store->counts().chunks, 2u);
    ASSERT_EQ(run(file, {}).status, 0);
    EXPECT_EQ(store->counts().chunks, 2u) << "indexed twice";

    std::ofstream(file) << "Alice KNOWS Bob\n";
    Outcome again = run(file, {"--replace"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("replaced 1 earlier chunk of file_id '" + std::filesystem::canonical(file).string() +
                             "' in the graph"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(store->counts().chunks, 2u);
    EXPECT_EQ(store->counts().relations, 2u);  // Alice KNOWS Bob, Carol KNOWS Dave

    Outcome removed = ingest({file, "--graph", "sqlite:" + db, "--delete"});  // no model needed
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(store->counts().chunks, 1u);
    EXPECT_EQ(store->counts().relations, 1u);
}

// A PDF by its extension is checked by its header alone: the content-type detector (a large
// database to load) is not mapped for it.
TEST(Ingest, APdfIsCheckedWithoutTheContentTypeDetector) {
    zt_test::ScopedEnv files("LD_DEBUG", "files");
    Outcome run = ingest({fixture("pdf/figure.pdf"), "--stage", "load"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("libzanth_tessel.so"), std::string::npos) << run.err;  // the loader's log is there
    EXPECT_EQ(run.err.find("libmagic"), std::string::npos) << run.err;
}

// Files the router cannot place: why, and the --loader their extension suggests.
TEST(Ingest, UnplacedFilesSayWhy) {
    zt_test::TempDir dir;
    std::filesystem::create_directories(dir.file("folder"));
    for (const char* name : {"empty.txt", "empty.json", "empty.png", "empty.wav"}) dir.write(name, "");
    const std::string binary("\x00\x01\x02\xff\xfe", 5);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("empty.txt"), "the file is empty, so there is nothing to load"},
        {dir.file("empty.json"), "the file is empty, so there is nothing to load"},
        {dir.file("empty.png"), "the file is empty, so there is nothing to load"},
        {dir.file("empty.wav"), "the file is empty, so there is nothing to load"},
        {dir.write("blob.bin", binary), "its content type is application/octet-stream, which no loader takes"},
        {dir.write("blob.json", binary), "its content type is application/octet-stream, which no loader takes"
                                         " (to load it as a .json file anyway: its loader JSONElementsLoader)"},
        // Files whose extension has a loader: said before the loader would fail on them.
        {dir.write("empty.pdf", ""), "the file is empty, so there is nothing to load"},
        {dir.write("empty.csv", ""), "the file is empty, so there is nothing to load"},
        {dir.write("report.docx", read_file(fixture("parser/structured.pdf"))),
         "it is a PDF (application/pdf), not a .docx file; named .pdf it loads"},
    };
    for (const auto& [path, reason] : cases) {
        Outcome run = ingest({path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(last_line(run.err), "ingest: error: no loader for " + path + ": " + reason + "\n");
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
    // A file its loader fails on is its one error line: the loader's own error line about it is
    // not repeated above it.
    const std::string broken = dir.write("broken.csv", "a,b\n1,\"2\n");
    Outcome csv = ingest({broken});
    EXPECT_EQ(csv.status, 1);
    EXPECT_EQ(last_line(csv.err), "ingest: error: " + broken + ": unexpected end of data\n");
    EXPECT_EQ(csv.err.find("error"), csv.err.rfind("error")) << csv.err;
    Outcome folder = ingest({dir.file("folder")});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(last_line(folder.err), "ingest: error: no file found in " + dir.file("folder") + "\n");

    // A PDF named without its extension is recognised by its content.
    std::ofstream(dir.file("report"), std::ios::binary) << read_file(fixture("parser/structured.pdf"));
    Outcome pdf = ingest({dir.file("report"), "--stage", "parse"});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    Value elements = Value::parse(pdf.out);
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements[0]["metadata"]["source"], "report");
    EXPECT_TRUE(structures(elements).count("title"));
    // Its warnings and errors name the file given, not the link the loader was handed.
    std::ofstream(dir.file("forms"), std::ios::binary) << zt_test::nested_forms_pdf(40);
    Outcome warned = ingest({dir.file("forms"), "--stage", "load"});
    ASSERT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("Page 1 of PDF file '" + dir.file("forms") + "'"), std::string::npos) << warned.err;
    EXPECT_EQ(warned.err.find("ingest-alias"), std::string::npos) << warned.err;
    std::ofstream(dir.file("damaged"), std::ios::binary) << "%PDF-1.4\n" << std::string(64, '\x01');
    Outcome failed = ingest({dir.file("damaged"), "--stage", "load"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find(dir.file("damaged")), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find("ingest-alias"), std::string::npos) << failed.err;
}

// Pictures have no text: the chunk stage gives nothing, and says so.
TEST(Ingest, TextlessElementsAreCountedWhenDropped) {
    Outcome run = ingest({fixture("image/single.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[]\n");
    EXPECT_NE(run.err.find("ingest: warning: " + fixture("image/single.png") + ": 1 of 1 elements are pictures, pages or media"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--stage load"), std::string::npos);
    EXPECT_NE(run.err.find("ImageCaptionDataGenerator"), std::string::npos);
    EXPECT_EQ(ingest({fixture("ingest/notes.txt")}).err.find("warning"), std::string::npos);

    // A folder of pages with a navigation picture each: one line for the run, not one per page.
    zt_test::TempDir dir;
    for (const char* name : {"a.html", "b.html", "c.html"})
        dir.write(std::string("pages/") + name, "<html><body><p>Text of the page.</p><img src=\"next.png\"></body></html>");
    dir.write("pages/d.html", "<html><body><p>No picture here.</p></body></html>");
    Outcome folder = ingest({(dir.path() / "pages").string()});
    ASSERT_EQ(folder.status, 0) << folder.err;
    std::size_t first = folder.err.find("elements are pictures, pages or media");
    ASSERT_NE(first, std::string::npos) << folder.err;
    EXPECT_EQ(folder.err.find("elements are pictures", first + 1), std::string::npos) << folder.err;
    EXPECT_NE(folder.err.find("ingest: warning: in 3 of 4 files, 3 of "), std::string::npos) << folder.err;
}

// What the chunks leave out: the chunker's default list, or the one --exclude names.
TEST(Ingest, ExcludeNamesWhatTheChunksLeaveOut) {
    zt_test::TempDir dir;
    auto element = [](const std::string& text, const std::string& structure) {
        return Value{{"text", text}, {"structure", structure},
                     {"metadata", {{"source", "m.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"}}}};
    };
    const std::string file = dir.write(
        "manual.json", Value::array({element("Running head", "header"), element("Body text.", "paragraph"),
                                     element("1 A footnote's words.", "footnote"), element("12", "footer")})
                           .dump());
    auto chunk_text = [&](const Strings& options) {
        Strings args = {file};
        args.insert(args.end(), options.begin(), options.end());
        Outcome run = ingest(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string all;
        for (const auto& chunk : Value::parse(run.out)) all += chunk["text"].get<std::string>() + "\n";
        return all;
    };
    const std::string by_default = chunk_text({});
    EXPECT_NE(by_default.find("Body text."), std::string::npos);
    EXPECT_EQ(by_default.find("footnote"), std::string::npos) << by_default;
    const std::string footnotes = chunk_text({"--exclude", "header,footer,page"});
    EXPECT_NE(footnotes.find("A footnote's words."), std::string::npos) << footnotes;
    EXPECT_EQ(footnotes.find("Running head"), std::string::npos) << footnotes;
    EXPECT_NE(chunk_text({"--exclude", ""}).find("Running head"), std::string::npos);

    Outcome unknown = ingest({file, "--exclude", "header,footnotes"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--exclude: unknown structure 'footnotes' (known: page, header, "), std::string::npos)
        << unknown.err;
    Outcome load = ingest({file, "--stage", "load", "--exclude", "footnote"});
    EXPECT_EQ(load.status, 2);
    EXPECT_NE(load.err.find("needs --stage chunk"), std::string::npos) << load.err;
}

// The navigation of documentation generators is no chunk unless --keep-navigation is given.
TEST(Ingest, HtmlNavigationIsLeftOutUnlessKept) {
    zt_test::TempDir dir;
    const std::string page = dir.write(
        "page.html",
        "<html><head><title>Table Basics</title></head><body>"
        "<div class='navheader'><table><tr><td><a href='p.html'>Prev</a></td><td><a href='n.html'>Next</a></td></tr>"
        "</table></div><nav class='bd-links'><ul><li><a href='a.html'>Sidebar entry</a></li></ul></nav>"
        "<div class='sphinxsidebar'><p>Quick search</p></div>"
        "<h1>Table Basics<a class='headerlink' href='#tb'>\u00b6</a></h1><p>A table is much like a table on paper.</p>"
        "<div class='navfooter'><a href='n.html'>Next</a> <a href='index.html'>Home</a></div></body></html>");
    auto text_of = [&](const Strings& options) {
        Strings args = {page};
        args.insert(args.end(), options.begin(), options.end());
        Outcome run = ingest(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string all;
        for (const auto& chunk : Value::parse(run.out)) all += chunk["text"].get<std::string>() + "\n";
        return all;
    };
    const std::string left_out = text_of({});
    EXPECT_NE(left_out.find("A table is much like a table on paper."), std::string::npos) << left_out;
    for (const char* navigation : {"Prev", "Next", "Sidebar entry", "Quick search", "Home", "\u00b6"})
        EXPECT_EQ(left_out.find(navigation), std::string::npos) << navigation << "\n" << left_out;
    const std::string kept = text_of({"--keep-navigation"});
    for (const char* navigation : {"Prev", "Sidebar entry", "Quick search", "Home"})
        EXPECT_NE(kept.find(navigation), std::string::npos) << navigation << "\n" << kept;
}

}  // namespace

namespace {

// The JSON documents of an output, one per line (an array per file, or an element per line).
std::vector<Value> json_lines(const std::string& out) {
    std::vector<Value> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) values.push_back(zanth_tessel::json::loads(line));
    return values;
}

// A FIFO or a link to a device in a file's place is refused by every path that opens it, at once,
// with an error naming it: default routing, the loaders by name, and the walk of a folder.
TEST(Ingest, SpecialFilesAreRefusedBeforeAnyRead) {
    zt_test::TempDir dir;
    struct Case {
        std::string name;
        std::string loader;
    };
    const std::vector<Case> cases = {
        {"x.json", ""}, {"x.json", "JSONElementsLoader"}, {"x.csv", "PandasLoader"}, {"x.pdf", "PDFMinerLoader"},
        {"x.txt", "TXTLoader"}, {"x.docx", "PythonDOCXLoader"}, {"x.html", ""},
    };
    for (const char* kind : {"fifo", "zero"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind) + " " + c.name + " " + c.loader);
            const std::string path = dir.file(std::string(kind) + "-" + c.name);
            if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else std::filesystem::create_symlink("/dev/zero", path);
            Strings args = {path};
            if (!c.loader.empty()) args.insert(args.end(), {"--loader", c.loader});
            Outcome run = ingest(args);
            EXPECT_EQ(run.status, 1);
            const std::string what = std::string(kind) == "fifo" ? "a named pipe" : "a character device";
            EXPECT_NE(run.err.find("Not a regular file (" + what + "): '" + path + "'"), std::string::npos) << run.err;
            std::filesystem::remove(path);
        }
    }
}

// Several files and folders: one array per file in order, a failing file is its own line and the
// rest go on, hidden files and the --keep folder are left out, and the closing count says it all.
TEST(Ingest, SeveralFilesAndFoldersInOrder) {
    zt_test::TempDir dir;
    std::filesystem::create_directories(dir.file("docs/sub"));
    std::filesystem::create_directories(dir.file("docs/.cache"));
    std::filesystem::create_directories(dir.file("docs/kept"));
    dir.write("docs/a.txt", "First file.\n");
    dir.write("docs/sub/b.txt", "Second file.\n");
    dir.write("docs/.hidden.txt", "hidden\n");
    dir.write("docs/.cache/c.txt", "cached\n");
    dir.write("docs/kept/d.txt", "kept\n");
    const std::string bad = dir.write("docs/c.bin", std::string("\x00\x01\x02\xff\xfe", 5));
    const std::string notes = fixture("ingest/notes.txt");

    Outcome run = ingest({dir.file("docs"), notes, "--keep", dir.file("docs/kept"), "--stage", "load"});
    EXPECT_EQ(run.status, 2) << "--keep without a URL keeps nothing";
    // Beside a URL (here one that fails) the --keep folder is where downloads go: not walked.
    run = ingest({dir.file("docs"), "http://127.0.0.1:9/x.txt", "--keep", dir.file("docs/kept"), "--stage", "load"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json_lines(run.out).size(), 2u) << run.out;  // a.txt, sub/b.txt; c.bin and the URL fail
    EXPECT_EQ(run.out.find("kept"), std::string::npos);
    EXPECT_NE(run.err.find("(http://127.0.0.1:9/x.txt)\n"), std::string::npos) << run.err;
    run = ingest({dir.file("docs"), notes, "--stage", "load"});
    EXPECT_EQ(run.status, 1);
    std::vector<Value> arrays = json_lines(run.out);
    ASSERT_EQ(arrays.size(), 4u) << run.out;  // a.txt, kept/d.txt, sub/b.txt, notes.txt; c.bin failed
    EXPECT_EQ(arrays[0][0]["text"], "First file.\n");
    EXPECT_EQ(arrays[1][0]["text"], "kept\n");
    EXPECT_EQ(arrays[2][0]["text"], "Second file.\n");
    EXPECT_EQ(arrays[3][0]["metadata"]["source"], "notes.txt");
    EXPECT_NE(run.err.find("ingest: error: no loader for " + bad + ":"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("hidden"), std::string::npos);
    const std::size_t loaded = 3 + arrays[3].size();
    EXPECT_NE(run.err.find("ingest: 5 files: " + std::to_string(loaded) + " elements, 0 chunks, 1 failed\n"),
              std::string::npos)
        << run.err;
    // Not a terminal: the first file done is a progress line at once.
    EXPECT_NE(run.err.find(" of 5 files done"), std::string::npos) << run.err;

    Outcome lines = ingest({dir.file("docs/a.txt"), notes, "--jsonl"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    std::vector<Value> chunks = json_lines(lines.out);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_NE(chunks[0]["text"].get<std::string>().find("First file."), std::string::npos);
    for (const auto& chunk : chunks) EXPECT_TRUE(chunk.is_object());
    EXPECT_EQ(chunks.back()["metadata"]["file_id"], notes);
    EXPECT_NE(lines.err.find("ingest: 2 files: "), std::string::npos);
}

// Options that would have no effect in a combination are refused with the reason, before any work.
TEST(Ingest, OptionsWithoutEffectAreRefused) {
    const std::string notes = fixture("ingest/notes.txt");
    const std::string url = "http://127.0.0.1:9/a";
    struct Case {
        Strings args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{notes, "--fetch", "page"}, "no URL was given"},
        {{notes, "--keep", "/tmp/k"}, "--keep keeps downloads"},
        {{notes, "--model", "openai/gpt-4o"}, "--model is the model of --generate"},
        {{notes, notes, "--file-id", "x"}, "--file-id names the chunks of one FILE"},
        {{notes, "--index", "http://127.0.0.1:9/c", "--delete", "--stage", "chunk"}, "--delete loads nothing"},
        {{url, "--crawl", "pages", "--fetch", "page"}, "a crawl fetches its own pages"},
        {{url, "--crawl", "pages", "--file-id", "x"}, "each page is stored under its own URL"},
        {{url, "--crawl", "pages", "--loader", "TXTLoader"}, "crawled pages load with HTMLFlatLoader"},
        {{url, "--crawl", "site", "--index", "http://127.0.0.1:9/c", "--delete"}, "cannot know the pages"},
        {{url, "--crawl", "sitemap-links", "--index", "http://127.0.0.1:9/c"}, "loads no page"},
        {{url, notes, "--crawl", "pages"}, "--crawl takes http(s) URLs only"},
        {{notes, "--loader", "PDFMinerLoder"}, "unknown loader 'PDFMinerLoder'; did you mean PDFMinerLoader?"},
        {{notes, "--loader", "Nothing"}, "the loaders are PandasLoader, JSONElementsLoader"},
        {{notes, "--parser", "pdfparser"}, "did you mean PDFParser?"},
        {{fixture("pdf/figure.pdf"), "--loader", "OstraVisionOCRLoader"}, "run it with --stage load"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        Outcome run = ingest(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// Pages of a crawl are staged and stored under their URLs; --replace and --delete act on them.
TEST(Ingest, CrawledPagesGoIntoTheStore) {
    zt_test::CrawlSite site;
    std::string text;
    for (int i = 0; i < 80; ++i) text += "<p>Paragraph " + std::to_string(i) + " holds enough words to fill a chunk.</p>";
    site.html("/a", "<html><body><h1>Page A</h1>" + text + "</body></html>");
    site.html("/b", "<html><body><p>page b</p></body></html>");
    site.start();
    const std::string store = zt_test::shared_chroma().url() + "/crawled";
    const Strings crawl = {site.url("/a"), site.url("/b"), "--crawl", "pages", "--probe-url", site.url("/")};
    auto run = [&](Strings extra) {
        Strings args = crawl;
        args.insert(args.end(), extra.begin(), extra.end());
        return ingest(args);
    };
    Outcome first = run({"--index", store});
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<Value> arrays = json_lines(first.out);
    ASSERT_EQ(arrays.size(), 2u);
    const std::size_t chunks_a = stored_chunks("crawled", site.url("/a"));
    EXPECT_GT(chunks_a, 1u);
    EXPECT_EQ(stored_chunks("crawled", site.url("/b")), 1u);
    ASSERT_EQ(run({"--index", store, "--replace"}).status, 0);
    EXPECT_EQ(stored_chunks("crawled", site.url("/a")), chunks_a);
    Outcome removed = run({"--index", store, "--delete"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_NE(removed.err.find("deleted " + std::to_string(chunks_a) + " chunks of file_id '" + site.url("/a") + "'"),
              std::string::npos)
        << removed.err;
    EXPECT_EQ(stored_chunks("crawled", site.url("/a")), 0u);
}

// A site crawl stays on the start host: a link to another host (here the same server by another
// name) is not followed unless allowed_domains names it.
TEST(Ingest, SiteCrawlsStayOnTheStartHost) {
    zt_test::CrawlSite site;
    site.start();
    const std::string other = "http://localhost:" + std::to_string(site.port());
    site.html("/a", "<html><body><p>start</p><a href=\"/b\">b</a><a href=\"" + other + "/c\">c</a></body></html>");
    site.html("/b", "<html><body><p>same host</p></body></html>");
    site.html("/c", "<html><body><p>other host</p></body></html>");
    const std::string plain = R"({"custom_settings": {"DOWNLOAD_HANDLERS": {"http": "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"}}})";
    Outcome run = ingest({site.url("/a"), "--crawl", "site", "--crawl-options", plain, "--probe-url", site.url("/"),
                          "--stage", "load"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("same host"), std::string::npos);
    EXPECT_EQ(run.out.find("other host"), std::string::npos) << run.out;
    EXPECT_EQ(site.hits("/c"), 0);
}

// A page the crawl could not fetch is a warning line naming it and why; the other pages are
// staged, the closing line counts it, and the run ends 1 as a run with a failed file does.
TEST(Ingest, ACrawlReportsEachFailedPage) {
    zt_test::CrawlSite site;
    const std::string dead = "http://127.0.0.1:1/gone";  // same host, nothing listens
    site.html("/a", "<html><body><p>start</p><a href=\"/b\">b</a><a href=\"" + dead + "\">gone</a></body></html>");
    site.html("/b", "<html><body><p>page b</p></body></html>");
    site.start();
    // Obeyed, the dead site's unreachable robots.txt would disallow the page instead.
    const std::string plain = R"({"custom_settings": {"ROBOTSTXT_OBEY": false, "RETRY_TIMES": 0, "DOWNLOAD_HANDLERS": {"http": "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"}}})";
    for (const char* stage : {"download", "load"}) {
        Outcome run = ingest({site.url("/a"), "--crawl", "site", "--crawl-options", plain, "--probe-url", site.url("/"),
                              "--stage", stage});
        EXPECT_EQ(run.status, 1) << stage << run.err;
        EXPECT_NE(run.err.find("ingest: warning: "), std::string::npos) << run.err;
        auto line_at = run.err.find("Failed page <GET " + dead + ">: ");
        ASSERT_NE(line_at, std::string::npos) << run.err;
        EXPECT_NE(run.err.find("ConnectionRefusedError: ", line_at), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("ingest: crawl: 1 page recorded, 1 failed\n"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(std::string(stage) == "load" ? "page b" : ".json"), std::string::npos) << run.out;
    }
}

// A site crawl obeys robots.txt unless the crawl options say otherwise; a sitemap crawl from a
// site root finds the sitemap its robots.txt names.
TEST(Ingest, SiteCrawlsObeyRobotsAndSitemapsStartFromTheRoot) {
    zt_test::CrawlSite site;
    site.start();
    site.page("/robots.txt", {200, {{"Content-Type", "text/plain"}}, "User-agent: *\nDisallow: /private\nSitemap: /maps/s.xml\n"});
    site.page("/maps/s.xml", {200, {{"Content-Type", "text/xml"}}, "<urlset><url><loc>" + site.url("/b") + "</loc></url></urlset>"});
    site.html("/a", "<html><body><a href=\"/b\">b</a><a href=\"/private\">p</a></body></html>");
    site.html("/b", "<html><body><p>public page</p></body></html>");
    site.html("/private", "<html><body><p>private page</p></body></html>");
    const std::string handlers = R"("AUTOTHROTTLE_ENABLED": false, "DOWNLOAD_HANDLERS": {"http": "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"})";
    Outcome obeyed = ingest({site.url("/a"), "--crawl", "site", "--crawl-options", "{\"custom_settings\": {" + handlers + "}}",
                             "--probe-url", site.url("/"), "--stage", "load"});
    ASSERT_EQ(obeyed.status, 0) << obeyed.err;
    EXPECT_NE(obeyed.out.find("public page"), std::string::npos);
    EXPECT_EQ(site.hits("/private"), 0);
    EXPECT_NE(obeyed.err.find("site crawl obeys robots.txt"), std::string::npos);
    Outcome ignored = ingest({site.url("/a"), "--crawl", "site", "--crawl-options",
                              "{\"custom_settings\": {" + handlers + ", \"ROBOTSTXT_OBEY\": false}}", "--probe-url",
                              site.url("/"), "--stage", "load"});
    ASSERT_EQ(ignored.status, 0) << ignored.err;
    EXPECT_EQ(site.hits("/private"), 1);

    Outcome links = ingest({site.url("/"), "--crawl", "sitemap-links", "--crawl-options",
                            R"({"custom_settings": {"AUTOTHROTTLE_ENABLED": false}})", "--probe-url", site.url("/")});
    ASSERT_EQ(links.status, 0) << links.err;
    EXPECT_EQ(zanth_tessel::json::loads(links.out), Value::array({site.url("/b")}));
    Outcome pages = ingest({site.url("/"), "--crawl", "sitemap", "--crawl-options", "{\"custom_settings\": {" + handlers + "}}",
                            "--probe-url", site.url("/"), "--stage", "load"});
    ASSERT_EQ(pages.status, 0) << pages.err;
    EXPECT_NE(pages.out.find("public page"), std::string::npos);
}

// SIGTERM ends ingest with that signal, and the profile folder of the Chromium it had started
// goes with it. The page is held until the test has seen the browser ask for it.
TEST(Ingest, SigtermRemovesTheBrowserProfile) {
    // The server is made last so that it goes first: its handler threads end before what they use.
    std::promise<void> asked;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    zt_test::LocalHttpServer http;
    http.server().Get("/held", [&asked, released, &first](const httplib::Request&, httplib::Response& r) {
        if (first.exchange(false)) asked.set_value();
        released.wait_for(std::chrono::seconds(60));
        r.set_content("<html><body>late</body></html>", "text/html");
    });
    http.start();
    zt_test::TempDir tmp;
    zanth_tessel::ProcessOptions options;
    options.argv = {ZT_INGEST, http.url() + "/held", "--fetch", "browser", "--stage", "download"};
    options.env = {{"TMPDIR", tmp.str()}};
    options.stdout_mode = options.stderr_mode = zanth_tessel::ProcessOutput::discard;
    zanth_tessel::Process run(std::move(options));
    auto profiles = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            n += entry.path().filename().string().rfind("zt-browser-", 0) == 0;
        return n;
    };
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(profiles(), 1);
    ::kill(run.pid(), SIGTERM);
    const zanth_tessel::ProcessResult& ended = run.wait();
    release.set_value();
    EXPECT_EQ(ended.signal, SIGTERM) << ended.exit_code;
    EXPECT_EQ(profiles(), 0);
}

// A signal that ends ingest mid-fetch (a page held, a file half sent, a crawl waiting for its
// second page) leaves nothing of its run in the temporary folder, and ingest still ends by that
// signal. Each run is stopped only once the server has seen the request it holds.
TEST(Ingest, SignalsLeaveNoTemporaryFolders) {
    std::atomic<int> held{0};
    zt_test::RawHttpServer server([&](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        if (request.target == "/") {
            c.send(zt_test::RawHttpServer::reply(200, "OK", "<html><body><a href=\"/held\">next</a></body></html>",
                                                 {{"Content-Type", "text/html"}}));
            return;
        }
        if (request.target == "/file")
            c.send("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 4000000\r\n\r\n" +
                   std::string(2000000, 'p'));
        else if (request.target != "/held") return void(c.send(zt_test::RawHttpServer::reply(404, "Not Found", "")));
        ++held;
        c.stall(60000);  // until the server goes
    });
    struct Case {
        Strings args;
        int signal;
        bool keep = false;  // under --keep DIR, which the run must leave as it found it
    };
    // Whether a partial download lies below `folder`.
    auto holds_partial = [](const std::filesystem::path& folder) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".tmp") return true;
        return false;
    };
    const std::string page = server.url() + "/held";
    for (const Case& run : {Case{{page, "--fetch", "page", "--stage", "load"}, SIGTERM},
                            Case{{server.url() + "/file", "--fetch", "direct", "--stage", "load"}, SIGINT},
                            Case{{server.url() + "/file", "--fetch", "direct", "--stage", "load"}, SIGTERM, true},
                            Case{{server.url() + "/", "--crawl", "site", "--probe-url", server.url() + "/", "--stage", "load"},
                                 SIGHUP}}) {
        zt_test::TempDir tmp, kept;
        zanth_tessel::ProcessOptions options;
        options.argv = {ZT_INGEST};
        options.argv.insert(options.argv.end(), run.args.begin(), run.args.end());
        if (run.keep) options.argv.insert(options.argv.end(), {"--keep", kept.str()});
        options.env = {{"TMPDIR", tmp.str()}};
        options.stdout_mode = options.stderr_mode = zanth_tessel::ProcessOutput::discard;
        int before = held.load();
        zanth_tessel::Process process(std::move(options));
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             held.load() == before && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(held.load(), before) << run.args[2];
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             run.keep && !holds_partial(kept.path()) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(!run.keep || holds_partial(kept.path()));
        if (run.args[2] == "site") {
            // A profile of ingest's own whose browser is not (or not yet) running: one a crawl made
            // to start another browser when the signal took the first.
            const auto start = zanth_tessel::owned_folder::process_start_ticks(process.pid());
            ASSERT_TRUE(start.has_value());
            std::filesystem::create_directory(tmp.path() / ("zt-browser-" + std::to_string(process.pid()) + "-" +
                                                            std::to_string(*start) + "-Ab3dE9"));
        }
        ::kill(process.pid(), run.signal);
        const zanth_tessel::ProcessResult& ended = process.wait();
        EXPECT_EQ(ended.signal, run.signal) << run.args[2] << ": " << ended.exit_code;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << run.args[2] << " left " << left.front();
        for (const auto& entry : std::filesystem::directory_iterator(kept.path())) ADD_FAILURE() << "--keep holds " << entry.path();
    }
}

// A crawl killed outright (SIGKILL: nothing runs to clean up) leaves its folder; the next crawl
// sweeps it, and only it: a crawl folder whose owner still runs, one of another user, a link
// and a folder of another name stay.
TEST(Ingest, ALaterCrawlSweepsTheFolderOfAKilledOne) {
    std::atomic<int> held{0};
    zt_test::RawHttpServer server([&](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        if (request.target == "/held" && held++ == 0) {
            c.stall(60000);  // the first crawl's, until the server goes
            return;
        }
        std::string body = request.target == "/start" ? "<html><body><a href=\"/page\">p</a><a href=\"/held\">h</a></body></html>"
                                                     : "<html><body><p>a page</p></body></html>";
        c.send(zt_test::RawHttpServer::reply(200, "OK", body, {{"Content-Type", "text/html"}}));
    });
    zt_test::TempDir tmp;
    auto crawl_folders = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            if (entry.path().filename().string().rfind("ingest-crawl-", 0) == 0) names.insert(entry.path().filename().string());
        return names;
    };
    zanth_tessel::ProcessOptions options;
    options.argv = {ZT_INGEST, server.url() + "/start", "--crawl", "site", "--probe-url", server.url() + "/"};
    options.env = {{"TMPDIR", tmp.str()}};
    options.stdout_mode = options.stderr_mode = zanth_tessel::ProcessOutput::discard;
    {
        zanth_tessel::Process killed(std::move(options));
        // Killed once its folder holds the first page's record and the second page is held.
        auto record_written = [&] {
            for (const auto& name : crawl_folders())
                if (!std::filesystem::is_empty(tmp.path() / name)) return true;
            return false;
        };
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             (held.load() == 0 || !record_written()) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(held.load(), 1);
        ASSERT_TRUE(record_written());
        ::kill(killed.pid(), SIGKILL);
        EXPECT_EQ(killed.wait().signal, SIGKILL);
    }
    const std::set<std::string> left = crawl_folders();
    ASSERT_EQ(left.size(), 1u);
    // This test process is alive: its folder stays, as does any the sweep has no claim on.
    std::string self;
    {
        std::ifstream in("/proc/self/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        for (int i = 3; i <= 22; ++i) fields >> field;
        self = "ingest-crawl-" + std::to_string(::getpid()) + "-" + field + "-live";
    }
    const std::string dead = *left.begin();
    const std::string foreign = dead.substr(0, dead.rfind('-')) + "-foreign";
    const std::string linked = dead.substr(0, dead.rfind('-')) + "-link";
    for (const std::string& name : {self, foreign, std::string("ingest-crawl-other")})
        std::filesystem::create_directory(tmp.path() / name);
    ASSERT_EQ(::chown((tmp.path() / foreign).c_str(), 65534, 65534), 0);
    std::filesystem::create_directory(tmp.path() / "target");
    std::filesystem::create_directory_symlink(tmp.path() / "target", tmp.path() / linked);

    zanth_tessel::ProcessOptions again;
    again.argv = {ZT_INGEST, server.url() + "/start", "--crawl", "site", "--probe-url", server.url() + "/", "--stage", "download"};
    again.env = {{"TMPDIR", tmp.str()}};
    again.stdout_mode = again.stderr_mode = zanth_tessel::ProcessOutput::discard;
    zanth_tessel::Process next(std::move(again));
    EXPECT_EQ(next.wait().exit_code, 0);
    std::set<std::string> now = crawl_folders();
    EXPECT_EQ(now.count(dead), 0u);
    for (const std::string& name : {self, foreign, linked, std::string("ingest-crawl-other")}) EXPECT_EQ(now.count(name), 1u) << name;
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "target"));
}

// A URL's user info reaches neither the elements nor anything ingest prints, for the page
// fetcher and the crawl.
TEST(Ingest, UserInfoOfAUrlIsNeverPrinted) {
    zt_test::CrawlSite site;
    site.html("/page.html", "<html><body><p>the page</p></body></html>");
    site.start();
    std::string url = site.url("/page.html");
    std::string secret = url.substr(0, 7) + "alice:s3cr3t@" + url.substr(7);
    for (const Strings& args : {Strings{secret, "--fetch", "page", "--stage", "chunk"},
                                Strings{secret, "--crawl", "pages", "--probe-url", site.url("/"), "--stage", "chunk"},
                                Strings{secret, "--fetch", "page", "--stage", "download"}}) {
        Outcome run = ingest(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(args[1] == "--crawl" || args.back() == "download" ? "127.0.0.1" : url), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("s3cr3t"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("s3cr3t"), std::string::npos) << run.err;
    }
}

// HTML pages: one in UTF-16 with its byte-order mark loads, one in ISO-2022-JP by its declaration;
// an empty one is an error naming it.
TEST(Ingest, HtmlByteOrderMarksAndEmptyPages) {
    zt_test::TempDir dir;
    const std::string page = "<html><body><h1>Caf\u00e9</h1></body></html>";
    // UTF-16 by hand: the text is ASCII but for é (U+00E9, two bytes in UTF-8).
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (std::size_t i = 0; i < page.size(); ++i) {
        char code = page[i];
        if (static_cast<unsigned char>(code) == 0xC3) {
            code = '\xE9';
            ++i;
        }
        le += code;
        le += '\0';
        be += '\0';
        be += code;
    }
    for (const auto& [name, bytes] : {std::pair{"le.html", le}, std::pair{"be.html", be}}) {
        SCOPED_TRACE(name);
        Outcome run = ingest({dir.write(name, bytes), "--stage", "load"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Value::parse(run.out)[0]["text"], "Caf\u00e9");
    }
    // ISO-2022-JP is 7-bit (valid UTF-8 byte for byte): its declaration decides. The bytes of
    // "<h1>日本語の文</h1><p>かな</p>" in it.
    const std::string jp = "<html><head><meta charset=\"ISO-2022-JP\"></head><body><h1>\x1b$BF|K\\8l$NJ8\x1b(B</h1>"
                           "<p>\x1b$B$+$J\x1b(B</p></body></html>";
    Outcome japanese = ingest({dir.write("jp.html", jp), "--stage", "load"});
    ASSERT_EQ(japanese.status, 0) << japanese.err;
    const Value elements = Value::parse(japanese.out);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0]["text"], "\u65e5\u672c\u8a9e\u306e\u6587");
    EXPECT_EQ(elements[1]["text"], "\u304b\u306a");
    const std::string empty = dir.write("empty.html", " \n");
    Outcome run = ingest({empty});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ingest: error: the page " + empty + " is empty"), std::string::npos) << run.err;
}

}  // namespace

TEST(Ingest, LogLinesNameTheirFileAndARepeatComesOnce) {
    // Three pictures the SVG drawing refuses the same way: one warning naming the page, then how
    // many more came. The stage lines are debug lines, shown with --log-level debug only.
    zt_test::TempDir dir;
    std::string page = dir.write("pictures.html",
                                 "<html><head><title>P</title></head><body><p>One</p><svg><rect/></svg>"
                                 "<p>Two</p><svg><rect/></svg><svg><rect/></svg></body></html>");
    auto lines_with = [](const std::string& text, const std::string& needle) {
        std::vector<std::string> found;
        for (const auto& line : zanth_tessel::text::split(text, "\n"))
            if (line.find(needle) != std::string::npos) found.push_back(line);
        return found;
    };
    Outcome run = ingest({page});
    ASSERT_EQ(run.status, 0) << run.err;
    // Library lines take ingest's own form, the logger named: no second format beside it.
    auto warnings = lines_with(run.err, "ingest: warning: [");
    EXPECT_EQ(lines_with(run.err, "] [warning] ").size(), 0u) << run.err;
    ASSERT_EQ(warnings.size(), 2u) << run.err;
    EXPECT_EQ(warnings[1].substr(warnings[1].size() - 27), "(2 more times in this file)") << run.err;
    EXPECT_EQ(warnings[0].substr(warnings[0].find("] " + page)),
              warnings[1].substr(warnings[1].find("] " + page), warnings[0].size() - warnings[0].find("] " + page)))
        << run.err;
    EXPECT_TRUE(lines_with(run.err, "parsing ").empty()) << run.err;
    EXPECT_TRUE(lines_with(run.err, "chunked ").empty()) << run.err;

    Outcome debug = ingest({page, "--log-level", "debug"});
    ASSERT_EQ(debug.status, 0) << debug.err;
    EXPECT_EQ(lines_with(debug.err, "ingest: debug: " + page + ": parsing 3 elements with HTMLFlatParser").size(), 1u)
        << debug.err;
    EXPECT_EQ(lines_with(debug.err, "ingest: debug: " + page + ": chunked 3 elements into 1 chunks").size(), 1u)
        << debug.err;
}
