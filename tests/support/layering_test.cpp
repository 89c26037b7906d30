#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The layer order of src/ and its exceptions are read from docs/conventions.md ("Layers"), their
// only copy: a file includes its own unit and the units of lower levels, and past that only what
// an exception names.
namespace zanth_tessel::layering_test {
namespace {

struct LayerException {
    std::string from;
    std::string to;
};

struct LayerOrder {
    // Lowest level first; an entry is a folder prefix ("formats/pdf/") or a folder of units
    // ("zanth_tessel/*/", each folder below it a unit of its own).
    std::vector<std::vector<std::string>> levels;
    std::vector<LayerException> exceptions;
};

struct LayerUnit {
    std::size_t level;  // 1 for the lowest
    std::string name;   // "formats/pdf/"
};

bool layering_starts(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The lines of the fenced block opened by "```<tag>", without blank and "#" comment lines, each
// with its line number in the document. std::runtime_error when the document has no such block.
std::vector<std::pair<int, std::string>> fenced_block(const std::string& doc, std::string_view tag) {
    std::istringstream in(doc);
    std::string line;
    std::vector<std::pair<int, std::string>> lines;
    bool inside = false, found = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!inside) {
            inside = found = line == "```" + std::string(tag);
            continue;
        }
        if (line == "```") return lines;
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] == '#') continue;
        lines.emplace_back(number, line.substr(start));
    }
    throw std::runtime_error(found ? "the ```" + std::string(tag) + " block is not closed"
                                   : "no ```" + std::string(tag) + " block");
}

std::vector<std::string> layering_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The order of the "```layers" block (one level a line, lowest first) and the exceptions of the
// "```layer-exceptions" block ("FROM -> TO" a line). std::runtime_error, naming the line, for a
// malformed one.
LayerOrder parse_layer_order(const std::string& doc) {
    LayerOrder order;
    for (const auto& [number, line] : fenced_block(doc, "layers")) {
        std::vector<std::string> level = layering_words(line);
        for (const std::string& entry : level)
            if (!entry.ends_with('/') || entry.front() == '/' ||
                (entry.find('*') != std::string::npos && !entry.ends_with("/*/")))
                throw std::runtime_error("line " + std::to_string(number) + ": '" + entry +
                                         "' is not a folder (\"formats/pdf/\") or a folder of units (\"zanth_tessel/*/\")");
        order.levels.push_back(std::move(level));
    }
    for (const auto& [number, line] : fenced_block(doc, "layer-exceptions")) {
        const std::vector<std::string> words = layering_words(line);
        if (words.size() != 3 || words[1] != "->" || !words[0].ends_with('/') || !words[2].ends_with('/'))
            throw std::runtime_error("line " + std::to_string(number) + ": not \"FROM/ -> TO/\": " + line);
        order.exceptions.push_back({words[0], words[2]});
    }
    return order;
}

std::string read_layering_doc() {
    std::ifstream in(std::filesystem::path(ZT_SOURCE_DIR) / "docs" / "conventions.md");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const LayerOrder& documented_order() {
    static const LayerOrder order = parse_layer_order(read_layering_doc());
    return order;
}

// The unit of a path below src/: the entry it lies in, the longest where several hold it. The
// header beside a folder belongs to it (zanth_tessel/loader.hpp to zanth_tessel/loader/).
std::optional<LayerUnit> unit_of(const LayerOrder& order, std::string_view path) {
    std::optional<LayerUnit> best;
    std::size_t best_length = 0;
    for (std::size_t level = 0; level < order.levels.size(); ++level) {
        for (const std::string& entry : order.levels[level]) {
            std::string name;
            if (entry.ends_with("/*/")) {
                const std::string_view folder = std::string_view(entry).substr(0, entry.size() - 2);
                if (!layering_starts(path, folder) || path.size() == folder.size()) continue;
                std::string_view rest = path.substr(folder.size());
                const std::size_t slash = rest.find('/');
                if (slash != std::string_view::npos) rest = rest.substr(0, slash);
                else if (rest.ends_with(".hpp")) rest.remove_suffix(4);
                name = std::string(folder) + std::string(rest) + "/";
            } else {
                const std::string_view folder(entry.data(), entry.size() - 1);
                if (!layering_starts(path, entry) && path != std::string(folder) + ".hpp") continue;
                name = entry;
            }
            // An entry of its own beats the folder of units it lies in.
            const std::size_t length = entry.ends_with("/*/") ? entry.size() - 2 : entry.size();
            if (length > best_length) best = LayerUnit{level + 1, name}, best_length = length;
        }
    }
    return best;
}

// Why `from` may not include `to`, or nullopt when it may.
std::optional<std::string> violation(const LayerOrder& order, std::string_view from, std::string_view to) {
    const std::optional<LayerUnit> source = unit_of(order, from);
    const std::optional<LayerUnit> target = unit_of(order, to);
    if (!source) return "src/" + std::string(from) + " lies outside the layer order";
    if (!target) return "an include outside the layer order";
    if (source->name == target->name || target->level < source->level) return std::nullopt;
    for (const LayerException& allowed : order.exceptions)
        if (layering_starts(from, allowed.from) && layering_starts(to, allowed.to)) return std::nullopt;
    return source->name + " (level " + std::to_string(source->level) + ") may not include " + target->name +
           " (level " + std::to_string(target->level) + "): docs/conventions.md, Layers";
}

TEST(Layering, OrderOfTheLayers) {
    const LayerOrder& order = documented_order();
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"formats/html/a.cpp", "support/text.hpp", true},
        {"support/text.cpp", "formats/html/a.hpp", false},
        {"net/crawl/response.cpp", "formats/text/text_decoding.hpp", true},
        {"formats/frame/a.cpp", "net/url.hpp", false},
        // The readers of documents build on the picture reader and MuPDF's engine, never on
        // each other, and the picture reader never on them.
        {"formats/pdf/plain_png.hpp", "formats/image/raster.hpp", true},
        {"formats/image/mupdf_decoder.cpp", "formats/mupdf/context.hpp", true},
        {"formats/image/vips/vips_image.cpp", "formats/image/raster.hpp", true},
        {"formats/image/mupdf_decoder.cpp", "formats/pdf/context.hpp", false},
        {"formats/mupdf/context.cpp", "formats/image/raster.hpp", false},
        {"formats/html/a.cpp", "formats/pdf/document.hpp", false},
        {"formats/pdf/a.cpp", "formats/ooxml/package.hpp", false},
        {"formats/media/a.cpp", "formats/frame/frame.hpp", false},
        {"formats/unlisted/a.cpp", "support/text.hpp", false},
        {"formats/html/a.cpp", "formats/unlisted/a.hpp", false},
        {"platform/zanth_datastore/a.hpp", "platform/zanth_inference/b.hpp", true},
        {"platform/zanth_inference/a.hpp", "platform/zanth_datastore/b.hpp", false},
        {"platform/zanth_datastore/a.hpp", "platform/kvconnectors/b.hpp", false},
        {"platform/zanth_core/a.hpp", "zanth_tessel/model/element.hpp", false},
        {"zanth_tessel/utils/a.cpp", "zanth_tessel/model/element.hpp", true},
        {"zanth_tessel/utils.hpp", "zanth_tessel/model.hpp", true},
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
    for (const Case& c : cases) EXPECT_EQ(!violation(order, c.from, c.to), c.allowed) << c.from << " -> " << c.to;

    // A reason names both units, their levels and where the rule is written.
    EXPECT_EQ(violation(order, "formats/image/a.cpp", "formats/pdf/context.hpp").value_or(""),
              "formats/image/ (level 3) may not include formats/pdf/ (level 4): docs/conventions.md, Layers");
}

// A malformed block fails on reading, naming its line, rather than allowing or forbidding at random.
TEST(Layering, MalformedOrderIsRefused) {
    const std::string ok_order = "```layers\nsupport/\nformats/*/\n```\n";
    const std::string ok_exceptions = "```layer-exceptions\n# why\nformats/a/ -> formats/b/\n```\n";
    EXPECT_NO_THROW(parse_layer_order("# Layers\n" + ok_order + ok_exceptions));
    struct Case {
        std::string doc;
        const char* message;
    } cases[] = {
        {ok_exceptions, "no ```layers block"},
        {ok_order, "no ```layer-exceptions block"},
        {"```layers\nsupport/\n", "the ```layers block is not closed"},
        {"```layers\nsupport\n```\n" + ok_exceptions, "line 2: 'support' is not a folder"},
        {"```layers\nformats/*.hpp/\n```\n" + ok_exceptions, "line 2: 'formats/*.hpp/' is not a folder"},
        {ok_order + "```layer-exceptions\nformats/a/ formats/b/\n```\n", "line 6: not \"FROM/ -> TO/\""},
    };
    for (const Case& c : cases) {
        try {
            parse_layer_order(c.doc);
            ADD_FAILURE() << "accepted: " << c.doc;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Every quoted include of src/ keeps the order; a failure names the file, the line and the rule.
// Every folder the order and its exceptions name exists, so that a rule cannot outlive its code.
TEST(Layering, SourcesKeepTheOrder) {
    namespace fs = std::filesystem;
    const LayerOrder& order = documented_order();
    const fs::path src = fs::path(ZT_SOURCE_DIR) / "src";
    for (const std::vector<std::string>& level : order.levels)
        for (const std::string& entry : level) {
            const std::string folder = entry.ends_with("/*/") ? entry.substr(0, entry.size() - 2) : entry;
            EXPECT_TRUE(fs::is_directory(src / folder)) << "docs/conventions.md names src/" << entry;
        }
    for (const LayerException& allowed : order.exceptions)
        EXPECT_TRUE(fs::is_directory(src / allowed.from) && fs::is_directory(src / allowed.to))
            << "docs/conventions.md names src/" << allowed.from << " -> src/" << allowed.to;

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
            if (const std::optional<std::string> why = violation(order, from, match[1].str()))
                ADD_FAILURE() << "src/" << from << ":" << number << ": #include \"" << match[1].str() << "\": " << *why;
        }
    }
    EXPECT_GT(files, 0u) << src;
}

// The Python module (python/) is a layer above the whole library: its files include the library's
// headers (by their paths below src/) and its own (by their paths below python/). No file of src/
// can include one of python/: SourcesKeepTheOrder refuses an include that names no unit of src/.
TEST(Layering, PythonModuleSitsAboveTheLibrary) {
    namespace fs = std::filesystem;
    const fs::path source = fs::path(ZT_SOURCE_DIR);
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source / "python")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            const std::string target = match[1].str();
            EXPECT_TRUE(fs::is_regular_file(source / "python" / target) || fs::is_regular_file(source / "src" / target))
                << entry.path().lexically_relative(source).generic_string() << ":" << number << ": #include \""
                << target << "\" is neither below python/ nor below src/";
        }
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace zanth_tessel::layering_test
