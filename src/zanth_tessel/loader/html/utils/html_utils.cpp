#include "zanth_tessel/loader/html/utils/html_utils.hpp"


#include <optional>

#include "formats/html/selectors.hpp"
#include "net/url.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"

namespace zanth_tessel::loader::html_utils {

bool is_html_content(std::string_view content) {
    // No code point outside ASCII lower-cases to these letters, so an ASCII search without a
    // lower-cased copy of the page finds what a search of the lower-cased text finds.
    static constexpr std::string_view kOpen = "<html";
    for (std::size_t pos = content.find('<'); pos != std::string_view::npos; pos = content.find('<', pos + 1))
        if (text::ascii_istartswith(content.substr(pos), kOpen)) return true;
    return false;
}

namespace {

Value head_meta_entries(const html::HtmlDocument& response) {
    Value mapping = Value::object();
    // The meta children of a head (selectors::kHeadMeta), by one walk: an XPath search of the
    // whole page costs more than the rest of reading the head.
    for (const html::Node& meta : response.landmarks().metas) {
        if (meta.parent().name() != "head") continue;
        if (auto charset = meta.attribute("charset")) {
            mapping["charset"] = *charset;
            continue;
        }
        auto content = meta.attribute("content");
        if (!content) continue;
        for (const char* key_attribute : {"property", "name", "http-equiv"}) {
            if (auto key = meta.attribute(key_attribute)) {
                mapping[*key] = *content;
                break;
            }
        }
    }
    return mapping;
}

// The first text of a title (selectors::kTitleText). Titles inside titles order their texts by
// the whole tree's order, which the XPath search settles; a page has one title as a rule.
std::optional<html::Node> first_title_text(const html::HtmlDocument& response) {
    const html::NodeList& titles = response.landmarks().titles;
    if (titles.size() > 1) {
        html::NodeList texts = response.root().xpath(html::selectors::kTitleText);
        return texts.empty() ? std::nullopt : std::optional<html::Node>(texts.front());
    }
    if (titles.empty()) return std::nullopt;
    for (const html::Node& child : titles.front().children())
        if (child.is_text()) return child;
    return std::nullopt;
}

}  // namespace

html::HtmlDocument parse_page(const std::string& html_content, const std::string& url, const Value& element_metadata) {
    std::string name = url;
    if (element_metadata.is_object()) {
        auto source = element_metadata.find("source");
        if (source != element_metadata.end() && source->is_string() && !source->get_ref<const std::string&>().empty())
            name = source->get<std::string>();
    }
    return html::HtmlDocument::parse(html_content, url, std::move(name));
}

model::ElementMetadata extract_html_head(const html::HtmlDocument& response, const Value& element_metadata) {
    try {
        Value mapping = head_meta_entries(response);
        bool given = element_metadata.is_object() && !element_metadata.empty();
        if (given) {
            for (const char* key : {"source_type", "source", "loaded_datetime"})
                if (!element_metadata.contains(key))
                    throw KeyError("element_metadata should contain source_type, source, and loaded_datetime");
            Value merged = element_metadata;
            for (auto& [key, value] : mapping.items()) merged[key] = value;
            mapping = std::move(merged);
        } else {
            mapping["source_type"] = "html";
            mapping["source"] = response.url();
            mapping["loaded_datetime"] = time::local_now();
        }
        std::optional<html::Node> title_text = first_title_text(response);
        if (title_text) {
            std::string title = title_text->text();
            if (!title.empty()) mapping["title"] = text::strip(title);
        }
        return model::ElementMetadata::from_dict(mapping);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        rethrow_as_html_load_exception("Failed to get metadata from response: ");
    }
}

std::vector<model::Element> extract_html_title_tag(const model::ElementMetadata& metadata) {
    const Value* title = metadata.find("title");
    if (title == nullptr || !title->is_string()) return {};
    model::ElementMetadata copy = metadata;
    copy.set("html_tags", Value::array({"title"}));
    return {model::Element(title->get<std::string>(), std::move(copy), "title")};
}

std::string resolve_relative_url(const std::string& url, const std::string& base_url) {
    // Only an absolute base changes the address; every other way gives it back as written.
    if (base_url.empty()) return url;
    // A base without "//" has no host (a file's path, say): nothing to split.
    if (base_url.find("//") == std::string::npos) return url;
    try {
        net::SplitResult base = net::urlsplit(base_url);
        if (base.scheme.empty() || base.netloc.empty()) return url;
        net::SplitResult parts = net::urlsplit(url);
        if (!parts.netloc.empty() || !parts.scheme.empty()) return url;
        return net::urljoin(base_url, url);
    } catch (const ValueError&) {
        // An address that cannot be split (an unclosed "[" in the host, say) is kept as written.
        return url;
    }
}

}  // namespace zanth_tessel::loader::html_utils
