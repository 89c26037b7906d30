#pragma once
// The page utilities every HTML loader shares: the HTML test, the head metadata record, the
// title element and the resolution of addresses found in a page.
#include <string>
#include <string_view>
#include <vector>

#include "formats/html/html_document.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace zanth_tessel::loader::html_utils {

// True when the lower-cased text contains "<html". The closing "</html>" is optional in HTML
// and many real pages leave it out, so it is not required.
bool is_html_content(std::string_view content);

// The page parsed, its messages naming the "source" of `element_metadata` (an object or null)
// when it has one, else `url`.
html::HtmlDocument parse_page(const std::string& html_content, const std::string& url, const Value& element_metadata);

// The head record: the pairs of the head's <meta> elements laid over `element_metadata` (an
// object, or null for none), or over the defaults (source_type "html", the page's url, the
// current local time), and the page title. Any failure becomes HtmlLoadException("Failed to get
// metadata from response: ...").
model::ElementMetadata extract_html_head(const html::HtmlDocument& response, const Value& element_metadata);

// The title element (structure "title", html_tags ["title"]), or [] when the record has no
// text title.
std::vector<model::Element> extract_html_title_tag(const model::ElementMetadata& metadata);

// `url` resolved against `base_url` when `url` has neither scheme nor host and `base_url` has
// both; otherwise `url` unchanged (an address that cannot be split included).
std::string resolve_relative_url(const std::string& url, const std::string& base_url);

}  // namespace zanth_tessel::loader::html_utils
