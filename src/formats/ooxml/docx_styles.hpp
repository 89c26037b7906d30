#pragma once
// The paragraph styles of a word-processing document, named as the word processor's user
// interface shows them: the built-in names that the styles part stores in lower case
// ("heading 1", "header", "caption") come back capitalised ("Heading 1").
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "formats/ooxml/xml_document.hpp"

namespace zanth_tessel::ooxml {

class PartReader;

class DocxStyles {
public:
    DocxStyles() = default;
    // Reads a styles part (its w:style children of the root).
    explicit DocxStyles(PartReader& styles_part);

    // The display name of the paragraph style `style_id` names, or of the default paragraph
    // style when `style_id` is absent or names no paragraph style; nullopt when that style
    // does not exist or has no name.
    std::optional<std::string> paragraph_style_name(const std::optional<std::string>& style_id) const;

    // "heading 1" -> "Heading 1"; other names unchanged.
    static std::string display_name(std::string_view stored);

private:
    class Events;
    std::map<std::string, std::optional<std::string>, std::less<>> paragraph_styles_;  // id -> name
    std::optional<std::string> default_id_;
};

}  // namespace zanth_tessel::ooxml
