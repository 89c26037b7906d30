#pragma once
// LoaderRouter: which loader suits a source, a YouTube link or the path of a local file. A file
// is classified by its extension, a ".json" file by its shape (a Google Docs document, a stored
// element list, a page record), and otherwise by its content: the audio probe, the video check,
// the text check and the image check, asked in that order. It only classifies; it loads nothing.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/loader/image/image_loader.hpp"
#include "zanth_tessel/loader/json/json_elements_loader.hpp"
#include "zanth_tessel/loader/txt/txt_loader.hpp"
#include "zanth_tessel/model/loader_type.hpp"
#include "zanth_tessel/wenra_router/base_wenra_router.hpp"

namespace zanth_tessel::wenra_router {

class LoaderRouter : public BaseWenraRouter {
public:
    // The media framework the audio and video checks stand on is set up by the first route()
    // that reaches them (ImportError without it), not by the constructor.
    LoaderRouter();

    // {"loader_type": <type>} for the string args[0]; further arguments and every option are
    // ignored. A non-string source is a TypeError, and an error of the audio probe passes out
    // unchanged; nothing else raises.
    Value route(const std::vector<Value>& args, const Kwargs& kwargs = {}) override;

    // True when the JSON file at `source` is a page record: its "element_metadata" has the
    // "source_type" "html". False for anything else, unreadable files included.
    bool is_html_from_json(const std::string& source) const;

    // Off by default. When on, a route that names the element-list loader for a .json file keeps
    // the records it checked the file with, until take_json_elements() takes them (or the next
    // route drops them), so that the loader need not read and convert the file again
    // (JSONElementsLoader::reuse).
    void keep_json_elements(bool keep);
    std::optional<loader::JSONElementsLoader::ReadAlready> take_json_elements();

protected:
    virtual bool is_youtube_url(const std::string& source) const;
    // The loader type of an existing regular file.
    virtual model::LoaderType determine_loader_type(const std::string& source) const;
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;

    const loader::TXTLoader& txt_loader() const { return txt_loader_; }
    const loader::ImageLoader& image_loader() const { return image_loader_; }

private:
    loader::TXTLoader txt_loader_;
    loader::ImageLoader image_loader_;
    bool keep_json_elements_ = false;
    mutable std::mutex kept_mutex_;
    mutable std::optional<loader::JSONElementsLoader::ReadAlready> kept_;
};

namespace loader_router {
// The extension the router matches: the text after the last "." of the last path component,
// when something other than "." stands before that dot; else "". Case and blanks are kept.
std::string_view extension(std::string_view path);
// The three JSON shapes, tested on a parsed value exactly as the probes walk it.
bool is_google_docs_json(const Value& value);
bool is_json_elements(const Value& value);
// The records of a stored element list (what Element::from_list_dict makes of it), or nullopt
// when `value` is none: is_json_elements with the records kept.
std::optional<std::vector<model::Element>> json_elements(const Value& value);
bool is_html_from_json(const Value& value);
}  // namespace loader_router

}  // namespace zanth_tessel::wenra_router
