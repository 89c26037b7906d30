// ingest: the library's demo. A file in, loaded (by its routed type or by --loader), then parsed and
// chunked where those stages are wired in below, and the element list out as one JSON array.
//
//   ingest FILE [--stage load|parse|chunk] [--loader NAME[,NAME...]] [--parser NAME[,NAME...]]
//               [--index URL]
//   ingest URL [--fetch direct|page|browser] [--keep DIR] [--stage download|load|parse|chunk] ...
//
// Options may come in any order. Logs go to standard error; an error is one line on standard
// error and a non-zero exit (2 for a bad command line, 1 for a failure while working).
#include <cstdio>
#include <functional>
#include <new>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ingest_chunk.hpp"
#include "ingest_download.hpp"
#include "ingest_crawl.hpp"
#include "ingest_html.hpp"
#include "ingest_index.hpp"
#include "ingest_generate.hpp"
#include "ingest_graph.hpp"
#include "ingest_validate.hpp"
#include "ingest_parse.hpp"
#include "ingest_route.hpp"
#include "ingest_errors.hpp"
#include "ingest_service_loaders.hpp"
#include <filesystem>

#include "support/digest.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "formats/mime/mime.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader.hpp"
#include "zanth_tessel/loader/audio.hpp"
#include "zanth_tessel/loader/csv.hpp"
#include "zanth_tessel/loader/docx.hpp"
#include "zanth_tessel/loader/google.hpp"
#include "zanth_tessel/loader/image.hpp"
#include "zanth_tessel/loader/json.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf.hpp"
#include "zanth_tessel/loader/pptx.hpp"
#include "zanth_tessel/loader/txt.hpp"
#include "zanth_tessel/loader/video.hpp"
#include "zanth_tessel/loader/xlsx.hpp"

namespace {

using zanth_tessel::Kwargs;
using zanth_tessel::Value;
namespace loader = zanth_tessel::loader;
// Elements between stages: records, converted from and to dictionaries only at the ends.
using Records = std::vector<zanth_tessel::model::Element>;

// The loaders the demo knows: the name --loader takes, the extensions that pick it by default
// (lower case, no dot; none: only by name), and how to make one. Add one line per loader.
struct LoaderEntry {
    const char* name;
    std::vector<std::string> extensions;
    std::function<std::shared_ptr<loader::BaseLoader>()> make;
    // What a service loader reads from the environment.
    std::vector<ingest::EnvironmentVariable> environment = {};
    // The loader returns the service's answer, not elements: only --stage load prints it.
    bool raw = false;
};

const std::vector<LoaderEntry>& loader_table() {
    static const std::vector<LoaderEntry> table = {
        {"PandasLoader", {"csv", "tsv", "psv", "ssv"}, [] { return std::make_shared<loader::PandasLoader>(); }},
        {"JSONElementsLoader", {"json"}, [] { return std::make_shared<loader::JSONElementsLoader>(); }},
        {"VetraCrawlJSONLoader", {}, [] { return std::make_shared<loader::VetraCrawlJSONLoader>(); }},
        {"GoogleDocsJSONLoader", {}, [] { return std::make_shared<loader::GoogleDocsJSONLoader>(); }},
        {"TXTLoader", {"txt", "md", "text"}, [] { return std::make_shared<loader::TXTLoader>(); }},
        {"DOCX2PythonLoader", {}, [] { return std::make_shared<loader::DOCX2PythonLoader>(); }},
        {"PythonDOCXLoader", {"docx"}, [] { return std::make_shared<loader::PythonDOCXLoader>(); }},
        {"PythonDOCXTableLoader", {}, [] { return std::make_shared<loader::PythonDOCXTableLoader>(); }},
        {"PythonPPTXLoader", {"pptx"}, [] { return std::make_shared<loader::PythonPPTXLoader>(); }},
        {"OpenpyxlLoader", {"xlsx"}, [] { return std::make_shared<loader::OpenpyxlLoader>(); }},
        {"PDFMinerLoader", {"pdf"}, [] { return std::make_shared<loader::PDFMinerLoader>(); }},
        {"PDFMinerWordLoader", {}, [] { return std::make_shared<loader::PDFMinerWordLoader>(); }},
        {"PDFPlumberLoader", {}, [] { return std::make_shared<loader::PDFPlumberLoader>(); }},
        {"TextInjectPDFPlumberLoader", {}, [] { return std::make_shared<loader::TextInjectPDFPlumberLoader>(); }},
        {"PyMuPDFLoader", {}, [] { return std::make_shared<loader::PyMuPDFLoader>(); }},
        {"PyMuPDFSpanLoader", {}, [] { return std::make_shared<loader::PyMuPDFSpanLoader>(); }},
        {"PDFPageLoader", {}, [] { return std::make_shared<loader::PDFPageLoader>(); }},
        {"TabulaLoader", {}, [] { return std::make_shared<loader::TabulaLoader>(); }},
        {"ImageLoader", {"png", "apng", "jpg", "jpeg", "mpo", "gif", "tif", "tiff", "webp", "bmp", "ico", "cur", "icns",
                         "ppm", "pgm", "pbm", "pcx", "tga", "psd", "xbm", "xpm", "jp2", "j2k", "dds"},
         [] { return std::make_shared<loader::ImageLoader>(); }},
        // Transcription through the Whisper API (OPENAI_API_KEY, OPENAI_BASE_URL); audio also
        // tries a YouTube link's captions first.
        {"AudioLoader", {"mp3", "wav", "m4a", "flac", "oga", "opus", "aac"},
         [] { return std::make_shared<loader::AudioLoader>(); }},
        {"VideoTranscriptLoader", {"mp4", "m4v", "mkv", "webm", "avi", "mov", "flv", "wmv", "asf", "mpeg", "mpg",
                                   "ogv", "ogg", "3gp", "ts"},
         [] { return std::make_shared<loader::VideoTranscriptLoader>(); }},
        // HTML pages (and page records) are read and handed over by ingest_html.hpp.
        {"HTMLFlatLoader", {"html", "htm"}, [] { return std::make_shared<loader::HTMLFlatLoader>(); }},
        {"HTMLNestedLoader", {}, [] { return std::make_shared<loader::HTMLNestedLoader>(); }},
        // Services: endpoint and credentials from the environment (ingest_service_loaders.hpp).
        {"AzureAIDocumentIntelligenceRawLoader", {}, ingest::make_azure_raw_loader, ingest::service_env::kAzure, true},
        {"AzureAIDocumentIntelligenceLoader", {}, ingest::make_azure_loader, ingest::service_env::kAzure},
        {"AdobePDFExtractLoader", {}, ingest::make_adobe_loader, ingest::service_env::kAdobe, true},
        {"OstraVisionOCRLoader", {}, ingest::make_ostra_loader, ingest::service_env::kOstra, true},
    };
    return table;
}

const LoaderEntry* find_loader(const std::string& name) {
    for (const auto& entry : loader_table())
        if (entry.name == name) return &entry;
    return nullptr;
}

// The loader whose extensions include `extension` (lower case, no dot), or "".
std::string extension_owner(const std::string& extension) {
    for (const auto& entry : loader_table())
        for (const auto& candidate : entry.extensions)
            if (candidate == extension) return entry.name;
    return "";
}

// The loaders named on the command line, or the one LoaderRouter's type for the file names
// (ingest_route.hpp). `path` becomes what the loaders are handed (a link with the extension the
// content calls for, where the name lacks it). `raw` tells whether a loader gives the service's
// answer rather than elements.
loader::PipelineLoader build_pipeline(std::string& path, const std::string& names, ingest::AliasFolder& aliases,
                                      bool& raw) {
    loader::PipelineLoader pipeline;
    raw = false;
    if (!names.empty()) {
        for (const auto& name : zanth_tessel::text::split(names, ",")) {
            const LoaderEntry* entry = find_loader(zanth_tessel::text::strip(name));
            if (!entry) throw zanth_tessel::ValueError("unknown loader '" + name + "'");
            pipeline.add_loader(entry->make());
            raw = raw || entry->raw;
        }
        return pipeline;
    }
    ingest::RoutedLoader routed = ingest::routed_loader(
        path, aliases, [](const std::string& candidate) { return find_loader(candidate) != nullptr; }, extension_owner);
    path = routed.path;
    pipeline.add_loader(find_loader(routed.loader)->make());
    return pipeline;
}

// The parse stage: the parsers named by --parser, else the document parser for the elements'
// source_type (ingest_parse.hpp).
Records parse_stage(Records elements, const std::string& parsers) {
    return ingest::parse_elements(std::move(elements), parsers);
}

// The chunk stage: the parsed elements as heading-aware chunks of `file_id`.
Records chunk_stage(Records elements, const std::string& file_id) {
    return ingest::chunk_elements(std::move(elements), file_id);
}

struct Options {
    std::string file;
    std::string stage = "chunk";
    std::string loaders;
    std::string parsers;
    std::string index_url;
    std::string file_id;  // --file-id; else the absolute path or the URL
    bool replace = false;  // --replace: the file's earlier chunks go before the new ones are written
    bool remove = false;   // --delete: only the file's chunks go
    std::string fetch = "direct";  // URL mode: the fetcher
    std::string keep;              // URL mode: where downloads stay
    std::string validate;
    std::string graph;
    std::string lm_url;
    std::string graph_indexer = "lightrag";
    std::string generators;
    std::string model = ingest::kDefaultModel;
    std::string log_level;
    // --crawl MODE: the positional arguments are URLs for the crawler-driven downloader.
    std::string crawl;
    std::string crawl_options;
    std::string probe_url;
    std::vector<std::string> urls;
};

constexpr const char* kUsage =
    "usage: ingest FILE|URL [--stage download|load|parse|chunk] [--loader NAME[,NAME...]] [--parser NAME[,NAME...]]"
    " [--index URL] [--replace|--delete] [--file-id ID] [--validate LIMITS] [--graph sqlite:FILE --lm URL] [--fetch direct|page|browser] [--keep DIR]"
    " [--generate NAME[,NAME...]] [--model PROVIDER/NAME] [--log-level debug|info|warning]"
    " | ingest URL... --crawl pages|site|sitemap|sitemap-links [--crawl-options JSON] [--probe-url URL] [--keep DIR]";

// The stages --stage takes, in running order, with what each adds.
struct StageEntry {
    const char* name;
    const char* summary;
};
const std::vector<StageEntry>& stage_table() {
    static const std::vector<StageEntry> table = {
        {"download", "URL only: the paths of the downloaded files"},
        {"load", "the loaders' elements"},
        {"parse", "then structures from the document parser (title, headings, paragraphs, ...)"},
        {"chunk", "then heading-aware chunks with ids and neighbour links (the default)"},
    };
    return table;
}

bool known_stage(const std::string& name) {
    for (const auto& entry : stage_table())
        if (name == entry.name) return true;
    return false;
}

// The usage line and every stage, loader and parser the program accepts.
std::string help_text() {
    std::string text = std::string(kUsage) +
                       "\n\nLoads FILE, runs the stages up to --stage and prints the elements as one JSON array."
                       "\nLogs go to standard error.\n\nstages (--stage):\n";
    auto row = [&](const std::string& name, const std::string& detail) {
        text += "  " + name + std::string(name.size() < 38 ? 38 - name.size() : 1, ' ') + detail + "\n";
    };
    for (const auto& entry : stage_table()) row(entry.name, entry.summary);
    text += "\nloaders (--loader; without it LoaderRouter's type for the file picks one):\n";
    for (const auto& entry : loader_table()) {
        std::string picks;
        for (const auto& routed : ingest::loader_type_table())
            if (routed.loader == std::string(entry.name)) picks += (picks.empty() ? "loader type " : ", ") + std::string(routed.type);
        if (!entry.environment.empty()) picks = entry.raw ? "by name; prints the service's answer (--stage load)"
                                                          : "by name; the service's layout as elements";
        row(entry.name, picks.empty() ? "by name only" : picks);
    }
    text += "\nservice loaders read their endpoint and credentials from the environment, never from the command line:\n";
    std::string listed;
    for (const auto& entry : loader_table()) {
        if (entry.environment.empty() || listed.find(entry.environment.front().name) != std::string::npos) continue;
        std::string users;
        for (const auto& other : loader_table())
            if (!other.environment.empty() && other.environment.front().name == entry.environment.front().name)
                users += (users.empty() ? "" : ", ") + std::string(other.name);
        text += "  " + users + ":\n";
        for (const auto& variable : entry.environment) {
            row("  " + std::string(variable.name), std::string(variable.role) + (variable.required ? "" : ", optional"));
            listed += variable.name;
        }
    }
    text += "\nparsers (--parser; without it the elements' source type picks one):\n";
    for (const auto& entry : ingest::parser_table()) {
        std::string types;
        for (const auto& type : entry.source_types) types += (types.empty() ? "" : ", ") + type;
        row(entry.name, types.empty() ? "by name only" : "source type " + types);
    }
    text += "\n--crawl MODE   crawl the URLs with the crawler-driven downloader: pages (each URL), site (whole sites),\n"
            "               sitemap (the pages sitemaps list), sitemap-links (the list of those URLs); the page\n"
            "               records go to a temporary folder or --keep DIR; --stage download prints their paths,\n"
            "               otherwise each record is loaded by HTMLFlatLoader (or --loader HTMLNestedLoader)\n"
            "--crawl-options JSON  the downloader's keywords (allowed_domains, custom_settings, include_markdown, ...)\n"
            "--probe-url URL       the page fetched before a crawl to check connectivity\n";
    text += "\n--index URL    write the chunks to the Chroma server at URL (http://HOST:PORT[/COLLECTION]), embedded\n"
            "               by the built-in 256-dimension hashing embedder, and print them as read back; needs --stage chunk\n"
            "--replace      with --index or --graph: delete the file's earlier chunks before writing the new ones\n"
            "--delete       with --index or --graph: only delete the file's chunks (nothing is loaded; FILE may be gone)\n"
            "--file-id ID   the file id the chunks are stored under (default: FILE's absolute path, or the URL)\n";
    text += "--validate LIMITS  check FILE before loading: max_size=BYTES,max_pages=N,max_chars=N,max_duration=SECONDS\n"
            "                   (pages of PDFs, characters of text files, play time of media); the first failure stops\n"
            "--graph sqlite:FILE --lm URL  write the chunks into a knowledge graph, entities and relations extracted\n"
            "                   by the chat model at URL (OpenAI-compatible); needs --stage chunk\n"
            "--graph-indexer lightrag|llamaindex  the graph indexer of --graph (default lightrag)\n";
    text += "\nfetchers (--fetch, when SOURCE is an http(s) URL; --keep DIR keeps the downloads there):\n";
    for (const auto& entry : ingest::fetch_table()) row(entry.name, entry.summary);
    text += "\ngenerators (--generate, run in the order named after the stages; --model PROVIDER/NAME, default " +
            std::string(ingest::kDefaultModel) + "):\n";
    for (const auto& entry : ingest::generator_table()) row(entry.name, entry.summary);
    text += "\n--log-level debug|info|warning  what the library logs to standard error (default warning)\n";
    return text;
}

// Throws ValueError with a usage message for bad arguments.
Options parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* flag) -> std::string {
            if (i + 1 >= argc) throw zanth_tessel::ValueError(std::string(flag) + " needs a value; " + kUsage);
            return argv[++i];
        };
        if (arg == "--crawl") {
            options.crawl = value("--crawl");
            if (!ingest::known_crawl_mode(options.crawl))
                throw zanth_tessel::ValueError("unknown crawl mode '" + options.crawl +
                                               "' (pages, site, sitemap, sitemap-links); " + kUsage);
        } else if (arg == "--crawl-options") {
            options.crawl_options = value("--crawl-options");
        } else if (arg == "--probe-url") {
            options.probe_url = value("--probe-url");
        } else if (arg == "--stage") {
            options.stage = value("--stage");
            if (options.stage == "download") continue;  // checked below: crawl mode only
            if (!known_stage(options.stage))
                throw zanth_tessel::ValueError("unknown stage '" + options.stage + "'; " + kUsage);
        } else if (arg == "--loader") {
            options.loaders = value("--loader");
        } else if (arg == "--parser") {
            options.parsers = value("--parser");
        } else if (arg == "--index") {
            options.index_url = value("--index");
        } else if (arg == "--file-id") {
            options.file_id = value("--file-id");
            if (options.file_id.empty()) throw zanth_tessel::ValueError("--file-id needs a non-empty ID");
        } else if (arg == "--replace") {
            options.replace = true;
        } else if (arg == "--delete") {
            options.remove = true;
        } else if (arg == "--validate") {
            options.validate = value("--validate");
        } else if (arg == "--graph") {
            options.graph = value("--graph");
        } else if (arg == "--lm") {
            options.lm_url = value("--lm");
        } else if (arg == "--graph-indexer") {
            options.graph_indexer = value("--graph-indexer");
            if (!ingest::is_graph_indexer(options.graph_indexer))
                throw zanth_tessel::ValueError("--graph-indexer: expected lightrag or llamaindex, got '" +
                                               options.graph_indexer + "'");
        } else if (arg == "--fetch") {
            options.fetch = value("--fetch");
            if (!ingest::find_fetcher(options.fetch))
                throw zanth_tessel::ValueError("unknown fetcher '" + options.fetch + "'; ingest --help lists them");
        } else if (arg == "--keep") {
            options.keep = value("--keep");
        } else if (arg == "--generate") {
            options.generators = value("--generate");
        } else if (arg == "--model") {
            options.model = value("--model");
        } else if (arg == "--log-level") {
            options.log_level = value("--log-level");
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(help_text().c_str(), stdout);
            std::exit(0);
        } else if (arg.rfind("--", 0) == 0) {
            throw zanth_tessel::ValueError("unknown option '" + arg + "'; " + kUsage);
        } else if (options.file.empty()) {
            options.file = arg;
            options.urls.push_back(arg);
        } else if (!options.crawl.empty() || arg.rfind("http", 0) == 0) {
            options.urls.push_back(arg);
        } else {
            throw zanth_tessel::ValueError("more than one FILE; " + std::string(kUsage));
        }
    }
    if (options.file.empty()) throw zanth_tessel::ValueError(std::string("no FILE given; ") + kUsage);
    if (options.crawl.empty() && options.urls.size() > 1)
        throw zanth_tessel::ValueError("more than one FILE; " + std::string(kUsage));
    if (options.crawl.empty() && (!options.crawl_options.empty() || !options.probe_url.empty()))
        throw zanth_tessel::ValueError("--crawl-options and --probe-url need --crawl");
    // Refused before anything is loaded: the store holds chunks only, and a bad address would
    // otherwise show after a long load.
    if (!options.index_url.empty()) {
        if (options.stage != "chunk" && !options.remove)
            throw zanth_tessel::ValueError("--index writes chunks, so it needs --stage chunk (got --stage " +
                                           options.stage + ")");
        try {
            ingest::parse_index_url(options.index_url);
        } catch (const std::exception& e) {
            throw zanth_tessel::ValueError("--index: " + std::string(e.what()));
        }
    }
    if (options.replace && options.remove) throw zanth_tessel::ValueError("--replace and --delete exclude each other");
    if ((options.replace || options.remove) && options.index_url.empty() && options.graph.empty())
        throw zanth_tessel::ValueError(std::string(options.replace ? "--replace" : "--delete") +
                                       " acts on the store of --index or --graph");
    if (!options.validate.empty()) ingest::parse_validation(options.validate);  // bad limits fail here
    if (!options.graph.empty()) {
        if (options.stage != "chunk" && !options.remove)
            throw zanth_tessel::ValueError("--graph writes chunks, so it needs --stage chunk (got --stage " +
                                           options.stage + ")");
        ingest::graph_sqlite_path(options.graph);
        if (options.lm_url.empty() && !options.remove) throw zanth_tessel::ValueError("--graph needs --lm URL");
        if (!options.lm_url.empty()) {
            try {
                zanth_tessel::net::require_http_url(options.lm_url);
            } catch (const std::exception& e) {
                throw zanth_tessel::ValueError("--lm: " + std::string(e.what()));
            }
        }
    } else if (!options.lm_url.empty()) {
        throw zanth_tessel::ValueError("--lm is the model of --graph");
    } else if (options.graph_indexer != "lightrag") {
        throw zanth_tessel::ValueError("--graph-indexer picks the indexer of --graph");
    }
    if (options.stage == "download" && !ingest::is_url(options.file))
        throw zanth_tessel::ValueError("--stage download needs an http(s) URL as SOURCE");
    if (!options.generators.empty()) ingest::named_generators(options.generators);  // unknown names fail here
    if (!options.log_level.empty()) {
        static const std::pair<const char*, zanth_core::LogLevel> levels[] = {
            {"debug", zanth_core::LogLevel::debug}, {"info", zanth_core::LogLevel::info},
            {"warning", zanth_core::LogLevel::warning}};
        bool known = false;
        for (const auto& [name, level] : levels)
            if (options.log_level == name) {
                zanth_core::set_console_log_level(level);
                known = true;
            }
        if (!known) throw zanth_tessel::ValueError("unknown log level '" + options.log_level + "'; " + kUsage);
    }
    if (!options.parsers.empty() && options.stage == "load")
        throw zanth_tessel::ValueError("--parser needs --stage parse or chunk");
    if (!options.parsers.empty()) ingest::named_parsers(options.parsers);  // unknown names fail here
    if (!options.loaders.empty())
        for (const auto& name : zanth_tessel::text::split(options.loaders, ","))
            if (!find_loader(zanth_tessel::text::strip(name)))
                throw zanth_tessel::ValueError("unknown loader '" + zanth_tessel::text::strip(name) + "'; " +
                                               "ingest --help lists them");
    return options;
}

}  // namespace

// --crawl: the records the crawl writes (kept under --keep DIR, else in a temporary folder),
// their paths printed for --stage download, else loaded by the HTML loader and staged as files are.
int crawl_main(const Options& options) {
    std::string folder = options.keep;
    std::filesystem::path temporary;
    if (folder.empty()) {
        temporary = std::filesystem::temp_directory_path() / ("ingest-crawl-" + zanth_tessel::digest::uuid4());
        folder = temporary.string();
    }
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } cleanup{options.stage == "download" ? std::filesystem::path() : temporary};  // printed paths stay
    auto paths = ingest::crawl_pages(options.urls, options.crawl, options.crawl_options, options.probe_url, folder);
    Value out = Value::array();
    if (options.stage == "download" || options.crawl == "sitemap-links") {
        for (const auto& p : paths) out.push_back(p);
    } else {
        for (const auto& path : paths) {
            ingest::HtmlLoad html = ingest::load_html(path, options.loaders.empty() ? "HTMLFlatLoader" : options.loaders);
            if (!html.used) throw zanth_tessel::ValueError("crawled pages load with HTMLFlatLoader or HTMLNestedLoader");
            Value elements = html.nested ? ingest::parse_nested(html.elements) : std::move(html.elements);
            if (options.stage != "load") {
                Records records = zanth_tessel::model::Element::from_list_dict(elements);
                if (!html.nested || !options.parsers.empty()) records = parse_stage(std::move(records), options.parsers);
                if (options.stage == "chunk") records = chunk_stage(std::move(records), zanth_tessel::fs::base_name(path));
                elements = zanth_tessel::model::Element::to_list_dict(std::move(records));
            }
            for (auto& e : elements) out.push_back(std::move(e));
        }
    }
    std::string text = zanth_tessel::json::dumps(out);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// The file id of the chunks: --file-id, else one unique per source (the absolute path, or the
// address of a URL without its user info, its query shown by a digest).
std::string source_file_id(const Options& options) {
    if (!options.file_id.empty()) return options.file_id;
    if (ingest::is_url(options.file)) {
        std::string id = zanth_tessel::net::redact_url(options.file);
        auto query = options.file.find('?');
        if (query != std::string::npos) {
            std::string rest = options.file.substr(query + 1);
            rest = rest.substr(0, rest.find('#'));
            if (!rest.empty()) id += "?sha256=" + zanth_tessel::digest::sha256_hex(rest).substr(0, 16);
        }
        return id;
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(options.file), error);
    return error ? std::filesystem::absolute(options.file).string() : absolute.string();
}

// Pictures, pages and media have no text of their own and make no chunk: said, with where to
// see them and how to give pictures text. A loader that found nothing at all is said too.
void warn_textless(const Records& parsed, const std::string& source) {
    if (parsed.empty()) {
        std::fprintf(stderr,
                     "ingest: warning: nothing was found in %s (a scanned PDF has no text: --loader PyMuPDFLoader"
                     " gives its pictures, an OCR service loader its words)\n",
                     source.c_str());
        return;
    }
    static const std::set<std::string> kTextless = {"image", "page", "video", "audio"};
    std::size_t textless = 0;
    for (const auto& element : parsed) textless += kTextless.count(element.structure);
    if (textless == 0) return;
    std::fprintf(stderr,
                 "ingest: warning: %zu of %zu elements are pictures, pages or media without text of their own and"
                 " make no chunk; --stage load shows them, and --stage parse --generate ImageCaptionDataGenerator (or"
                 " MultiModelImageCaptionDataGenerator) gives pictures captions\n",
                 textless, parsed.size());
}

// The loaded element list as records, each dictionary released once converted: a big list is
// never held twice.
Records take_records(Value elements) {
    if (!elements.is_array()) return zanth_tessel::model::Element::from_list_dict(elements);
    Records records;
    records.reserve(elements.size());
    for (auto& element : elements) {
        records.push_back(zanth_tessel::model::Element::from_dict(element));
        element = Value();
    }
    return records;
}

void print_json(const Value& value) {
    std::string out = zanth_tessel::json::dumps(value);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
}

// --delete: the chunks of the file id go from the store of --index or --graph; nothing is loaded.
int delete_main(const Options& options) {
    std::string file_id = source_file_id(options);
    if (!options.index_url.empty()) ingest::delete_from_chroma(file_id, options.index_url);
    if (!options.graph.empty()) ingest::delete_from_graph(file_id, options.graph, options.graph_indexer);
    print_json(Value::array());
    return 0;
}

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_arguments(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ingest: %s\n", e.what());
        return 2;
    }
    return ingest::guarded(options.file, [&]() -> int {
        if (!options.crawl.empty()) return crawl_main(options);
        if (options.remove) return delete_main(options);
        const std::string file_id = source_file_id(options);
        std::unique_ptr<ingest::DownloadFolder> downloads;
        if (ingest::is_url(options.file)) {
            downloads = std::make_unique<ingest::DownloadFolder>(options.keep);
            auto paths = ingest::download_source(options.file, options.fetch, downloads->path());
            if (options.stage == "download") {
                downloads->keep();
                print_json(Value(paths));
                return 0;
            }
            options.file = paths.front();
        }
        // Python's texts: "[Errno 2] No such file or directory: 'x'", "[Errno 21] Is a directory: 'x'".
        zanth_tessel::mime::ensure_openable(options.file);
        if (!options.validate.empty()) ingest::validate_file(options.file, options.validate);
        ingest::HtmlLoad html = ingest::load_html(options.file, options.loaders);
        ingest::AliasFolder aliases;
        bool raw = false;
        Value elements;
        if (html.used) {
            elements = std::move(html.elements);
        } else {
            std::string path = options.file;
            loader::PipelineLoader pipeline = build_pipeline(path, options.loaders, aliases, raw);
            Kwargs kwargs;
            if (path != options.file) kwargs.set("original_source", options.file);
            elements = pipeline.load(path, nullptr, kwargs);
        }
        if (raw && (options.stage != "load" || !options.generators.empty()))
            throw zanth_tessel::ValueError("--loader " + options.loaders +
                                           " gives the service's answer, not elements: run it with --stage load");
        if (options.stage != "load") {
            if (html.nested) elements = ingest::parse_nested(elements);
            Records records = take_records(std::move(elements));
            if (!html.nested || !options.parsers.empty()) records = parse_stage(std::move(records), options.parsers);
            if (options.stage == "chunk") {
                warn_textless(records, options.file);
                records = chunk_stage(std::move(records), file_id);
            }
            elements = zanth_tessel::model::Element::to_list_dict(std::move(records));
        }
        if (!options.generators.empty())
            elements = ingest::run_generators(std::move(elements), options.generators, options.model, file_id);
        if (!options.index_url.empty())
            elements = ingest::index_into_chroma(elements, file_id, options.index_url, options.replace);
        if (!options.graph.empty())
            ingest::index_into_graph(elements, file_id, options.graph, options.lm_url, options.graph_indexer,
                                     options.replace);
        print_json(elements);
        return 0;
    });
}
