// five_lines: a file to chunks through the library's registries, the program of docs/library.md.
//
//   five_lines FILE
//
// Prints the chunks as one JSON array; an error is one line on standard error and exit status 1.
#include <cstdio>
#include <exception>
#include <string>

#include "support/json.hpp"
#include "zanth_tessel/chunker/structured_element.hpp"
#include "zanth_tessel/registry.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: five_lines FILE\n");
        return 2;
    }
    try {
        const std::string path = argv[1];
        // library.md begin
        zanth_tessel::registry::LoaderRegistry loaders;
        zanth_tessel::registry::ParserRegistry parsers;
        auto elements = loaders.loader_for(path)->load_elements(path);
        if (auto parser = parsers.parser_for(elements)) elements = parser->parse_elements(std::move(elements));
        auto chunks = zanth_tessel::chunker::StructuredElementChunker().chunk_elements(std::move(elements));
        // library.md end
        std::string out = zanth_tessel::json::dumps(zanth_tessel::model::Element::to_list_dict(std::move(chunks)));
        std::printf("%s\n", out.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "five_lines: error: %s\n", e.what());
        return 1;
    }
}
