/*
 * Asks in turn whether the source is a YouTube link, whether its extension names a loader, whether
 * a .json file holds a known shape, and last what the content checks say. A .json file is parsed
 * once and the three shape tests share that value. With keep_json_elements(true),
 * determine_loader_type() leaves the converted records in kept_, which kept_mutex_ guards together
 * with the switch. A caller turns keeping on before route() and collects with take_json_elements()
 * before the next route(), which clears them.
 */
#include "zanth_tessel/wenra_router/loader_router.hpp"

#include <array>
#include <optional>

#include "net/link_patterns.hpp"
#include "platform/zanth_multimodal/audio_probe.hpp"
#include "formats/mime/mime.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "zanth_tessel/loader/json/json_elements_loader.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"
#include "zanth_tessel/model/csv_variants.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/wenra_router/json_source.hpp"
#include "zanth_tessel/wenra_router/source_checks.hpp"

namespace zanth_tessel::wenra_router {

using model::LoaderType;

namespace loader_router {

// The result is a view into `path` and must not outlive its characters. "dir.d/a.tar.gz" gives
// "gz"; "dir.d/notes" gives "" because only the part after the last slash is searched, and
// "notes." gives "" because nothing follows the dot.
std::string_view extension(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    // Leading dots never start an extension (".json", "..json").
    if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
    return name.substr(dot + 1);
}

namespace {

bool has_content_array(const Value& body) {
    if (!body.is_object()) return false;
    auto content = body.find("content");
    return content != body.end() && content->is_array();
}

}  // namespace

// Needs a "documentId" key, whatever its value, and a "content" array in the top "body" or in a
// tab's "documentTab" body. An empty array is enough, since its entries are not looked at.
bool is_google_docs_json(const Value& value) {
    if (!value.is_object() || !value.contains("documentId")) return false;
    if (auto body = value.find("body"); body != value.end() && has_content_array(*body)) return true;
    auto tabs = value.find("tabs");
    // A missing "tabs" is an empty list; anything but a list either yields nothing to look at
    // or fails to be walked, which both answer false.
    if (tabs == value.end() || !tabs->is_array()) return false;
    for (const Value& tab : *tabs) {
        // A tab that is no object ends the walk with false even when a later one would match,
        // while a tab lacking "documentTab" is merely passed over: [{}, match] is true, [1, match]
        // is false.
        if (!tab.is_object()) return false;
        auto document_tab = tab.find("documentTab");
        if (document_tab == tab.end()) continue;
        if (!document_tab->is_object()) return false;
        if (auto body = document_tab->find("body"); body != document_tab->end() && has_content_array(*body))
            return true;
    }
    return false;
}

bool is_json_elements(const Value& value) { return json_elements(value).has_value(); }

// The conversion itself is the test, so this accepts what from_list_dict() accepts, and its
// exception is the negative answer.
std::optional<std::vector<model::Element>> json_elements(const Value& value) {
    try {
        return model::Element::from_list_dict(value);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

bool is_html_from_json(const Value& value) {
    if (!value.is_object()) return false;
    auto metadata = value.find("element_metadata");
    if (metadata == value.end()) return false;
    if (!metadata->is_object()) return false;
    auto source_type = metadata->find("source_type");
    return source_type != metadata->end() && source_type->is_string() &&
           source_type->get_ref<const std::string&>() == model::element_metadata::HTML;
}

}  // namespace loader_router

namespace {

// A file that cannot be read, decoded or parsed is no error here: nullopt sends
// determine_loader_type() on to the content checks and makes is_html_from_json() answer false.
std::optional<json_source::JsonFile> parsed_json(const std::string& path) {
    try {
        return json_source::read(path);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The media framework is set up by the first route that reaches the media checks, not here:
// setting it up scans its plugins, which a program routing documents by extension never needs.
LoaderRouter::LoaderRouter() = default;

std::shared_ptr<zanth_tessel::logging::Logger> LoaderRouter::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

bool LoaderRouter::is_youtube_url(const std::string& source) const { return net::is_youtube_url(source); }

bool LoaderRouter::is_html_from_json(const std::string& source) const {
    auto file = parsed_json(source);
    return file && loader_router::is_html_from_json(file->value);
}

void LoaderRouter::keep_json_elements(bool keep) {
    std::lock_guard<std::mutex> lock(kept_mutex_);
    keep_json_elements_ = keep;
    if (!keep) kept_.reset();
}

std::optional<loader::JSONElementsLoader::ReadAlready> LoaderRouter::take_json_elements() {
    std::lock_guard<std::mutex> lock(kept_mutex_);
    std::optional<loader::JSONElementsLoader::ReadAlready> out = std::move(kept_);
    // Moving from an optional leaves it engaged with a moved-from value, so without this reset a
    // second call would hand out spent records as if they were real.
    kept_.reset();
    return out;
}

LoaderType LoaderRouter::determine_loader_type(const std::string& source) const {
    namespace st = model::element_metadata;
    std::string_view extension = loader_router::extension(source);
    static constexpr std::array<std::pair<std::string_view, LoaderType>, 5> kExtensions = {{
        {st::PDF, LoaderType::PDF_LOADER},
        {st::DOCX, LoaderType::DOCX_LOADER},
        {st::PPTX, LoaderType::PPTX_LOADER},
        {st::XLSX, LoaderType::XLSX_LOADER},
        {st::HTML, LoaderType::HTML_LOADER},
    }};
    for (const auto& [key, type] : kExtensions)
        if (extension == key) return type;
    for (auto variant : model::CSV_VARIANTS)
        if (extension == variant) return LoaderType::CSV_LOADER;
    if (extension == loader::json_elements_loader::JSON) {
        if (auto file = parsed_json(source)) {
            const Value& value = file->value;
            if (loader_router::is_google_docs_json(value)) return LoaderType::GOOGLE_DOCS_LOADER;
            if (auto elements = loader_router::json_elements(value)) {
                // The lock spans both the test of the switch and the store, so
                // keep_json_elements(false) on another thread cannot clear kept_ and then find it
                // filled again. The path and the stamp, taken before the bytes were read, tie the
                // records to their file.
                std::lock_guard<std::mutex> lock(kept_mutex_);
                if (keep_json_elements_)
                    kept_ = loader::JSONElementsLoader::ReadAlready{source, file->stamp, std::move(*elements)};
                return LoaderType::JSON_ELEMENTS_LOADER;
            }
            if (loader_router::is_html_from_json(value)) return LoaderType::HTML_LOADER;
        }
    }
    // Reached by unmatched extensions, and by .json files that fail to parse or fit none of the
    // shapes.
    loader::video_loader_utils::ensure_media_framework();  // ImportError without it
    // The four content checks each ask for the file's type: it is detected once.
    mime::DetectionScope one_detection;
    if (zanth_multimodal::get_audio_from_file_path(source)) return LoaderType::AUDIO_LOADER;
    if (loader::video_loader_utils::is_supported_video_file(source)) return LoaderType::VIDEO_LOADER;
    if (txt_loader_.is_text_file(source)) return LoaderType::TXT_LOADER;
    if (image_loader_.is_image_file(source)) return LoaderType::IMAGE_LOADER;
    return LoaderType::UNCATEGORIZED;
}

Value LoaderRouter::route(const std::vector<Value>& args, const Kwargs&) {
    if (args.empty()) throw TypeError("route() missing 1 required positional argument: 'source'");
    auto log = logger();
    if (!args[0].is_string()) {
        log->debug("Routing source: " + py::str(args[0]));
        throw TypeError("expected string or bytes-like object");
    }
    const auto& source = args[0].get_ref<const std::string&>();
    log->debug("Routing source: " + shown_source(source));
    {
        // The lock must end with this block: determine_loader_type() takes the same non-recursive
        // mutex, and holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(kept_mutex_);
        kept_.reset();  // what an earlier route kept is not this source's
    }
    LoaderType type = LoaderType::UNCATEGORIZED;
    // The link test comes first, so a recognised link is not looked up as a path. A missing file,
    // a directory or plain text fails both tests and stays uncategorized without an exception.
    if (is_youtube_url(source)) type = LoaderType::AUDIO_LOADER;
    else if (names_regular_file(source)) type = determine_loader_type(source);
    log->debug("Successfully routed source: " + shown_source(source) + " to loader type: " +
               std::string(model::to_string(type)));
    Value reply = Value::object();
    reply[std::string(model::loader_type::LOADER_TYPE_KEY)] = std::string(model::to_string(type));
    return reply;
}

}  // namespace zanth_tessel::wenra_router
