// Prints the flat loader's elements for each HTML file named, one JSON line per file with the
// load time blanked, so that two builds' outputs can be compared byte for byte after a change
// meant only to make the loader faster (scripts/bench-html times it).
// Usage: bench_html_flat_dump FILE...
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"

namespace {

void blank_load_time(zanth_tessel::Value& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "loaded_datetime") it.value() = "";
            else blank_load_time(it.value());
        }
    } else if (value.is_array()) {
        for (auto& item : value) blank_load_time(item);
    }
}

}  // namespace

int main(int argc, char** argv) {
    zanth_tessel::loader::HTMLFlatLoader loader;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        try {
            zanth_tessel::Value elements = loader.load(text.str());
            blank_load_time(elements);
            std::cout << argv[i] << '\t' << elements.dump() << '\n';
        } catch (const std::exception& e) {
            std::cout << argv[i] << "\terror: " << e.what() << '\n';
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
