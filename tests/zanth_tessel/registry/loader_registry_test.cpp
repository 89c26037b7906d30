/*
 * Checks the registry that maps names, loader types and file extensions to loaders. Tests create
 * loaders by name, add loaders and pipelines of their own, and follow files through routing to the
 * elements they yield. Routing is tried with real files in temporary directories, since the
 * outcome depends on content as well as on the extension. Refusals are compared by message where
 * the wording helps the user, such as a suggested name or a reason.
 */
#include "zanth_tessel/registry/loader_registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.hpp"
#include "support/fs.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/html/html_file_loader.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"
#include "zanth_tessel/loader/txt/txt_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

namespace zanth_tessel::registry::loader_registry_test {

using model::LoaderType;

// The transcribing loaders read their key when made; nothing here reaches the service.
const char* const kKeyVariable = "OPENAI_API_KEY";

TEST(LoaderRegistry, EveryNameMakesTheLoaderOfThatName) {
    // Has to live as long as the loop, because making some of the loaders reads the variable.
    zanth_tessel::EnvironmentScope key({{kKeyVariable, "test-key"}});
    LoaderRegistry loaders;
    ASSERT_FALSE(loaders.names().empty());
    for (const auto& name : loaders.names()) {
        SCOPED_TRACE(name);
        auto loader = loaders.make_loader(name);
        ASSERT_NE(loader, nullptr);
        // The first loader is still alive here, so the second one can't be given its address and
        // the comparison is meaningful.
        EXPECT_NE(loader, loaders.make_loader(name)) << "each call makes a loader of its own";
        const auto& members = loaders.entry(name).members;
        // No members means a plain loader: it reports its registered name as its class, and its
        // list of loaders is just itself.
        if (members.empty()) {
            EXPECT_EQ(loader->class_name(), name);
            EXPECT_EQ(loaders.loaders_of(name), std::vector<std::string>{name});
            continue;
        }
        // A pipeline: its members in order, each made anew.
        auto* pipeline = dynamic_cast<loader::PipelineLoader*>(loader.get());
        // Asserted, not just expected, since the next line dereferences the pointer.
        ASSERT_NE(pipeline, nullptr);
        ASSERT_EQ(pipeline->loaders().size(), members.size());
        // The size check above keeps this index within both lists.
        for (std::size_t i = 0; i < members.size(); ++i) EXPECT_EQ(pipeline->loaders()[i]->class_name(), members[i]);
        EXPECT_EQ(loaders.loaders_of(name), members);
    }
    // Spelled out once by name, because the loop compares the registry only with its own entries
    // and would not notice a changed member list.
    EXPECT_EQ(loaders.loaders_of("PDFTextAndTablesPipeline"),
              (std::vector<std::string>{"PDFMinerLoader", "PDFPlumberLoader"}));
}

TEST(LoaderRegistry, PipelinesOfRegisteredLoaders) {
    LoaderRegistry loaders;
    // The same loader may appear twice in a pipeline, and the last argument makes the new name the
    // owner of an extension.
    loaders.add_pipeline("TextTwice", {"TXTLoader", "TXTLoader"}, {"twice"});
    EXPECT_EQ(loaders.extension_owner("twice"), "TextTwice");
    // Three refusals: an empty member list, a misspelled member and a pipeline used as a member.
    // Nesting is turned down even though "TextTwice" is registered.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{}, "the pipeline 'Bad' has no loader"},
        {{"TXTLoader", "TXTLoder"}, "unknown loader 'TXTLoder'; did you mean TXTLoader?"},
        {{"TextTwice"}, "the pipeline 'Bad' names the pipeline 'TextTwice'; name its loaders"},
    };
    for (const auto& [members, message] : refused) {
        try {
            loaders.add_pipeline("Bad", members);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // A refused pipeline leaves no entry behind, so the name is still free.
    EXPECT_FALSE(loaders.contains("Bad"));
    // A name already held by a loader can't be taken over by a pipeline.
    EXPECT_THROW(loaders.add_pipeline("TXTLoader", {"TXTLoader"}), ValueError);
    // A copy makes its pipelines by itself.
    std::shared_ptr<loader::BaseLoader> made;
    {
        LoaderRegistry copy = loaders;
        // The source of the copy is replaced by a fresh registry that knows no "TextTwice". If the
        // copied entry still leaned on the original, making the pipeline would fail here.
        loaders = LoaderRegistry();
        made = copy.make_loader("TextTwice");
    }
    // Looked at after the copy is gone too, so the pipeline must hold its members itself. The
    // reference cast throws if the object is no pipeline.
    EXPECT_EQ(dynamic_cast<loader::PipelineLoader&>(*made).loaders().size(), 2u);
}

TEST(LoaderRegistry, DefaultOfEveryLoaderType) {
    zanth_tessel::EnvironmentScope key({{kKeyVariable, "test-key"}});
    LoaderRegistry loaders;
    // One row per type that has a default. For PDF files it is a pipeline, not a single loader.
    const std::vector<std::pair<LoaderType, std::string>> defaults = {
        {LoaderType::AUDIO_LOADER, "AudioLoader"},
        {LoaderType::CSV_LOADER, "PandasLoader"},
        {LoaderType::DOCX_LOADER, "PythonDOCXLoader"},
        {LoaderType::GOOGLE_DOCS_LOADER, "GoogleDocsJSONLoader"},
        {LoaderType::IMAGE_LOADER, "ImageLoader"},
        {LoaderType::JSON_ELEMENTS_LOADER, "JSONElementsLoader"},
        {LoaderType::PDF_LOADER, "PDFTextAndTablesPipeline"},
        {LoaderType::HTML_LOADER, "HTMLFileLoader"},
        {LoaderType::PPTX_LOADER, "PythonPPTXLoader"},
        {LoaderType::TXT_LOADER, "TXTLoader"},
        {LoaderType::VIDEO_LOADER, "VideoTranscriptLoader"},
        {LoaderType::XLSX_LOADER, "OpenpyxlLoader"},
    };
    for (const auto& [type, name] : defaults) {
        SCOPED_TRACE(name);
        EXPECT_EQ(loaders.default_loader(type), name);
        // The mapping is checked backwards as well: each of these loaders is the default of
        // exactly one type.
        EXPECT_EQ(loaders.loader_types(name), std::vector<LoaderType>{type});
        EXPECT_NO_THROW(loaders.make_loader(loaders.default_loader(type)));
    }
    // Every other member has no default.
    for (auto type : {LoaderType::UNCATEGORIZED, LoaderType::KEY}) {
        SCOPED_TRACE(std::string(model::to_string(type)));
        EXPECT_THROW(loaders.default_loader(type), ValueError);
    }
    // Twelve defaults and the two types without one make fourteen. A new enum member breaks this
    // sum until it is added to one of the two lists.
    EXPECT_EQ(defaults.size() + 2, model::loader_type::MEMBERS.size());
    // A name that is the default of nothing gives an empty list, not an error.
    EXPECT_TRUE(loaders.loader_types("PyMuPDFLoader").empty());
}

TEST(LoaderRegistry, UnknownNamesSuggestTheClosestOrListThemAll) {
    LoaderRegistry loaders;
    // A near miss gets one suggestion, even when only the case differs, but it is still refused.
    // Names with nothing close to them, the empty one included, get the list of loaders. The
    // expected texts are beginnings, because that list runs on.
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
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
    try {
        // entry() has to refuse unknown names in the same way as make_loader().
        loaders.entry("Nothing");
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        // The leading comma shows that the name stands further along in the list, not just at its
        // head.
        EXPECT_NE(std::string(e.what()).find(", HTMLNestedLoader"), std::string::npos) << e.what();
    }
}

TEST(LoaderRegistry, AHostsLoaderJoinsTheNames) {
    LoaderRegistry loaders;
    // Taken before adding, so the test doesn't depend on how many loaders the library brings.
    std::size_t library = loaders.names().size();
    int made = 0;
    // The counter is captured by reference and shows when the factory runs: not on registration,
    // and once for one make_loader() call.
    loaders.add("HostTextLoader", [&made] {
        ++made;
        return std::make_shared<loader::TXTLoader>();
    }, {"note"});
    EXPECT_EQ(made, 0) << "made only when asked for";
    ASSERT_EQ(loaders.names().size(), library + 1);
    EXPECT_EQ(loaders.names().back(), "HostTextLoader");
    // The class name comes from the object that was made, so it differs from the name it is
    // registered under.
    EXPECT_EQ(loaders.make_loader("HostTextLoader")->class_name(), "TXTLoader");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(loaders.extension_owner("note"), "HostTextLoader");
    // A name can be taken once, whether the host or the library registered it first.
    EXPECT_THROW(loaders.add("HostTextLoader", [] { return std::make_shared<loader::TXTLoader>(); }), ValueError);
    EXPECT_THROW(loaders.add("PDFMinerLoader", [] { return std::make_shared<loader::TXTLoader>(); }), ValueError);
    try {
        // Two letters are swapped; the suggestion shows that added names take part in the search
        // for the closest one.
        loaders.make_loader("HostTextLodaer");
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("did you mean HostTextLoader?"), std::string::npos) << e.what();
    }
}

TEST(LoaderRegistry, ExtensionOwners) {
    LoaderRegistry loaders;
    // Lookup is exact: "pdf" has an owner and "PDF" has none. An extension without an owner gives
    // an empty string, not an error.
    const std::vector<std::pair<std::string, std::string>> owners = {
        {"pdf", "PDFTextAndTablesPipeline"}, {"tsv", "PandasLoader"}, {"md", "TXTLoader"},      {"jpeg", "ImageLoader"},
        {"opus", "AudioLoader"},   {"mkv", "VideoTranscriptLoader"}, {"htm", "HTMLFileLoader"}, {"PDF", ""},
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
    // The explicit length of 5 is needed because the first byte is zero, which would otherwise end
    // the string at once.
    std::string blob = dir.write("blob.bin", std::string("\x00\x01\x02\xff\xfe", 5));
    EXPECT_THROW(loaders.loader_for(blob), ValueError);
    // Through the registry a missing file is a ValueError; the loader asked directly, at the end
    // of this test, reports FileNotFoundError.
    EXPECT_THROW(loaders.loader_for(dir.file("absent.txt")), ValueError);

    // A page file loads by its path (declared charset honoured), as does a page record.
    std::string page = dir.write("page.html",
                                 "<html><head><meta charset='iso-8859-1'><title>Caf\xe9</title></head>"
                                 "<body><p>Men\xfc</p><pre>a = 1\n  b = 2</pre></body></html>");
    auto html = loaders.loader_for(page);
    EXPECT_EQ(html->class_name(), "HTMLFileLoader");
    Value elements = html->load(page);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0]["text"], "Caf\u00e9");
    EXPECT_EQ(elements[1]["text"], "Men\u00fc");
    // Preformatted text keeps its line break and indentation.
    EXPECT_EQ(elements[2]["text"], "a = 1\n  b = 2");
    // The source is the bare file name, without the temporary directory.
    EXPECT_EQ(elements[1]["metadata"]["source"], "page.html");
    EXPECT_EQ(elements[1]["metadata"]["source_type"], "html");
    // A record wraps the page in JSON and brings its own metadata, so the source is taken from
    // there and not from the file name.
    std::string record = dir.write(
        "page.json", R"({"element_metadata": {"source": "https://example.org/a", "source_type": "html",)"
                     R"( "loaded_datetime": "2024-01-01 00:00:00"}, "content": "<html><body>Hi</body></html>"})");
    Value from_record = loaders.loader_for(record)->load(record);
    ASSERT_EQ(from_record.size(), 1u);
    EXPECT_EQ(from_record[0]["metadata"]["source"], "https://example.org/a");
    // One page holds only blanks and the other record has no content. The loader is called
    // directly, so these errors are its own and not the registry's.
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"empty.html", "  \n"}, {"bad.json", R"({"element_metadata": {"source_type": "html"}})"}}) {
        std::string path = dir.write(name, content);
        EXPECT_THROW(loader::HTMLFileLoader().load(path), ValueError) << name;
    }
    EXPECT_THROW(loader::HTMLFileLoader().load(dir.file("absent.html")), FileNotFoundError);
}

// Routing looks at the content where the name misleads: an empty file and a PDF named .docx are
// refused with the reason, and a PDF without its extension loads through a link that carries it,
// its elements naming the file itself; the link goes with the load.
TEST(LoaderRegistry, RouteChecksTheContent) {
    zt_test::TempDir dir, links;
    // Temporary links are created under TMPDIR. Pointing it at an otherwise empty directory is
    // what lets the last check notice one left behind.
    zanth_tessel::EnvironmentScope tmp({{"TMPDIR", links.str()}});
    LoaderRegistry loaders;
    const std::string pdf = fs::read_file(std::string(ZT_FIXTURES_DIR) + "/parser/structured.pdf");
    // The second row carries real PDF bytes under a .docx name and is told which extension would
    // work. The third has an extension with an owner, but its bytes are no JSON, so the message
    // names that loader as a way to load it anyway.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {dir.write("empty.pdf", ""), "the file is empty, so there is nothing to load"},
        {dir.write("report.docx", pdf), "it is a PDF (application/pdf), not a .docx file; named .pdf it loads"},
        {dir.write("blob.json", std::string("\x00\x01\x02\xff\xfe", 5)),
         "its content type is application/octet-stream, which no loader takes (to load it as a .json file "
         "anyway: its loader JSONElementsLoader)"},
    };
    for (const auto& [path, reason] : refused) {
        SCOPED_TRACE(path);
        try {
            loaders.route(path);
            ADD_FAILURE() << "routed";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "no loader for " + path + ": " + reason);
        }
        // loader_for() must refuse whatever route() refuses, or a caller could skip the content
        // check.
        EXPECT_THROW(loaders.loader_for(path), ValueError);
    }

    std::string bare = dir.write("report", pdf);
    LoaderRegistry::Route route = loaders.route(bare);
    EXPECT_EQ(route.loader, "PDFTextAndTablesPipeline");
    // The extension is filled in when the file name lacks the one its loader needs; for
    // "named.pdf" below it stays empty.
    EXPECT_EQ(route.extension, "pdf");
    EXPECT_EQ(loaders.route(dir.write("named.pdf", pdf)).extension, "");
    EXPECT_EQ(loaders.route(dir.write("page.htm", "<html><body><p>Hi</p></body></html>")).loader, "HTMLFileLoader");
    auto loader = loaders.loader_for(bare);
    EXPECT_EQ(loader->class_name(), "PipelineLoader");
    auto elements = loader->load_elements(bare);
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements[0].metadata.source(), "report");  // the file's own name, not the link's
    // Checked while the loader still exists, so the link must go when the load ends and not when
    // the loader is destroyed.
    EXPECT_TRUE(std::filesystem::is_empty(links.path())) << "the link goes with the load";
}

// The router reads and converts an element list to route it; its loader takes those records
// rather than reading the file again. A file rewritten in place with the same size and time
// shows which copy was used.
TEST(LoaderRegistry, AnElementListIsReadOnceOnItsWayThroughTheRouter) {
    zt_test::TempDir dir;
    // The two texts used, "routed" and "reread", have six letters each, so the files have the same
    // length. A replacement of another length would give the change away by its size.
    auto stored = [](const char* text) {
        return std::string("[{\"text\": \"") + text +
               "\", \"structure\": \"paragraph\", \"metadata\": {\"source\": \"a.pdf\", \"source_type\": \"pdf\", "
               "\"loaded_datetime\": \"2024-03-05 09:07:02\"}}]";
    };
    std::string path = dir.write("elements.json", stored("routed"));
    // Remembers the timestamps so they can be put back after the rewrite.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    LoaderRegistry loaders;
    auto loader = loaders.loader_for(path);
    EXPECT_EQ(loader->class_name(), "JSONElementsLoader");
    {
        // This mode writes over the existing file without emptying or replacing it.
        std::FILE* file = std::fopen(path.c_str(), "r+");
        ASSERT_NE(file, nullptr);
        std::string same_size = stored("reread");
        std::fwrite(same_size.data(), 1, same_size.size(), file);
        // Closing flushes the data, and that has to happen before the times are restored; a later
        // write would change them again.
        std::fclose(file);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        // Access time goes first and modification time second, as the call expects. Both are
        // restored with their full sub-second part.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The old text proves that the records kept from routing were used, since the file on disk
    // already holds the new one.
    EXPECT_EQ(loader->load_elements(path).at(0).text, "routed");
    // Once only: a second load reads the file.
    EXPECT_EQ(loader->load_elements(path).at(0).text, "reread");
}

}  // namespace zanth_tessel::registry::loader_registry_test
