// ingest: the library's demo. Files, folders and URLs in, each loaded (by its routed type or by
// --loader), then parsed and chunked where those stages are wired in below, and each one's element
// list out as one JSON array (or one element per line with --jsonl), in the order given.
//
//   ingest SOURCE... [--stage load|parse|chunk] [--loader NAME[,NAME...]] [--parser NAME[,NAME...]]
//                    [--index URL] [--jsonl]
//   ingest URL [--fetch direct|page|browser] [--keep DIR] [--stage download|load|parse|chunk] ...
//   ingest URL... --crawl pages|site|sitemap|sitemap-links [--crawl-options JSON] ...
//
// Options may come in any order. Logs go to standard error; an error is one line on standard
// error and a non-zero exit (2 for a bad command line, 1 for a failure while working). Files are
// worked on in parallel; one that fails is its error line and the others go on.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <new>
#include <memory>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ingest_chunk.hpp"
#include "ingest_download.hpp"
#include "ingest_crawl.hpp"
#include "ingest_crawl_folders.hpp"
#include "ingest_signals.hpp"
#include "ingest_html.hpp"
#include "ingest_index.hpp"
#include "ingest_generate.hpp"
#include "ingest_graph.hpp"
#include "ingest_validate.hpp"
#include "ingest_parse.hpp"
#include "ingest_route.hpp"
#include "ingest_errors.hpp"
#include "ingest_log.hpp"
#include "ingest_service_loaders.hpp"
#include "ingest_pool.hpp"
#include "ingest_progress.hpp"
#include "ingest_sources.hpp"
#include <cctype>
#include <filesystem>

#include "support/digest.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "formats/mime/mime.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/chunker/structured_element.hpp"
#include "zanth_tessel/model/loader_type.hpp"
#include "zanth_tessel/registry/loader_registry.hpp"
#include "zanth_tessel/wenra_router/loader_router.hpp"

namespace {

using zanth_tessel::Kwargs;
using zanth_tessel::Value;
namespace loader = zanth_tessel::loader;
// Elements between stages: records, converted from and to dictionaries only at the ends.
using Records = std::vector<zanth_tessel::model::Element>;

const zanth_tessel::registry::LoaderRegistry& loaders() { return ingest::loader_registry(); }

// What one worker thread uses for every file it takes: loaders, parsers and the chunker, each
// made once at its first use.
class Workshop {
public:
    std::shared_ptr<loader::BaseLoader> loader(const std::string& name) {
        auto& made = loaders_[name];
        if (!made) made = loaders().make_loader(name);
        return made;
    }

    // The loaders named on the command line, or the default of LoaderRouter's type for the file
    // (ingest_route.hpp); a pipeline's name stands for its loaders, in their order. `path`
    // becomes what the loaders are handed (a link with the extension the content calls for,
    // where the name lacks it).
    loader::PipelineLoader pipeline(std::string& path, const std::string& names, ingest::AliasFolder& aliases) {
        std::vector<std::string> named;
        if (!names.empty()) {
            for (const auto& name : zanth_tessel::text::split(names, ",")) named.push_back(zanth_tessel::text::strip(name));
        } else {
            ingest::RoutedLoader routed = ingest::routed_loader(path, aliases, loaders());
            path = routed.path;
            named.push_back(routed.loader);
        }
        loader::PipelineLoader pipeline;
        for (const auto& name : named)
            for (const auto& member : loaders().loaders_of(name)) pipeline.add_loader(loader(member));
        return pipeline;
    }

    ingest::HtmlLoaders html;
    ingest::Parsers parsers;
    zanth_tessel::chunker::StructuredElementChunker chunker;

private:
    std::map<std::string, std::shared_ptr<loader::BaseLoader>> loaders_;
};

struct Options {
    std::vector<std::string> sources;  // FILEs, folders and URLs, or the URLs of --crawl
    std::string stage = "chunk";
    bool stage_given = false;
    std::string loaders;
    Value loader_options = Value::object();  // --loader-options: keywords for the loaders (encoding, sep, ...)
    std::string parsers;
    std::string index_url;
    std::string file_id;  // --file-id; else the absolute path or the URL
    bool replace = false;  // --replace: say how the file's earlier chunks were replaced
    bool remove = false;   // --delete: only the file's chunks go
    bool prune = false;    // --prune: after the run, the file ids under its folders whose files are gone go
    bool jsonl = false;    // --jsonl: one element per line instead of one array per file
    std::string fetch = "direct";  // URL mode: the fetcher
    bool fetch_given = false;
    std::string keep;              // URL mode: where downloads stay
    std::string validate;
    std::string graph;
    std::string lm_url;
    std::string graph_indexer = "lightrag";
    std::string generators;
    std::string model = ingest::kDefaultModel;
    bool model_given = false;
    std::string log_level;
    // --crawl MODE: the positional arguments are URLs for the crawler-driven downloader.
    std::string crawl;
    std::string crawl_options;
    std::string probe_url;
    Value excluded = nullptr;     // --exclude: the structures left out of the chunks; null: the chunker's default
    bool keep_navigation = false;  // --keep-navigation: HTML pages keep their navigation and sidebars
};

constexpr const char* kUsage =
    "usage: ingest SOURCE... [--stage download|load|parse|chunk] [--jsonl] [--loader NAME[,NAME...]] [--loader-options JSON] [--parser NAME[,NAME...]]"
    " [--index URL] [--replace|--delete] [--prune] [--file-id ID] [--validate LIMITS] [--graph sqlite:FILE --lm URL] [--fetch direct|page|browser] [--keep DIR]"
    " [--exclude STRUCTURES] [--keep-navigation] [--generate NAME[,NAME...]] [--model PROVIDER/NAME] [--log-level debug|info|warning]"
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
                       "\n\nLoads each SOURCE (a file, a folder walked for its files, or an http(s) URL), runs the"
                       "\nstages up to --stage and prints the elements as one JSON array per file, in the order given"
                       "\n(--jsonl: one element per line). Files are worked on in parallel, one thread per core; a"
                       "\nfile that fails is one error line naming it, the others go on, and the exit status is 1."
                       "\nA folder's hidden files and folders and the --keep folder are left out. Logs, progress"
                       "\nand the closing count of files go to standard error.\n\nstages (--stage):\n";
    auto row = [&](const std::string& name, const std::string& detail) {
        text += "  " + name + std::string(name.size() < 38 ? 38 - name.size() : 1, ' ') + detail + "\n";
    };
    for (const auto& entry : stage_table()) row(entry.name, entry.summary);
    text += "\nloaders (--loader; without it LoaderRouter's type for the file picks one):\n";
    for (const auto& name : loaders().names()) {
        std::string picks;
        for (auto type : loaders().loader_types(name))
            picks += (picks.empty() ? "loader type " : ", ") + std::string(zanth_tessel::model::to_string(type));
        if (const auto& members = loaders().entry(name).members; !members.empty()) {
            std::string runs;
            for (const auto& member : members) runs += (runs.empty() ? "runs " : ", then ") + member;
            picks = picks.empty() ? runs : runs + "; " + picks;
        }
        if (const auto* service = ingest::find_service_loader(name))
            picks = service->raw ? "by name; prints the service's answer (--stage load)"
                                 : "by name; the service's layout as elements";
        row(name, picks.empty() ? "by name only" : picks);
    }
    text += "--loader-options JSON  keywords for the loaders, e.g. '{\"encoding\": \"latin-1\"}' for a CSV file\n";
    text += "\nservice loaders read their endpoint and credentials from the environment, never from the command line:\n";
    std::string listed;
    for (const auto& entry : ingest::service_loader_table()) {
        if (entry.environment.empty() || listed.find(entry.environment.front().name) != std::string::npos) continue;
        std::string users;
        for (const auto& other : ingest::service_loader_table())
            if (!other.environment.empty() && other.environment.front().name == entry.environment.front().name)
                users += (users.empty() ? "" : ", ") + std::string(other.name);
        text += "  " + users + ":\n";
        for (const auto& variable : entry.environment) {
            row("  " + std::string(variable.name), std::string(variable.role) + (variable.required ? "" : ", optional"));
            listed += variable.name;
        }
    }
    text += "\nparsers (--parser; without it the elements' source type picks one):\n";
    for (const auto& entry : ingest::parser_registry().entries()) {
        std::string types;
        for (const auto& type : entry.source_types) types += (types.empty() ? "" : ", ") + type;
        row(entry.name, types.empty() ? "by name only" : "source type " + types);
    }
    text += "\n--crawl MODE   crawl the URLs with the crawler-driven downloader: pages (each URL), site (whole sites),\n"
            "               sitemap (the pages sitemaps list), sitemap-links (the list of those URLs); the page\n"
            "               records go to a temporary folder or --keep DIR; --stage download prints their paths,\n"
            "               otherwise each record is loaded by HTMLFlatLoader (or --loader HTMLNestedLoader) and\n"
            "               staged (and stored with --index or --graph) as a file whose id is the page's URL;\n"
            "               site and sitemap crawls stay on the start URLs' hosts unless allowed_domains says otherwise\n"
            "--crawl-options JSON  the downloader's keywords (allowed_domains, custom_settings, include_markdown, ...)\n"
            "--probe-url URL       the page fetched before a crawl to check connectivity\n";
    text += "\n--index URL    write the chunks to the Chroma server at URL (http://HOST:PORT[/COLLECTION]), embedded\n"
            "               by the built-in 256-dimension hashing embedder, and print them as read back; needs --stage chunk\n"
            "--replace      with --index or --graph: say how the file's earlier chunks were replaced (they always\n"
            "               are, once the new ones are whole; until then reads show the earlier ones)\n"
            "--delete       with --index or --graph: only delete the file's chunks (nothing is loaded; FILE may be gone)\n"
            "--prune        with --index and a folder: after the run, delete the chunks of the file ids stored under\n"
            "               the folder whose files are gone, and say how many\n"
            "--file-id ID   the file id the chunks of the one FILE are stored under (default: each file's absolute\n"
            "               path, or its URL; a crawled page's URL)\n";
    text += "--exclude STRUCTURES  the structures left out of the chunks, comma-separated (default " +
            ingest::default_excluded_structures() + ";\n"
            "               --exclude header,footer,page keeps footnotes, pictures and media; --exclude '' keeps all)\n"
            "--keep-navigation  HTML pages keep their <nav>, the documentation generators' navigation bars and\n"
            "               sidebars (left out by default: docs/html.md lists them); scripts and styles still go\n";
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
    text += "\n--log-level debug|info|warning  what the library logs to standard error (default warning; debug also\n"
            "               shows each file's parse and chunk lines); a line names the file it concerns\n";
    return text;
}

// Throws ValueError with a usage message for bad arguments.

// Refuses a combination in which an option would have no effect, with the reason.
void check_combinations(const Options& o) {
    auto refuse = [](const std::string& reason) { throw zanth_tessel::ValueError(reason); };
    bool any_url = false, all_urls = true;
    for (const auto& source : o.sources) {
        if (ingest::is_url(source)) any_url = true;
        else all_urls = false;
    }
    if (o.crawl.empty() && (!o.crawl_options.empty() || !o.probe_url.empty()))
        refuse("--crawl-options and --probe-url need --crawl");
    if (!o.crawl.empty()) {
        if (!all_urls) refuse("--crawl takes http(s) URLs only");
        if (o.fetch_given) refuse("--fetch picks how a URL SOURCE is fetched; a crawl fetches its own pages");
        if (!o.file_id.empty()) refuse("--file-id does not go with --crawl: each page is stored under its own URL");
        if (!o.loaders.empty() && o.loaders != "HTMLFlatLoader" && o.loaders != "HTMLNestedLoader")
            refuse("crawled pages load with HTMLFlatLoader or HTMLNestedLoader");
        if (o.remove && o.crawl != "pages")
            refuse("--delete with --crawl " + o.crawl + " cannot know the pages without crawling; delete them by"
                   " their URLs with --crawl pages --delete");
        if (o.crawl == "sitemap-links" &&
            ((o.stage_given && o.stage != "download") || !o.index_url.empty() || !o.graph.empty() || !o.loaders.empty() ||
             !o.parsers.empty() || !o.generators.empty() || !o.validate.empty() || o.remove || o.replace))
            refuse("--crawl sitemap-links prints the list of the sitemaps' URLs: it loads no page,"
                   " so --stage, --loader, --parser, --generate, --validate, --index and --graph have nothing to act on");
    } else {
        if (o.fetch_given && !any_url) refuse("--fetch picks how a URL SOURCE is fetched; no URL was given");
        if (!o.keep.empty() && !any_url) refuse("--keep keeps downloads: it needs a URL SOURCE or --crawl");
        if (o.stage == "download" && !all_urls) refuse("--stage download needs http(s) URLs as SOURCE");
    }
    if (o.stage == "download" && (!o.loaders.empty() || !o.parsers.empty() || !o.generators.empty() || !o.validate.empty()))
        refuse("--stage download only fetches: --loader, --parser, --generate and --validate act on later stages");
    if (o.model_given && o.generators.empty()) refuse("--model is the model of --generate");
    if (!o.excluded.is_null() && o.stage != "chunk") refuse("--exclude picks what the chunks leave out: it needs --stage chunk");
    if (o.remove && (o.stage_given || !o.loaders.empty() || !o.parsers.empty() || !o.generators.empty() ||
                     !o.validate.empty() || o.fetch_given || !o.keep.empty()))
        refuse("--delete loads nothing: --stage, --loader, --parser, --generate, --validate, --fetch and --keep have"
               " nothing to act on");
    if (!o.file_id.empty() && o.sources.size() > 1) refuse("--file-id names the chunks of one FILE; more were given");
    if (!o.parsers.empty() && o.stage == "load") refuse("--parser needs --stage parse or chunk");
    bool raw = false;
    std::string raw_name;
    if (!o.loaders.empty())
        for (const auto& name : zanth_tessel::text::split(o.loaders, ","))
            if (const auto* service = ingest::find_service_loader(zanth_tessel::text::strip(name)); service && service->raw) {
                raw = true;
                raw_name = zanth_tessel::text::strip(name);
            }
    if (raw && (o.stage != "load" || !o.generators.empty() || !o.index_url.empty() || !o.graph.empty()))
        refuse("--loader " + raw_name + " gives the service's answer, not elements: run it with --stage load");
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
            options.stage_given = true;
            if (!known_stage(options.stage))
                throw zanth_tessel::ValueError("unknown stage '" + options.stage + "'; " + kUsage);
        } else if (arg == "--loader-options") {
            options.loader_options = zanth_tessel::json::loads(value("--loader-options"));
            if (!options.loader_options.is_object())
                throw zanth_tessel::ValueError("--loader-options must be a JSON object");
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
        } else if (arg == "--prune") {
            options.prune = true;
        } else if (arg == "--jsonl") {
            options.jsonl = true;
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
            options.fetch_given = true;
            if (!ingest::find_fetcher(options.fetch))
                throw zanth_tessel::ValueError("unknown fetcher '" + options.fetch + "'; ingest --help lists them");
        } else if (arg == "--keep") {
            options.keep = value("--keep");
        } else if (arg == "--generate") {
            options.generators = value("--generate");
        } else if (arg == "--model") {
            options.model = value("--model");
            options.model_given = true;
        } else if (arg == "--exclude") {
            options.excluded = ingest::excluded_structures(value("--exclude"));
        } else if (arg == "--keep-navigation") {
            options.keep_navigation = true;
        } else if (arg == "--log-level") {
            options.log_level = value("--log-level");
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(help_text().c_str(), stdout);
            std::exit(0);
        } else if (arg.rfind("--", 0) == 0) {
            throw zanth_tessel::ValueError("unknown option '" + arg + "'; " + kUsage);
        } else {
            options.sources.push_back(arg);
        }
    }
    if (options.sources.empty()) throw zanth_tessel::ValueError(std::string("no FILE given; ") + kUsage);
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
    if (options.prune && (options.index_url.empty() || options.remove || !options.crawl.empty()))
        throw zanth_tessel::ValueError("--prune cleans up after an --index run of a folder: it needs --index, and goes"
                                       " with neither --delete nor --crawl");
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
    if (!options.parsers.empty())
        for (const auto& name : zanth_tessel::text::split(options.parsers, ","))
            ingest::parser_registry().entry(zanth_tessel::text::strip(name));  // unknown names fail here
    if (!options.loaders.empty())
        for (const auto& name : zanth_tessel::text::split(options.loaders, ","))
            loaders().entry(zanth_tessel::text::strip(name));
    check_combinations(options);
    return options;
}

// The file id of a URL: the address without its user info, its query shown by a digest.
std::string url_file_id(const std::string& url) {
    std::string id = zanth_tessel::net::redact_url(url);
    auto query = url.find('?');
    if (query != std::string::npos) {
        std::string rest = url.substr(query + 1);
        rest = rest.substr(0, rest.find('#'));
        id = id.substr(0, id.find('?'));
        if (!rest.empty()) id += "?sha256=" + zanth_tessel::digest::sha256_hex(rest).substr(0, 16);
    }
    return id;
}

// The file id of the chunks of a source: --file-id, else one unique per source (the absolute
// path, or the URL's).
std::string source_file_id(const Options& options, const ingest::Item& item) {
    if (!options.file_id.empty()) return options.file_id;
    if (item.url) return url_file_id(item.path);
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(item.path), error);
    return error ? std::filesystem::absolute(item.path).string() : absolute.string();
}

// How many of `parsed` are pictures, pages or media: they have no text of their own and make no
// chunk (warn_textless says so). A loader that found nothing at all is said at once.
std::size_t count_textless(const Records& parsed, const std::string& source, const Value& excluded) {
    if (parsed.empty()) {
        // Only a PDF can be a scan; of any other file the loader's warnings say what it left out.
        std::string extension = zanth_tessel::text::ascii_lower(std::filesystem::path(source).extension().string());
        if (extension == ".pdf")
            ingest::print_line("ingest: warning: nothing was found in " + source +
                               " (a scanned PDF has no text: --loader PyMuPDFLoader gives its pictures, an OCR service"
                               " loader its words)");
        else
            ingest::print_line("ingest: warning: nothing was found in " + source +
                               ": the loader read no text from it (a table or part it left out is named in a warning"
                               " above)");
        return 0;
    }
    // Counted only where they are left out (--exclude may keep them).
    std::set<std::string> textless_structures = {"image", "page", "video", "audio"};
    if (excluded.is_array())
        std::erase_if(textless_structures, [&](const std::string& name) {
            return std::find(excluded.begin(), excluded.end(), Value(name)) == excluded.end();
        });
    std::size_t textless = 0;
    for (const auto& element : parsed) textless += textless_structures.count(element.structure);
    return textless;
}

// The pictures, pages and media that made no chunk, with where to see them and how to give
// pictures text: per file for one file, once for a run of several (a folder of web pages has
// navigation pictures on nearly every page).
struct TextlessCount {
    std::size_t files = 0, elements = 0, of_elements = 0;
    std::string first;  // the file, when there is one
};

void warn_textless(const TextlessCount& count, std::size_t files) {
    if (count.files == 0) return;
    const std::string advice =
        " are pictures, pages or media without text of their own and make no chunk; --stage load shows them, and"
        " --stage parse --generate ImageCaptionDataGenerator (or MultiModelImageCaptionDataGenerator) gives pictures"
        " captions";
    if (files == 1) {
        ingest::print_line("ingest: warning: " + count.first + ": " + std::to_string(count.elements) + " of " +
                           std::to_string(count.of_elements) + " elements" + advice);
        return;
    }
    ingest::print_line("ingest: warning: in " + std::to_string(count.files) + " of " + std::to_string(files) +
                       " files, " + std::to_string(count.elements) + " of " + std::to_string(count.of_elements) +
                       " elements" + advice);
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

// Written as it is made: a big element list is never held a second time as one string.
void print_json(const Value& value) {
    zanth_tessel::json::dump(value, stdout);
    std::fputc('\n', stdout);
}

// What one source gave: its elements (or the paths it downloaded), or the error that stopped it.
struct FileResult {
    std::string label;    // the path or URL, as errors name it
    std::string file_id;  // what its chunks are stored under
    Value elements;
    std::size_t loaded = 0;  // elements the loaders gave
    std::size_t parsed = 0, textless = 0;  // elements that reached the chunker, and its textless ones
    std::string error;
};

// A file's result, or the Chroma write that will give it.
struct PendingResult {
    FileResult now;
    std::future<FileResult> later;
};

// `message` naming `label`, which it does already when it holds it.
std::string naming(const std::string& label, const std::string& message) {
    return message.find(label) != std::string::npos ? message : label + ": " + message;
}

// The stages for one source. Never throws: a failure is the result's error.
FileResult process(const Options& options, const ingest::Item& item, Workshop& shop) {
    FileResult result;
    result.label = item.url ? zanth_tessel::net::redact_url(item.path) : item.path;
    ingest::FileLogScope log_scope(result.label);  // the library's lines meanwhile name the file
    try {
        std::string path = item.path;
        std::string original;  // the source the elements name, when not the file
        std::unique_ptr<ingest::DownloadFolder> downloads;
        if (item.url) {
            downloads = std::make_unique<ingest::DownloadFolder>(options.keep);
            auto paths = ingest::download_source(item.path, options.fetch, downloads->path());
            if (options.stage == "download") {
                downloads->keep();
                result.elements = Value(paths);
                return result;
            }
            path = paths.front();
            original = zanth_tessel::net::redact_url(item.path);
        }
        zanth_tessel::fs::require_regular_file(path);
        if (!options.validate.empty()) ingest::validate_file(path, options.validate);

        namespace zl = zanth_tessel::loader;
        std::string extension = zanth_tessel::text::lower(zl::file_extension(zanth_tessel::fs::base_name(path)));
        Value json;  // a .json file on default routing, parsed once for every check and the loader
        if (options.loaders.empty() && extension == "json") json = ingest::read_json_file(path);
        ingest::HtmlLoad html = ingest::load_html(path, options.loaders, shop.html, json, original);
        if (item.record && !html.used) throw zanth_tessel::ValueError("not a page record");
        result.file_id = item.record && !html.record_source.empty() ? url_file_id(html.record_source)
                                                                    : source_file_id(options, item);
        Value elements;
        Records loaded;  // the loader's records, when it gave them as such
        bool as_records = false;
        if (html.used) {
            elements = std::move(html.elements);
        } else if (auto stored = json.is_null() ? std::nullopt
                                                : zanth_tessel::wenra_router::loader_router::json_elements(json)) {
            // What JSONElementsLoader gives, from the one parse and the one conversion.
            json = Value();
            if (options.stage == "load") {
                elements = zanth_tessel::model::Element::to_list_dict(std::move(*stored));
            } else {
                loaded = std::move(*stored);
                as_records = true;
            }
        } else {
            ingest::AliasFolder aliases;
            std::string load_path = path;
            // A Google Docs file needs no second look by the router; its loader reads the file itself.
            bool google = !json.is_null() && zanth_tessel::wenra_router::loader_router::is_google_docs_json(json);
            json = Value();
            loader::PipelineLoader pipeline = shop.pipeline(load_path, google ? "GoogleDocsJSONLoader" : options.loaders, aliases);
            if (load_path != path) log_scope.name_alias(load_path, path);
            Kwargs kwargs;
            for (auto it = options.loader_options.begin(); it != options.loader_options.end(); ++it)
                kwargs.set(it.key(), it.value());
            if (!original.empty()) kwargs.set("original_source", original);
            else if (load_path != path) kwargs.set("original_source", path);
            try {
                // One loader: its records straight away, never the dictionaries (a table's cells
                // stay one packed grid instead of a value each). At the load stage too, unless a
                // loader named on the command line may give a service's answer, not elements.
                if (pipeline.loaders().size() == 1 && (options.stage != "load" || options.loaders.empty())) {
                    loaded = pipeline.loaders().front()->load_elements(load_path, kwargs);
                    as_records = true;
                } else {
                    elements = pipeline.load(load_path, nullptr, kwargs);
                }
            } catch (const zanth_tessel::UnicodeDecodeError& e) {
                if (options.loader_options.contains("encoding")) throw;
                throw zanth_tessel::UnicodeDecodeError(std::string(e.what()) +
                                                       " (here: --loader-options '{\"encoding\": \"latin-1\"}')");
            }
        }
        if (options.stage != "load") {
            if (html.nested) elements = ingest::parse_nested(elements);
            Records records = as_records ? std::move(loaded) : take_records(std::move(elements));
            result.loaded = records.size();
            if (!html.nested || !options.parsers.empty())
                records = ingest::parse_elements(std::move(records), options.parsers, shop.parsers);
            if (options.stage == "chunk") {
                result.parsed = records.size();
                result.textless = count_textless(records, result.label, options.excluded);
                records = ingest::chunk_elements(std::move(records), result.file_id, shop.chunker, options.excluded);
            }
            elements = zanth_tessel::model::Element::to_list_dict(std::move(records));
        } else {
            if (as_records) elements = zanth_tessel::model::Element::to_list_dict(std::move(loaded));
            result.loaded = elements.is_array() ? elements.size() : 1;
        }
        if (!options.generators.empty())
            elements = ingest::run_generators(std::move(elements), options.generators, options.model, result.file_id);
        result.elements = std::move(elements);
    } catch (const std::bad_alloc&) {
        result.elements = Value();
        log_scope.failed();
        result.error = naming(result.label, "out of memory (the machine's memory or the process's limit ran out)");
    } catch (const std::exception& e) {
        log_scope.failed();
        std::string message = log_scope.renamed(e.what());
        for (auto& c : message)
            if (c == '\n' || c == '\r') c = ' ';
        result.error = naming(result.label, message);
    }
    return result;
}

// The stores of --index and --graph, opened once for the run.
struct Stores {
    explicit Stores(const Options& options) {
        if (!options.index_url.empty()) {
            chroma = std::make_unique<ingest::ChromaIndexer>(options.index_url);
            chroma->check_server();
            chroma->open_collection();
        }
        if (!options.graph.empty())
            graph = std::make_unique<ingest::GraphTarget>(options.graph, options.lm_url, options.graph_indexer);
    }
    std::unique_ptr<ingest::ChromaIndexer> chroma;
    std::unique_ptr<ingest::GraphTarget> graph;
};

int prune_folders(const Options& options, Stores& stores);

// Runs the sources, prints each one's output in order and the closing count; 1 when any failed.
int run_items(const Options& options, const std::vector<ingest::Item>& items, bool count_files,
              ingest::EndingSignals& ending) {
    // Loaders that need settings from the environment fail here, once, before any file.
    if (!options.loaders.empty())
        for (const auto& name : zanth_tessel::text::split(options.loaders, ","))
            loaders().make_loader(zanth_tessel::text::strip(name));
    Stores stores(options);
    const std::size_t threads = ingest::pool_size(items.size());
    std::vector<std::unique_ptr<Workshop>> shops;
    for (std::size_t i = 0; i < threads; ++i) {
        shops.push_back(std::make_unique<Workshop>());
        if (!options.keep_navigation) shops.back()->html.removed_components = ingest::documentation_navigation();
    }

    std::atomic<std::size_t> done{0}, failed{0}, stored{0};
    std::size_t elements = 0, chunks = 0;
    TextlessCount textless;
    // With a store, a file is done once it is stored, not once it is chunked.
    const bool storing = (stores.chroma || stores.graph) && options.stage == "chunk";
    // Set when the store of --index stopped answering: no file is started from then on, none
    // is printed from the first that was not stored, and the run ends with one line.
    std::atomic<bool> store_stopped{false};
    std::mutex stop_mutex;
    std::size_t first_unstored = items.size();
    std::size_t first_unprinted = items.size();  // not read back: stored or not, not printed
    std::string stopped_at;
    // Stores a chunked file (Chroma or the graph); false when the store stopped.
    auto store = [&](std::size_t i, FileResult& result, bool in_chroma) {
        if (!result.error.empty() || !storing) return true;
        try {
            // A file counts as stored once its new version is current (before its read-back).
            if (in_chroma && stores.chroma)
                result.elements = stores.chroma->index(result.elements, result.file_id, options.replace, [&] {
                    if (!stores.graph) ++stored;
                });
            if (!in_chroma && stores.graph) {
                stores.graph->index(result.elements, result.file_id, options.replace);
                ++stored;
            }
        } catch (const zanth_tessel::CancelledError&) {
            ending.wait_if_ending();  // the run was abandoned: the process is ending
            throw;
        } catch (const ingest::StoreStopped& e) {
            std::lock_guard lock(stop_mutex);
            store_stopped = true;
            stopped_at = e.what();
            if (!e.file_stored && i < first_unstored) first_unstored = i;
            first_unprinted = std::min(first_unprinted, i);
            return false;
        } catch (const std::exception& e) {
            result.error = naming(result.label, e.what());
            ++failed;
        }
        return true;
    };
    // Chroma takes one request at a time and each costs a fixed time, so the files of a run are
    // written many at once, beyond the chunking threads: the store joins their writes into shared
    // requests (a tenth of the requests of one file after another). The graph is stored in order
    // on this thread.
    ingest::StoreSlots chroma_slots;
    ingest::TaskPool store_threads(storing && stores.chroma ? std::min(items.size(), ingest::kChromaFilesInFlight) : 0,
                                   ingest::kStoreThreadStack);
    auto store_later = [&](std::size_t i, FileResult result) {
        const std::size_t chunks = result.elements.is_array() ? result.elements.size() : 1;
        chroma_slots.acquire(chunks);
        return store_threads.submit([&, i, chunks, result = std::move(result)]() mutable {
            struct Release {
                ingest::StoreSlots& slots;
                std::size_t chunks;
                ~Release() { slots.release(chunks); }
            } release{chroma_slots, chunks};
            store(i, result, true);
            return std::move(result);
        });
    };
    // Ctrl-C and the other ending signals take back the store's run under way, then say so.
    auto on_ending = ending.on_ending([&](std::chrono::steady_clock::time_point deadline) {
        if (!stores.chroma) return;
        const std::size_t writing = chroma_slots.files();
        ingest::print_line("ingest: warning: stopping: taking back the runs of " + ingest::count_of(writing, "file") +
                           " being written (a second signal ends at once)");
        std::size_t before = stored.load();
        auto abandoned = stores.chroma->abandon(deadline);
        // A file counts once its mark was answered complete; one left as it stood is not known.
        std::size_t now = std::max(stored.load(), before + abandoned.completed);
        std::string unknown;
        if (!abandoned.all_removed) {
            const std::size_t settled = (now - before) + abandoned.removed;
            if (writing > settled)
                unknown = ": up to " + ingest::count_of(writing - settled, "more file") +
                          " may be stored, as the writes left out land";
        }
        ingest::print_line("ingest: warning: interrupted: " + std::to_string(now) + " of " + std::to_string(items.size()) +
                           " files stored" + abandoned.closing + unknown);
    });
    ingest::Progress progress([&](long seconds) {
        std::string text = storing ? std::to_string(stored.load()) + " of " + std::to_string(items.size()) +
                                         " files stored, " + std::to_string(done.load()) + " chunked"
                                   : std::to_string(done.load()) + " of " + std::to_string(items.size()) + " files done";
        if (failed > 0) text += ", " + std::to_string(failed.load()) + " failed";
        return text + ", " + std::to_string(seconds) + " s";
    });
    ingest::ordered_map<PendingResult>(
        items.size(), threads,
        [&](std::size_t i, std::size_t worker) {
            PendingResult pending;
            if (store_stopped) return pending;
            pending.now = process(options, items[i], *shops[worker]);
            if (!pending.now.error.empty()) ++failed;
            if (++done == 1 && items.size() > 1) progress.show();
            if (stores.chroma && storing && pending.now.error.empty())
                pending.later = store_later(i, std::move(pending.now));
            return pending;
        },
        [&](std::size_t i, PendingResult pending) {
            FileResult result = pending.later.valid() ? pending.later.get() : std::move(pending.now);
            {
                std::lock_guard lock(stop_mutex);
                if (i >= first_unprinted) return;
            }
            if (store_stopped && result.label.empty()) return;  // never started
            if (!store(i, result, false)) return;
            if (!result.error.empty()) {
                ingest::print_line("ingest: error: " + result.error);
                return;
            }
            elements += result.loaded;
            if (options.stage == "chunk" && result.elements.is_array()) chunks += result.elements.size();
            if (result.textless > 0) {
                if (textless.files++ == 0) textless.first = result.label;
                textless.elements += result.textless;
                textless.of_elements += result.parsed;
            }
            if (!options.jsonl) return print_json(result.elements);
            if (!result.elements.is_array()) return print_json(result.elements);
            for (const auto& element : result.elements) print_json(element);
        });
    std::fflush(stdout);
    if (store_stopped) {
        // Files are written many at once: those after the first unconfirmed one may be stored,
        // and a write that went unanswered may have been applied all the same.
        const std::size_t rest = items.size() - std::min(items.size(), stored.load() + failed.load());
        std::string unstored;
        if (rest > 0 && first_unstored < items.size())
            unstored = "; " + ingest::count_of(rest, "file") + (rest == 1 ? " was" : " were") +
                       " not stored or not confirmed, the first " + items[first_unstored].path +
                       " (the store may hold those whose writes went unanswered)";
        ingest::print_line("ingest: error: the store at " + stopped_at + " stopped answering: " +
                           std::to_string(stored.load()) + " of " + std::to_string(items.size()) + " files stored" +
                           unstored);
        return 1;
    }
    warn_textless(textless, items.size());
    if (count_files || items.size() > 1)
        ingest::print_line("ingest: " + std::to_string(items.size()) + " file" + (items.size() == 1 ? "" : "s") + ": " +
                           std::to_string(elements) + " elements, " + std::to_string(chunks) + " chunks, " +
                           std::to_string(failed.load()) + " failed");
    int pruned = options.prune && stores.chroma ? prune_folders(options, stores) : 0;
    return failed > 0 || pruned != 0 ? 1 : 0;
}

struct Deleted {
    std::size_t chunks = 0;  // deleted
    std::size_t failed = 0;  // files
};

// Deletes the chunks of `file_ids` from the stores; an error line names the file by `label(i)`.
// Chroma takes many files at once, so that their reads and deletes share requests (one file
// after another cost about five times writing them); the graph deletes in order.
Deleted delete_file_ids(Stores& stores, const std::vector<std::string>& file_ids,
                        const std::function<std::string(std::size_t)>& label) {
    struct One {
        std::size_t chunks = 0;
        std::string error;
    };
    const std::size_t threads =
        stores.chroma ? std::min<std::size_t>(file_ids.size(), ingest::kChromaFilesInFlight) : 1;
    Deleted out;
    ingest::ordered_map<One>(
        file_ids.size(), std::max<std::size_t>(threads, 1),
        [&](std::size_t i, std::size_t) {
            One one;
            try {
                if (stores.chroma) one.chunks = stores.chroma->delete_file(file_ids[i]);
            } catch (const std::exception& e) {
                one.error = naming(label(i), e.what());
            }
            return one;
        },
        [&](std::size_t i, One one) {
            try {
                if (one.error.empty() && stores.graph) one.chunks += stores.graph->delete_file(file_ids[i]);
            } catch (const std::exception& e) {
                one.error = naming(label(i), e.what());
            }
            if (!one.error.empty()) {
                ingest::print_line("ingest: error: " + one.error);
                ++out.failed;
            }
            out.chunks += one.chunks;
        },
        ingest::kStoreThreadStack);
    return out;
}

// --prune: the file ids stored under each folder of the run whose files are gone, deleted; 1 when
// a delete failed.
int prune_folders(const Options& options, Stores& stores) {
    auto stored = stores.chroma->stored_file_ids();
    int status = 0;
    for (const auto& source : options.sources) {
        std::error_code error;
        if (ingest::is_url(source) || !std::filesystem::is_directory(source, error)) continue;
        // As file ids are made: the absolute path with its links resolved.
        std::string folder = source_file_id(Options{}, ingest::Item{source});
        std::string prefix = folder.back() == '/' ? folder : folder + "/";
        std::vector<std::string> gone;
        for (const auto& id : stored) {
            if (id.compare(0, prefix.size(), prefix) != 0) continue;
            std::error_code missing;
            if (!std::filesystem::exists(id, missing) && !missing) gone.push_back(id);
        }
        Deleted deleted = delete_file_ids(stores, gone, [&](std::size_t i) { return gone[i]; });
        ingest::print_line("ingest: info: pruned " + ingest::count_of(gone.size() - deleted.failed, "file id") +
                           " stored under " + folder + " whose files are gone (" +
                           ingest::count_of(deleted.chunks, "chunk") + " deleted" +
                           (deleted.failed ? ", " + std::to_string(deleted.failed) + " failed" : "") + ")");
        if (deleted.failed) status = 1;
    }
    return status;
}

// --delete: the chunks of each source's file id go from the store of --index or --graph; nothing
// is loaded, and a file that is gone is deleted by its path.
int delete_items(const Options& options, const std::vector<ingest::Item>& items, bool count_files) {
    Stores stores(options);
    std::vector<std::string> file_ids;
    for (const auto& item : items) file_ids.push_back(source_file_id(options, item));
    Deleted outcome = delete_file_ids(stores, file_ids, [&](std::size_t i) { return items[i].path; });
    const std::size_t failed = outcome.failed, deleted = outcome.chunks;
    // Nothing is loaded: one empty list for the run, not one per file.
    if (!options.jsonl) print_json(Value::array());
    std::fflush(stdout);
    if (count_files || items.size() > 1)
        ingest::print_line("ingest: " + ingest::count_of(items.size(), "file") + ": " +
                           ingest::count_of(deleted, "chunk") + " deleted, " + std::to_string(failed) + " failed");
    return failed > 0 ? 1 : 0;
}

// --crawl: the records the crawl writes (kept under --keep DIR, else in a temporary folder),
// their paths printed for --stage download, else each record staged (and stored) as a file
// whose id is its page's URL.
int crawl_main(const Options& options, ingest::EndingSignals& ending) {
    if (options.remove) {
        std::vector<ingest::Item> pages;
        for (const auto& url : options.sources) pages.push_back({url, true});
        return delete_items(options, pages, false);
    }
    std::string folder = options.keep;
    std::filesystem::path temporary;
    if (folder.empty()) {
        // Folders of earlier crawls that were killed before they could remove theirs go first.
        ingest::sweep_stale_crawl_folders();
        temporary = ingest::new_crawl_folder();
        folder = temporary.string();
    }
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } cleanup{options.stage == "download" && options.crawl != "sitemap-links" ? std::filesystem::path() : temporary};
    ingest::TemporaryFolders::Entry listed(temporary);  // a signal removes it in any case
    auto [paths, failed_pages] =
        ingest::crawl_pages(options.sources, options.crawl, options.crawl_options, options.probe_url, folder);
    // A page that failed is a failed part of the run, as a failed file is: the rest goes on and
    // the exit status is 1.
    const int crawl_status = failed_pages > 0 ? 1 : 0;
    if (options.crawl == "sitemap-links") {
        // The URLs themselves: a list in a temporary folder is gone when this ends.
        if (!options.keep.empty())
            for (const auto& path : paths) std::fprintf(stderr, "sitemap-link list written to %s\n", path.c_str());
        print_json(Value(ingest::listed_urls(paths)));
        return crawl_status;
    }
    if (options.stage == "download") {
        print_json(Value(paths));
        return crawl_status;
    }
    std::vector<ingest::Item> records;
    for (auto& path : paths) records.push_back({std::move(path), false, true});
    return std::max(run_items(options, records, true, ending), crawl_status);
}

int run_main(const Options& options, ingest::EndingSignals& ending_signals) {
    if (!options.crawl.empty()) return crawl_main(options, ending_signals);
    ingest::Sources sources = ingest::expand_sources(options.sources, options.keep);
    if (!options.file_id.empty() && (sources.folders || sources.items.size() != 1)) {
        std::fprintf(stderr, "ingest: --file-id names the chunks of one FILE, not of a folder's files\n");
        return 2;
    }
    if (sources.items.empty()) {
        std::fprintf(stderr, "ingest: error: no file found in %s\n", options.sources.front().c_str());
        return 1;
    }
    if (options.remove) return delete_items(options, sources.items, sources.folders);
    return run_items(options, sources.items, sources.folders, ending_signals);
}

}  // namespace

int main(int argc, char** argv) {
    ingest::EndingSignals ending_signals;  // before any thread starts
    ingest::limit_malloc_arenas();
    Options options;
    try {
        options = parse_arguments(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ingest: %s\n", e.what());
        return 2;
    }
    ingest::ConsoleLogInstall console_log;
    // Once a signal came, its clean-up ends the process by that signal: a failure it caused here
    // (a killed browser, a removed folder) is no error of the run, and returning would race it.
    int status = ingest::guarded(options.sources.front(), [&]() -> int {
        try {
            return run_main(options, ending_signals);
        } catch (...) {
            ending_signals.wait_if_ending();
            throw;
        }
    });
    ending_signals.wait_if_ending();
    return status;
}
