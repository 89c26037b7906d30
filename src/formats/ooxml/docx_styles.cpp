#include "formats/ooxml/docx_styles.hpp"

#include <array>

#include "formats/ooxml/namespaces.hpp"

namespace zanth_tessel::ooxml {

DocxStyles::DocxStyles(const xmlNode* styles_root) {
    for (const xmlNode* style : xml::children(styles_root, ns::W, "style")) {
        // A style without w:type is a paragraph style.
        if (xml::attr(style, ns::W, "type").value_or("paragraph") != "paragraph") continue;
        std::optional<std::string> id = xml::attr(style, ns::W, "styleId");
        if (!id) continue;
        std::optional<std::string> name;
        if (const xmlNode* n = xml::child(style, ns::W, "name")) {
            if (auto value = xml::attr(n, ns::W, "val")) name = display_name(*value);
        }
        if (!default_id_ && xml::on_off(xml::attr(style, ns::W, "default"), false)) default_id_ = *id;
        paragraph_styles_.emplace(*id, std::move(name));
    }
}

std::optional<std::string> DocxStyles::paragraph_style_name(const std::optional<std::string>& style_id) const {
    if (style_id) {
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
