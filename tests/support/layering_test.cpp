#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// The layer order of src/ (docs/conventions.md, "Layers"): a file includes its own unit and the
// units below it, and across stages only what the exceptions below name.
namespace zanth_tessel::layering_test {
namespace {

struct Layer {
    int rank;
    std::string unit;
};

// Where a path below src/ stands; nullopt for a path outside the known layers.
std::optional<Layer> layer_of(std::string_view path) {
    auto starts = [&](std::string_view prefix) { return path.substr(0, prefix.size()) == prefix; };
    if (starts("support/")) return Layer{0, "support"};
    if (starts("formats/")) return Layer{1, "formats"};
    if (starts("net/")) return Layer{2, "net"};
    if (starts("platform/")) {
        const std::string_view rest = path.substr(9);
        const std::string package(rest.substr(0, rest.find('/')));
        // The core package under every other, inference under those that invoke models.
        const int rank = package == "zanth_core" ? 3 : package == "zanth_inference" ? 4 : 5;
        return Layer{rank, "platform/" + package};
    }
    if (starts("zanth_tessel/")) {
        std::string_view rest = path.substr(13);
        // A package root header (zanth_tessel/loader.hpp) belongs to its package.
        std::string package(rest.substr(0, rest.find('/')));
        if (package.size() > 4 && package.ends_with(".hpp")) package.resize(package.size() - 4);
        const int rank = package == "model" ? 6 : package == "utils" ? 7 : 8;
        return Layer{rank, "zanth_tessel/" + package};
    }
    return std::nullopt;
}

// The includes between stages the system itself needs, by path prefix: keep in step with
// docs/conventions.md.
struct Exception {
    std::string_view from;
    std::string_view to;
};
constexpr Exception kExceptions[] = {
    // The loader router asks the text loader, the image loader and the video-file check whether a
    // source is theirs, and knows the element-list JSON file by the JSON loader's extension.
    {"zanth_tessel/wenra_router/", "zanth_tessel/loader/txt/"},
    {"zanth_tessel/wenra_router/", "zanth_tessel/loader/image/"},
    {"zanth_tessel/wenra_router/", "zanth_tessel/loader/video/"},
    {"zanth_tessel/wenra_router/", "zanth_tessel/loader/json/"},
    // The registries are the composition root: they name every loader and parser, and the routers.
    {"zanth_tessel/registry/", "zanth_tessel/loader/"},
    {"zanth_tessel/registry/", "zanth_tessel/parser/"},
    {"zanth_tessel/registry/", "zanth_tessel/wenra_router/"},
};

// Why `from` may not include `to`, or nullopt when it may.
std::optional<std::string> violation(std::string_view from, std::string_view to) {
    const std::optional<Layer> source = layer_of(from);
    const std::optional<Layer> target = layer_of(to);
    if (!target) return "an include outside the layers of src/";
    if (!source || source->unit == target->unit || target->rank < source->rank) return std::nullopt;
    for (const Exception& allowed : kExceptions)
        if (from.substr(0, allowed.from.size()) == allowed.from && to.substr(0, allowed.to.size()) == allowed.to)
            return std::nullopt;
    return source->unit + " may not include " + target->unit;
}

TEST(Layering, OrderOfTheLayers) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"formats/html/a.cpp", "support/text.hpp", true},
        {"support/text.cpp", "formats/html/a.hpp", false},
        {"net/crawl/response.cpp", "formats/text/text_decoding.hpp", true},
        {"formats/frame/a.cpp", "net/url.hpp", false},
        {"platform/zanth_datastore/a.hpp", "platform/zanth_inference/b.hpp", true},
        {"platform/zanth_inference/a.hpp", "platform/zanth_datastore/b.hpp", false},
        {"platform/zanth_core/a.hpp", "zanth_tessel/model/element.hpp", false},
        {"zanth_tessel/utils/a.cpp", "zanth_tessel/model/element.hpp", true},
        {"zanth_tessel/model/a.cpp", "zanth_tessel/utils/file_utils.hpp", false},
        {"zanth_tessel/parser/a.cpp", "zanth_tessel/utils/html_constants.hpp", true},
        {"zanth_tessel/loader/pdf.hpp", "zanth_tessel/loader/pdf/pdf_loader.hpp", true},
        {"zanth_tessel/loader.hpp", "zanth_tessel/loader/pdf.hpp", true},
        {"zanth_tessel/parser/a.cpp", "zanth_tessel/loader/html/utils/table_utils.hpp", false},
        {"zanth_tessel/validator/a.cpp", "zanth_tessel/loader.hpp", false},
        {"zanth_tessel/wenra_router/loader_router.hpp", "zanth_tessel/loader/txt/txt_loader.hpp", true},
        {"zanth_tessel/wenra_router/loader_router.cpp", "zanth_tessel/loader/pdf/pdf_loader.hpp", false},
        {"zanth_tessel/registry/parser_registry.cpp", "zanth_tessel/parser/html.hpp", true},
        {"zanth_tessel/registry/parser_registry.cpp", "zanth_tessel/chunker/base_chunker.hpp", false},
        {"zanth_tessel/loader/a.cpp", "common/temp_dir.hpp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(!violation(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

// Every quoted include of src/ keeps the order; a failure names the file, the line and the rule.
TEST(Layering, SourcesKeepTheOrder) {
    namespace fs = std::filesystem;
    const fs::path src = fs::path(ZT_SOURCE_DIR) / "src";
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        ++files;
        const std::string from = entry.path().lexically_relative(src).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            if (const std::optional<std::string> why = violation(from, match[1].str()))
                ADD_FAILURE() << "src/" << from << ":" << number << ": #include \"" << match[1].str() << "\": " << *why;
        }
    }
    EXPECT_GT(files, 0u) << src;
}

}  // namespace
}  // namespace zanth_tessel::layering_test
