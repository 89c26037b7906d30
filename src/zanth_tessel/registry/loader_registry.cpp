/*
 * Keeps a table of named loader factories and picks the loader for a file. Routing goes from the
 * path to a loader type, by name first and by content when the name settles nothing, then from the
 * type to a default loader's name, and from that name to its factory. Pipelines are entries too,
 * built from the factories of single loaders registered before them. A file recognised by content
 * alone also carries an extension through the route, which makes loader_for wrap its loader in a
 * link.
 */
#include "zanth_tessel/registry/loader_registry.hpp"

#include "zanth_tessel/loader/json/json_elements_loader.hpp"

#include <utility>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/audio.hpp"
#include "zanth_tessel/loader/csv.hpp"
#include "zanth_tessel/loader/docx.hpp"
#include "zanth_tessel/loader/google.hpp"
#include "zanth_tessel/loader/html.hpp"
#include "zanth_tessel/loader/html/html_file_loader.hpp"
#include "zanth_tessel/loader/image.hpp"
#include "zanth_tessel/loader/json.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"
#include "zanth_tessel/loader/pdf.hpp"
#include "zanth_tessel/loader/pptx.hpp"
#include "zanth_tessel/loader/txt.hpp"
#include "zanth_tessel/loader/video.hpp"
#include "zanth_tessel/loader/xlsx.hpp"
#include "zanth_tessel/registry/content_check.hpp"
#include "zanth_tessel/registry/extension_link_loader.hpp"
#include "zanth_tessel/registry/named_entries.hpp"
#include "zanth_tessel/wenra_router/loader_router.hpp"

namespace zanth_tessel::registry {

namespace {

// Defers construction: registering a loader builds nothing, and each call of the factory gives a
// new object.
template <class Loader>
LoaderRegistry::Factory loader_factory() {
    return [] { return std::make_shared<Loader>(); };
}

// Ties a type to a loader by name alone, so the name must match an entry in the registry;
// otherwise routing succeeds and making the loader cannot.
struct DefaultLoader {
    model::LoaderType type;
    const char* loader;
};

// The loader of each loader type; a type missing here has no default.
constexpr DefaultLoader kDefaultLoaders[] = {
    {model::LoaderType::PDF_LOADER, "PDFTextAndTablesPipeline"},
    {model::LoaderType::DOCX_LOADER, "PythonDOCXLoader"},
    {model::LoaderType::PPTX_LOADER, "PythonPPTXLoader"},
    {model::LoaderType::XLSX_LOADER, "OpenpyxlLoader"},
    {model::LoaderType::CSV_LOADER, "PandasLoader"},
    {model::LoaderType::JSON_ELEMENTS_LOADER, "JSONElementsLoader"},
    {model::LoaderType::TXT_LOADER, "TXTLoader"},
    {model::LoaderType::IMAGE_LOADER, "ImageLoader"},
    {model::LoaderType::AUDIO_LOADER, "AudioLoader"},
    {model::LoaderType::VIDEO_LOADER, "VideoTranscriptLoader"},
    {model::LoaderType::GOOGLE_DOCS_LOADER, "GoogleDocsJSONLoader"},
    {model::LoaderType::HTML_LOADER, "HTMLFileLoader"},
};

}  // namespace

LoaderRegistry::LoaderRegistry() {
    namespace l = loader;
    // The extensions listed here answer extension_owner. They do not steer routing, which goes
    // through the loader type and kDefaultLoaders, so a new extension here does not by itself make
    // a file routable.
    entries_ = {
        {"PandasLoader", {"csv", "tsv", "psv", "ssv"}, loader_factory<l::PandasLoader>()},
        {"JSONElementsLoader", {"json"}, loader_factory<l::JSONElementsLoader>()},
        {"VetraCrawlJSONLoader", {}, loader_factory<l::VetraCrawlJSONLoader>()},
        {"GoogleDocsJSONLoader", {}, loader_factory<l::GoogleDocsJSONLoader>()},
        {"TXTLoader", {"txt", "md", "text"}, loader_factory<l::TXTLoader>()},
        {"DOCX2PythonLoader", {}, loader_factory<l::DOCX2PythonLoader>()},
        {"PythonDOCXLoader", {"docx"}, loader_factory<l::PythonDOCXLoader>()},
        {"PythonDOCXTableLoader", {}, loader_factory<l::PythonDOCXTableLoader>()},
        {"PythonPPTXLoader", {"pptx"}, loader_factory<l::PythonPPTXLoader>()},
        {"OpenpyxlLoader", {"xlsx"}, loader_factory<l::OpenpyxlLoader>()},
        {"PDFMinerLoader", {}, loader_factory<l::PDFMinerLoader>()},
        {"PDFMinerWordLoader", {}, loader_factory<l::PDFMinerWordLoader>()},
        {"PDFPlumberLoader", {}, loader_factory<l::PDFPlumberLoader>()},
        {"TextInjectPDFPlumberLoader", {}, loader_factory<l::TextInjectPDFPlumberLoader>()},
        {"PyMuPDFLoader", {}, loader_factory<l::PyMuPDFLoader>()},
        {"PyMuPDFSpanLoader", {}, loader_factory<l::PyMuPDFSpanLoader>()},
        {"PDFPageLoader", {}, loader_factory<l::PDFPageLoader>()},
        {"TabulaLoader", {}, loader_factory<l::TabulaLoader>()},
        {"ImageLoader",
         {"png", "apng", "jpg", "jpeg", "mpo", "gif", "tif", "tiff", "webp", "bmp", "ico", "cur", "icns", "ppm", "pgm",
          "pbm", "pcx", "tga", "psd", "xbm", "xpm", "jp2", "j2k", "dds"},
         loader_factory<l::ImageLoader>()},
        // Transcription through the Whisper API (OPENAI_API_KEY, OPENAI_BASE_URL, read by the
        // loader when it loads); audio also tries a YouTube link's captions first.
        {"AudioLoader", {"mp3", "wav", "m4a", "flac", "oga", "opus", "aac"}, loader_factory<l::AudioLoader>()},
        {"VideoTranscriptLoader",
         {"mp4", "m4v", "mkv", "webm", "avi", "mov", "flv", "wmv", "asf", "mpeg", "mpg", "ogv", "ogg", "3gp", "ts"},
         loader_factory<l::VideoTranscriptLoader>()},
        // Both take the page's text as their source, with the page's metadata as an option.
        {"HTMLFlatLoader", {}, loader_factory<l::HTMLFlatLoader>()},
        {"HTMLNestedLoader", {}, loader_factory<l::HTMLNestedLoader>()},
        // A page file (or page record) by its path, through the flat loader.
        {"HTMLFileLoader", {"html", "htm"}, loader_factory<l::HTMLFileLoader>()},
    };
    // A PDF's text, then its ruled tables in their places (the table loader merges them into the
    // text by their coordinates).
    add_pipeline("PDFTextAndTablesPipeline", {"PDFMinerLoader", "PDFPlumberLoader"}, {"pdf"});
}

// Adding a loader makes it available by name but leaves kDefaultLoaders as it is, so routed files
// keep their loaders. An extension that an earlier entry lists stays with that entry in
// extension_owner.
void LoaderRegistry::add(std::string name, Factory make, std::vector<std::string> extensions) {
    if (contains(name)) throw ValueError("a loader named '" + name + "' is registered already");
    entries_.push_back({std::move(name), std::move(extensions), std::move(make)});
}

// Members must be registered already, since their factories are looked up now. All checks come
// before the entry is stored, so a refused pipeline leaves the registry unchanged.
void LoaderRegistry::add_pipeline(std::string name, std::vector<std::string> members,
                                  std::vector<std::string> extensions) {
    if (contains(name)) throw ValueError("a loader named '" + name + "' is registered already");
    if (members.empty()) throw ValueError("the pipeline '" + name + "' has no loader");
    // The members' own factories, so that a copy of the registry makes its pipelines alone.
    std::vector<Factory> makers;
    for (const auto& member : members) {
        const Entry& found = entry(member);
        // An entry with members is itself a pipeline; refusing it keeps pipelines one level deep,
        // so loaders_of can return the members without expanding them.
        if (!found.members.empty())
            throw ValueError("the pipeline '" + name + "' names the pipeline '" + member + "'; name its loaders");
        makers.push_back(found.make);
    }
    Factory make = [makers = std::move(makers)] {
        auto pipeline = std::make_shared<loader::PipelineLoader>();
        // Members are added in the order they were named. For the PDF pipeline the text loader has
        // to come before the table loader, which merges into its result.
        for (const auto& maker : makers) pipeline->add_loader(maker());
        return std::shared_ptr<loader::BaseLoader>(std::move(pipeline));
    };
    // The member names mark the entry as a pipeline for loaders_of and for the check above.
    entries_.push_back({std::move(name), std::move(extensions), std::move(make), std::move(members)});
}

std::vector<std::string> LoaderRegistry::names() const { return entry_names(entries_); }

bool LoaderRegistry::contains(const std::string& name) const { return find_entry(entries_, name) != nullptr; }

const LoaderRegistry::Entry& LoaderRegistry::entry(const std::string& name) const {
    return named_entry(entries_, name, "loader");
}

std::shared_ptr<loader::BaseLoader> LoaderRegistry::make_loader(const std::string& name) const {
    return entry(name).make();
}

// "TXTLoader" gives just itself, while "PDFTextAndTablesPipeline" gives "PDFMinerLoader" and
// "PDFPlumberLoader".
std::vector<std::string> LoaderRegistry::loaders_of(const std::string& name) const {
    const Entry& found = entry(name);
    return found.members.empty() ? std::vector<std::string>{found.name} : found.members;
}

// A type without a row, such as UNCATEGORIZED, ends in the ValueError; route_with therefore
// replaces that type before it asks.
std::string LoaderRegistry::default_loader(model::LoaderType type) const {
    for (const auto& row : kDefaultLoaders)
        if (row.type == type) return row.loader;
    throw ValueError("no loader for loader type '" + std::string(model::to_string(type)) + "'");
}

// The reverse of default_loader, in the order of MEMBERS and not of the table. A loader that is no
// type's default gives an empty list, and so does an unknown name.
std::vector<model::LoaderType> LoaderRegistry::loader_types(const std::string& name) const {
    std::vector<model::LoaderType> types;
    for (auto type : model::loader_type::MEMBERS)
        for (const auto& row : kDefaultLoaders)
            if (row.type == type && name == row.loader) types.push_back(type);
    return types;
}

// Compares exactly, so the extension must come in lower case and without a dot. When several
// entries list it, the first registered one wins.
std::string LoaderRegistry::extension_owner(const std::string& extension) const {
    for (const auto& entry : entries_)
        for (const auto& candidate : entry.extensions)
            if (candidate == extension) return entry.name;
    return "";
}

// Does the routing for both route and loader_for; the router is passed in so that loader_for can
// collect what it read on the way.
LoaderRegistry::Route LoaderRegistry::route_with(wenra_router::LoaderRouter& router, const std::string& path) const {
    // Comes first so that an empty file is reported as empty whatever its name is.
    content_check::require_content(path);
    // A saved page named .htm is a page as .html is (the router knows .html alone, and would give
    // the text loader its markup).
    std::string named = text::lower(std::string(wenra_router::loader_router::extension(path)));
    std::string type = named == "htm" ? std::string(model::to_string(model::LoaderType::HTML_LOADER))
                                      : router.route({path})[std::string(model::loader_type::LOADER_TYPE_KEY)].get<std::string>();
    // Stops a file whose extension and content disagree, such as a DOCX document named .pdf,
    // before a loader is chosen.
    content_check::check_content_matches(path, type);
    // Stays empty when the name decided the type; a value tells loader_for that the file needs a
    // link.
    std::string extension;
    if (type == model::to_string(model::LoaderType::UNCATEGORIZED)) {
        content_check::ContentType sniffed = content_check::sniffed_type(path);
        if (sniffed.type.empty()) {
            throw ValueError("no loader for " + path + ": " +
                             content_check::unplaced_reason(path, named.empty() ? "" : extension_owner(named)));
        }
        // A PDF saved as "report" leaves here with the type "pdf_loader" and the extension "pdf",
        // and routes to the PDF pipeline.
        type = sniffed.type;
        extension = sniffed.extension;
    }
    // The type has been text so far; a string that matches no loader type is refused here, before
    // the default is looked up.
    auto parsed = model::parse_loader_type(type);
    if (!parsed) throw ValueError("no loader for " + path + ": it is of no loader type");
    return {default_loader(*parsed), extension};
}

// Uses a router of its own and returns the choice without making a loader.
LoaderRegistry::Route LoaderRegistry::route(const std::string& path) const {
    wenra_router::LoaderRouter router;
    return route_with(router, path);
}

std::shared_ptr<loader::BaseLoader> LoaderRegistry::loader_for(const std::string& path) const {
    wenra_router::LoaderRouter router;
    // Must be set before routing, as the list is collected from this same router afterwards.
    router.keep_json_elements(true);
    Route routed = route_with(router, path);
    std::shared_ptr<loader::BaseLoader> loader = make_loader(routed.loader);
    // The router read and checked an element list already: its loader takes those records.
    if (auto read = router.take_json_elements())
        if (auto* elements_loader = dynamic_cast<loader::JSONElementsLoader*>(loader.get()))
            elements_loader->reuse(std::move(*read));
    // The wrapper comes last: the cast above needs the loader itself, and the move leaves the
    // local pointer empty.
    if (!routed.extension.empty()) return std::make_shared<ExtensionLinkLoader>(std::move(loader), routed.extension);
    return loader;
}

}  // namespace zanth_tessel::registry
