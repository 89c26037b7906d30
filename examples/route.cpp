// route: what the three routers say about each SOURCE, one JSON line per source:
//
//   route SOURCE... [--input-type T] [--ca-certs PATH]
//
// {"source": ..., "downloader_type": ..., "loader_type": ..., "parser_type": ...}. The parser
// router reads SOURCE as a JSON file of elements, so it is asked only about sources the loader
// router calls element lists; for anything else the answer is "uncategorized" (asking would only
// log a warning per source that it is not one).
// --input-type and --ca-certs go to the downloader router. Logs go to standard error; a bad
// command line exits with 2, a failure with 1.
#include <cstdio>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/json.hpp"
#include "zanth_tessel/wenra_router.hpp"

namespace {

constexpr const char* kUsage = "usage: route SOURCE... [--input-type T] [--ca-certs PATH]";

struct Options {
    std::vector<std::string> sources;
    zanth_tessel::Kwargs downloader_options;
};

Options parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* flag) -> std::string {
            if (i + 1 >= argc) throw zanth_tessel::ValueError(std::string(flag) + " needs a value; " + kUsage);
            return argv[++i];
        };
        if (arg == "--input-type") {
            options.downloader_options.set("input_type", value("--input-type"));
        } else if (arg == "--ca-certs") {
            options.downloader_options.set("ca_certs_path", value("--ca-certs"));
        } else if (arg == "-h" || arg == "--help") {
            std::printf("%s\n", kUsage);
            std::exit(0);
        } else if (arg.rfind("--", 0) == 0) {
            throw zanth_tessel::ValueError("unknown option '" + arg + "'; " + kUsage);
        } else {
            options.sources.push_back(arg);
        }
    }
    if (options.sources.empty()) throw zanth_tessel::ValueError(std::string("no SOURCE given; ") + kUsage);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_arguments(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "route: %s\n", e.what());
        return 2;
    }
    try {
        zanth_tessel::wenra_router::DownloaderRouter downloader_router;
        zanth_tessel::wenra_router::LoaderRouter loader_router;
        zanth_tessel::wenra_router::ParserRouter parser_router;
        for (const auto& source : options.sources) {
            zanth_tessel::Value line = {{"source", source}};
            line.update(downloader_router.route({source}, options.downloader_options));
            line.update(loader_router.route({source}));
            if (line["loader_type"] == "json_elements_loader") line.update(parser_router.route({source}));
            else line["parser_type"] = "uncategorized";
            std::string out = zanth_tessel::json::dumps(line);
            std::printf("%s\n", out.c_str());
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "route: error: %s\n", e.what());
        return 1;
    }
}
