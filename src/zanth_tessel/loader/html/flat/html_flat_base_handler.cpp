/*
 * Turns one leaf of a parsed HTML page (text, code, a picture, embedded media, an input or a line
 * break) into zero or one model element. is_base_element tells whether a node counts as such a
 * leaf, and handle_base_element then picks the handler by tag name. Handlers build their elements
 * on the metadata they are given, whose "source" entry is the base for relative addresses. A node
 * with nothing to show gives an empty list, not an error.
 */
#include "zanth_tessel/loader/html/flat/html_flat_base_handler.hpp"

#include <array>
#include <utility>

#include "formats/html/svg_rasterizer.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/html/flat/tag_paths.hpp"
#include "zanth_tessel/loader/html/utils/code_text.hpp"
#include "zanth_tessel/loader/html/utils/html_utils.hpp"
#include "zanth_tessel/loader/html/utils/string_utils.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader::html_flat_base_handler {

const bool CAIROSVG_AVAILABLE = html::svg_rasterizer_available();

namespace {

// Code tags are absent because handle_code also needs the removal rules, which the LeafHandler
// signature does not carry; a new tag here also becomes a leaf for is_base_element.
constexpr std::array<std::pair<std::string_view, LeafHandler>, 8> kTagHandlers = {{
    {"img", handle_img},
    {"input", handle_input},
    {"svg", handle_svg},
    {"iframe", handle_iframe},
    {"audio", handle_media},
    {"video", handle_media},
    {"embed", handle_embed},
    {"br", handle_br},
}};

// The function-local static puts off creating the logger until the first message, so it does not
// depend on static initialisation order.
std::shared_ptr<zanth_tessel::logging::Logger> logger() {
    static const std::shared_ptr<zanth_tessel::logging::Logger> instance =
        zanth_core::LoggerManager().get_logger("zanth_tessel.loader.html.flat.html_flat_base_handler");
    return instance;
}

// Treats a missing attribute and an empty one, such as src="", alike.
bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

model::Element tagged(std::string text, const model::ElementMetadata& metadata, std::string_view tag) {
    model::Element element(std::move(text), metadata);
    element.metadata.set("html_tags", TagPaths::of(std::string(tag)));
    return element;
}

// Shared by iframe and embed. The address stands in parentheses as the element's text, so one that
// resolves to "a/b.html" gives "(a/b.html)"; without a src there is no element.
Elements handle_address(const html::Node& node, const model::ElementMetadata& metadata, std::string_view tag) {
    std::optional<std::string> src = node.attribute("src");
    if (!non_empty(src)) return {};
    std::string resolved = resolve_on_page(*src, metadata);
    Elements out;
    out.push_back(tagged("(" + resolved + ")", metadata, tag));
    return out;
}

// The text is only a reference, "[" + media id + "]", and the picture itself sits in metadata
// under "media". Both come from the same Media object, so the id in the text matches the
// dictionary.
model::Element image_element(model::Media media, const model::ElementMetadata& metadata, std::string_view tag) {
    std::string reference = "[";
    reference += media.media_id();
    reference += ']';
    model::Element element = tagged(std::move(reference), metadata, tag);
    element.metadata.set("media", Value::array({media.to_dict()}));
    return element;
}

}  // namespace

// A missing or non-string "source" leaves an empty base address instead of failing.
std::string resolve_on_page(const std::string& address, const model::ElementMetadata& metadata) {
    static const std::string kNoPage;
    const Value* source = metadata.find("source");
    return html_utils::resolve_relative_url(
        address, source != nullptr && source->is_string() ? source->get_ref<const std::string&>() : kNoPage);
}

LeafHandler get_handler(std::string_view tag) {
    for (const auto& [name, handler] : kTagHandlers)
        if (name == tag) return handler;
    return nullptr;
}

// Looks only at the first node of the selection. Removed nodes count as leaves too:
// handle_base_element returns nothing for them, so their content is not emitted there.
bool is_base_element(Selection content_selector, const RemovalRules& removed_components) {
    try {
        if (content_selector.empty()) return false;  // an empty list: no name, no class, no leaf
        const html::Node& node = content_selector.front();
        if (!node.is_element()) return true;  // a text node has no attributes to read
        if (removed_components.removes(node)) return true;
        const std::string_view tag = node.tag_name();
        return get_handler(tag) != nullptr || CodeText::is_code_tag(tag);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        // A node that cannot be examined is reported as a leaf; only cancellation gets out.
        return true;
    }
}

Elements handle_base_element(Selection content_selector, const model::ElementMetadata& html_head,
                             const RemovalRules& removed_components) {
    // Text nodes have no tag or attributes, so they are settled before any tag lookup. Text that
    // is empty after cleaning gives no element.
    if (content_selector.empty() || !content_selector.front().is_element()) {
        std::string cleaned = content_selector.empty() ? "" : StringUtils::clean_text(content_selector.front().own_text());
        if (cleaned.empty()) return {};
        Elements out;
        out.push_back(create_text_dict(std::move(cleaned), html_head));
        return out;
    }
    const html::Node& node = content_selector.front();
    // Removal is tested before the tag, so a removed img or code block never reaches its handler.
    if (removed_components.removes(node)) return {};
    const std::string_view tag = node.tag_name();
    if (CodeText::is_code_tag(tag)) return handle_code(node, html_head, removed_components);
    LeafHandler handler = get_handler(tag);
    if (handler == nullptr) return {};
    return handler(node, html_head);
}

// Unlike tagged, sets no "html_tags", so plain text and line breaks carry just the metadata passed
// in.
model::Element create_text_dict(std::string message, const model::ElementMetadata& metadata) {
    return model::Element(std::move(message), metadata);
}

Elements handle_code(const html::Node& node, const model::ElementMetadata& metadata,
                     const RemovalRules& removed_components) {
    std::string text = CodeText::text_of(node, removed_components);
    if (text.empty()) return {};
    Elements out;
    out.push_back(tagged(std::move(text), metadata, node.tag_name()));
    return out;
}

// The newline is emitted directly, without the clean_text step that text nodes go through.
Elements handle_br(const html::Node&, const model::ElementMetadata& metadata) {
    Elements out;
    out.push_back(create_text_dict("\n", metadata));
    return out;
}

// The picture is not fetched here: the Media holds its resolved address. "alternate_text" is set
// even when alt is missing, as an empty string.
Elements handle_img(const html::Node& node, const model::ElementMetadata& metadata) {
    std::optional<std::string> alt = node.attribute("alt");
    std::string alternate_text = non_empty(alt) ? *alt : "";
    std::optional<std::string> src = node.attribute("src");
    if (!non_empty(src)) return {};
    std::string resolved = resolve_on_page(*src, metadata);
    model::Element element = image_element(
        model::Media(model::MediaType::IMAGE, std::move(resolved), model::MediaContentType::URL), metadata, "img");
    element.metadata.set("alternate_text", std::move(alternate_text));
    Elements out;
    out.push_back(std::move(element));
    return out;
}

// Rasterises inline SVG to PNG and embeds it as base64. A missing rasteriser or a failed
// conversion costs only this picture: it is logged and the result is empty.
Elements handle_svg(const html::Node& node, const model::ElementMetadata& metadata) {
    if (!CAIROSVG_AVAILABLE) {
        logger()->warning(
            "SVG processing not available: cairosvg not installed. Build with the option ZT_WITH_SVG (the "
            "\"html-svg\" feature, librsvg) to rasterise inline SVG.");
        return {};
    }
    std::string markup = StringUtils::clean_text(node.outer_html());
    try {
        html::PageBudget* page = node.budget();
        html::SvgLimits limits;
        // A node without a page budget keeps the default limits; otherwise the page decides how
        // much time this picture may take.
        if (page != nullptr) limits.time = page->svg_picture_time();
        std::string base64 = digest::base64_encode(html::svg_to_png(markup, page, limits));
        Elements out;
        out.push_back(image_element(
            model::Media(model::MediaType::IMAGE, std::move(base64), model::MediaContentType::BASE64), metadata, "svg"));
        return out;
    } catch (const CancelledError&) {
        // Cancellation must be caught ahead of the general handler, or it could be logged as a bad
        // picture and the load would carry on.
        throw;
    } catch (const std::exception& e) {
        logger()->debug("SVG content: %s", markup);
        logger()->warning("Failed to convert SVG to PNG: %s", e.what());
        return {};
    }
}

Elements handle_iframe(const html::Node& node, const model::ElementMetadata& metadata) {
    return handle_address(node, metadata, "iframe");
}

Elements handle_embed(const html::Node& node, const model::ElementMetadata& metadata) {
    return handle_address(node, metadata, "embed");
}

Elements handle_input(const html::Node& node, const model::ElementMetadata& metadata) {
    std::optional<std::string> placeholder = node.attribute("placeholder");
    std::optional<std::string> value = node.attribute("value");
    // A non-empty placeholder wins over value: placeholder "Name" with value "Bob" gives "Name",
    // while an empty placeholder gives "Bob".
    std::optional<std::string> text = non_empty(placeholder) ? placeholder : value;
    if (!non_empty(text)) return {};
    Elements out;
    out.push_back(tagged(std::move(*text), metadata, "input"));
    return out;
}

// The tag's own src comes first, then one from its child elements. The text is the bare resolved
// address, without the parentheses used for iframe and embed.
Elements handle_media(const html::Node& node, const model::ElementMetadata& metadata) {
    std::string tag = node.name().value_or("");
    std::optional<std::string> src = node.attribute("src");
    Value source = handle_source(node.element_children());
    std::optional<std::string> address;
    if (non_empty(src)) {
        address = src;
    } else if (source.contains("src")) {
        address = source["src"].get<std::string>();
    }
    if (!non_empty(address)) return {};
    std::string resolved = resolve_on_page(*address, metadata);
    Elements out;
    out.push_back(tagged(std::move(resolved), metadata, tag));
    return out;
}

// src and type are stored together or not at all, which is why handle_media tests for the key
// before reading it. A src of "a.mp3" with no type leaves only "tag".
Value handle_source(const html::NodeList& content_selector) {
    Value source = Value::object();
    source["tag"] = "source";
    std::optional<std::string> src = html::first_attribute(content_selector, "src");
    std::optional<std::string> type = html::first_attribute(content_selector, "type");
    if (non_empty(src) && non_empty(type)) {
        source["src"] = *src;
        source["type"] = *type;
    }
    return source;
}

}  // namespace zanth_tessel::loader::html_flat_base_handler
