#include "zanth_tessel/registry/loader_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/scoped_env.hpp"
#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/txt/txt_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

namespace zanth_tessel::registry::loader_registry_test {

using model::LoaderType;

// The transcribing loaders read their key when made; nothing here reaches the service.
const char* const kKeyVariable = "OPENAI_API_KEY";

TEST(LoaderRegistry, EveryNameMakesTheLoaderOfThatName) {
    zt_test::ScopedEnv key(kKeyVariable, "test-key");
    LoaderRegistry loaders;
    ASSERT_FALSE(loaders.names().empty());
    for (const auto& name : loaders.names()) {
        SCOPED_TRACE(name);
        auto loader = loaders.make_loader(name);
        ASSERT_NE(loader, nullptr);
        EXPECT_EQ(loader->class_name(), name);
        EXPECT_NE(loader, loaders.make_loader(name)) << "each call makes a loader of its own";
    }
}

TEST(LoaderRegistry, DefaultOfEveryLoaderType) {
    zt_test::ScopedEnv key(kKeyVariable, "test-key");
    LoaderRegistry loaders;
    const std::vector<std::pair<LoaderType, std::string>> defaults = {
        {LoaderType::AUDIO_LOADER, "AudioLoader"},
        {LoaderType::CSV_LOADER, "PandasLoader"},
        {LoaderType::DOCX_LOADER, "PythonDOCXLoader"},
        {LoaderType::GOOGLE_DOCS_LOADER, "GoogleDocsJSONLoader"},
        {LoaderType::IMAGE_LOADER, "ImageLoader"},
        {LoaderType::JSON_ELEMENTS_LOADER, "JSONElementsLoader"},
        {LoaderType::PDF_LOADER, "PDFMinerLoader"},
        {LoaderType::PPTX_LOADER, "PythonPPTXLoader"},
        {LoaderType::TXT_LOADER, "TXTLoader"},
        {LoaderType::VIDEO_LOADER, "VideoTranscriptLoader"},
        {LoaderType::XLSX_LOADER, "OpenpyxlLoader"},
    };
    for (const auto& [type, name] : defaults) {
        SCOPED_TRACE(name);
        EXPECT_EQ(loaders.default_loader(type), name);
        EXPECT_EQ(loaders.loader_types(name), std::vector<LoaderType>{type});
        EXPECT_EQ(loaders.make_loader(loaders.default_loader(type))->class_name(), name);
    }
    // Every other member has no default: an HTML loader takes the page's text, not its path.
    for (auto type : {LoaderType::HTML_LOADER, LoaderType::UNCATEGORIZED, LoaderType::KEY}) {
        SCOPED_TRACE(std::string(model::to_string(type)));
        EXPECT_THROW(loaders.default_loader(type), ValueError);
    }
    EXPECT_EQ(defaults.size() + 3, model::loader_type::MEMBERS.size());
    EXPECT_TRUE(loaders.loader_types("PyMuPDFLoader").empty());
}

TEST(LoaderRegistry, UnknownNamesSuggestTheClosestOrListThemAll) {
    LoaderRegistry loaders;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PDFMinerLoder", "unknown loader 'PDFMinerLoder'; did you mean PDFMinerLoader?"},
        {"txtloader", "unknown loader 'txtloader'; did you mean TXTLoader?"},
        {"Nothing", "unknown loader 'Nothing'; the loaders are PandasLoader, JSONElementsLoader, "},
        {"", "unknown loader ''; the loaders are PandasLoader"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(loaders.contains(name));
        try {
            loaders.make_loader(name);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
    try {
        loaders.entry("Nothing");
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find(", HTMLNestedLoader"), std::string::npos) << e.what();
    }
}

TEST(LoaderRegistry, AHostsLoaderJoinsTheNames) {
    LoaderRegistry loaders;
    std::size_t library = loaders.names().size();
    int made = 0;
    loaders.add("HostTextLoader", [&made] {
        ++made;
        return std::make_shared<loader::TXTLoader>();
    }, {"note"});
    EXPECT_EQ(made, 0) << "made only when asked for";
    ASSERT_EQ(loaders.names().size(), library + 1);
    EXPECT_EQ(loaders.names().back(), "HostTextLoader");
    EXPECT_EQ(loaders.make_loader("HostTextLoader")->class_name(), "TXTLoader");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(loaders.extension_owner("note"), "HostTextLoader");
    EXPECT_THROW(loaders.add("HostTextLoader", [] { return std::make_shared<loader::TXTLoader>(); }), ValueError);
    EXPECT_THROW(loaders.add("PDFMinerLoader", [] { return std::make_shared<loader::TXTLoader>(); }), ValueError);
    try {
        loaders.make_loader("HostTextLodaer");
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("did you mean HostTextLoader?"), std::string::npos) << e.what();
    }
}

TEST(LoaderRegistry, ExtensionOwners) {
    LoaderRegistry loaders;
    const std::vector<std::pair<std::string, std::string>> owners = {
        {"pdf", "PDFMinerLoader"}, {"tsv", "PandasLoader"}, {"md", "TXTLoader"},      {"jpeg", "ImageLoader"},
        {"opus", "AudioLoader"},   {"mkv", "VideoTranscriptLoader"}, {"htm", "HTMLFlatLoader"}, {"PDF", ""},
        {"exe", ""},               {"", ""},
    };
    for (const auto& [extension, owner] : owners) EXPECT_EQ(loaders.extension_owner(extension), owner) << extension;
}

TEST(LoaderRegistry, LoaderForARoutedFile) {
    zt_test::TempDir dir;
    LoaderRegistry loaders;
    std::string notes = dir.write("notes.txt", "Some notes.\n");
    EXPECT_EQ(loaders.loader_for(notes)->class_name(), "TXTLoader");
    std::string table = dir.write("cities.csv", "city,people\nOslo,700000\n");
    EXPECT_EQ(loaders.loader_for(table)->class_name(), "PandasLoader");
    std::string blob = dir.write("blob.bin", std::string("\x00\x01\x02\xff\xfe", 5));
    EXPECT_THROW(loaders.loader_for(blob), ValueError);
    EXPECT_THROW(loaders.loader_for(dir.file("absent.txt")), ValueError);
}

// The router reads and converts an element list to route it; its loader takes those records
// rather than reading the file again. A file rewritten in place with the same size and time
// shows which copy was used.
TEST(LoaderRegistry, AnElementListIsReadOnceOnItsWayThroughTheRouter) {
    zt_test::TempDir dir;
    auto stored = [](const char* text) {
        return std::string("[{\"text\": \"") + text +
               "\", \"structure\": \"paragraph\", \"metadata\": {\"source\": \"a.pdf\", \"source_type\": \"pdf\", "
               "\"loaded_datetime\": \"2024-03-05 09:07:02\"}}]";
    };
    std::string path = dir.write("elements.json", stored("routed"));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    LoaderRegistry loaders;
    auto loader = loaders.loader_for(path);
    EXPECT_EQ(loader->class_name(), "JSONElementsLoader");
    {
        std::FILE* file = std::fopen(path.c_str(), "r+");
        ASSERT_NE(file, nullptr);
        std::string same_size = stored("reread");
        std::fwrite(same_size.data(), 1, same_size.size(), file);
        std::fclose(file);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    EXPECT_EQ(loader->load_elements(path).at(0).text, "routed");
    // Once only: a second load reads the file.
    EXPECT_EQ(loader->load_elements(path).at(0).text, "reread");
}

}  // namespace zanth_tessel::registry::loader_registry_test
