/*
 * Turns the events of a styles part into a map from paragraph style id to display name, plus the
 * id of the default paragraph style. The constructor runs the whole parse through a handler that
 * gathers one style at a time and stores it when its element ends. Lookups afterwards read just
 * that map and the default id.
 */
#include "formats/ooxml/docx_styles.hpp"

#include <array>

#include "formats/ooxml/namespaces.hpp"
#include "formats/ooxml/package.hpp"
#include "formats/ooxml/xml_sax.hpp"

namespace zanth_tessel::ooxml {

namespace {

// Copies the value, because end() needs it after start() has returned. A null pointer becomes
// nullopt, so an absent attribute stays distinct from an empty one.
std::optional<std::string> owned(const std::string_view* value) {
    return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace

// The styles part is read as events: a chain of a million styles, each based on the one before,
// makes a tree of gigabytes. A style's first w:name names it.
class DocxStyles::Events : public XmlSaxHandler {
public:
    explicit Events(DocxStyles& styles) : styles_(styles) {}

    void start(std::string_view ns_uri, std::string_view local, std::span<const XmlAttribute> attributes) override {
        // Counted before the namespace test, so that foreign elements too balance the decrement in
        // end(). The root is at depth 1, a style at 2 and its name at 3.
        ++depth_;
        if (ns_uri != ns::W) return;
        if (depth_ == 2 && local == "style") {
            in_style_ = true;
            named_ = false;
            type_ = owned(find_attribute(attributes, "type", ns::W));
            id_ = owned(find_attribute(attributes, "styleId", ns::W));
            default_ = owned(find_attribute(attributes, "default", ns::W));
            name_.reset();
        } else if (depth_ == 3 && in_style_ && local == "name" && !named_) {
            // Set even when the name has no value, so a second name never replaces the first.
            named_ = true;
            if (const std::string_view* value = find_attribute(attributes, "val", ns::W)) name_ = display_name(*value);
        }
    }

    void end(std::string_view, std::string_view) override {
        if (depth_-- != 2 || !in_style_) return;
        in_style_ = false;
        // A style without w:type is a paragraph style.
        if (type_.value_or("paragraph") != "paragraph" || !id_) return;
        // The first default paragraph style wins, and likewise emplace keeps the first style of a
        // repeated id.
        if (!styles_.default_id_ && xml::on_off(default_, false)) styles_.default_id_ = *id_;
        styles_.paragraph_styles_.emplace(*id_, std::move(name_));
    }

    void characters(std::string_view) override {}

private:
    DocxStyles& styles_;
    int depth_ = 0;
    bool in_style_ = false, named_ = false;
    std::optional<std::string> type_, id_, default_, name_;
};

DocxStyles::DocxStyles(PartReader& styles_part) {
    Events events(*this);
    parse_xml_events(styles_part, events);
}

std::optional<std::string> DocxStyles::paragraph_style_name(const std::optional<std::string>& style_id) const {
    if (style_id) {
        // A style that exists without a name gives nullopt here; it does not fall back to the
        // default style.
        if (auto it = paragraph_styles_.find(*style_id); it != paragraph_styles_.end()) return it->second;
    }
    if (default_id_) {
        if (auto it = paragraph_styles_.find(*default_id_); it != paragraph_styles_.end()) return it->second;
    }
    return std::nullopt;
}

std::string DocxStyles::display_name(std::string_view stored) {
    static constexpr std::array<std::string_view, 12> kBuiltIn = {
        "caption",   "footer",    "header",    "heading 1", "heading 2", "heading 3",
        "heading 4", "heading 5", "heading 6", "heading 7", "heading 8", "heading 9"};
    for (std::string_view name : kBuiltIn) {
        if (stored == name) {
            std::string out(stored);
            out[0] = static_cast<char>(out[0] - 'a' + 'A');
            return out;
        }
    }
    return std::string(stored);
}

}  // namespace zanth_tessel::ooxml
