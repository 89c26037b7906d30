#pragma once
// TableCaptionParser: the text element directly above a table (and, on request, the one below it)
// becomes the table's caption, in the table's text and in its metadata (`upper_table_caption`,
// `lower_table_caption`). Only tables, paragraphs, titles, headings and uncategorized text take
// part in the search; other elements are invisible to it and stay where they are. An over-long
// caption is cut to one sentence by a caption extractor, which the caller may replace.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

namespace table_caption_parser {

inline constexpr std::array<std::string_view, 11> TABLE_AND_CAPTION_STRUCTURE = {
    "table", "paragraph", "title", "uncategorized", "heading", "heading 1",
    "heading 2", "heading 3", "heading 4", "heading 5", "heading 6"};

inline constexpr std::string_view UPPER_ELEMENT_IS_CAPTION = "upper_element_is_caption";
inline constexpr std::string_view LOWER_ELEMENT_IS_CAPTION = "lower_element_is_caption";
inline constexpr std::string_view MAX_CAPTION_LENGTH = "max_caption_length";
inline constexpr std::string_view MAX_CAPTION_ELEMENTS = "max_caption_elements";
inline constexpr std::string_view REMOVE_CAPTION_FROM_ELEMENT = "remove_caption_from_element";
inline constexpr std::string_view UPPER_CAPTION_EXTRACTOR = "upper_caption_extractor";
inline constexpr std::string_view LOWER_CAPTION_EXTRACTOR = "lower_caption_extractor";

// Takes a caption text; returns (caption, remaining text). A host passes its own as a Kwargs
// object under UPPER_CAPTION_EXTRACTOR or LOWER_CAPTION_EXTRACTOR.
using CaptionExtractor = std::function<std::pair<std::string, std::string>(const std::string& text)>;

// The last sentence of the text, with the white space in front of it. With the flag, the
// remaining text is everything in front of it; without, the whole text. A text with no sentence
// (only terminators and white space) is its own caption, and the remaining text is then "" with
// the flag.
CaptionExtractor curry_upper_caption_extractor(bool remove_caption_from_element);
// The text up to and including its first ".", "!" or "?" (the whole text when it has none). With
// the flag, the remaining text is what follows, white space at its start removed.
CaptionExtractor curry_lower_caption_extractor(bool remove_caption_from_element);

}  // namespace table_caption_parser

class TableCaptionParser : public BaseParser {
public:
    // Keyword options: the names above (the flags by truth value, the two limits as numbers,
    // the extractors as CaptionExtractor objects); other names are ignored.
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;
    std::vector<model::Element> parse_elements(std::vector<model::Element> elements, const Kwargs& kwargs = {}) override;

protected:
    // The steps; the passes work in place on the participating list and return it.
    using Elements = std::vector<model::Element>;
    virtual Elements& _extract_upper_table_caption(Elements& elements, const Kwargs& kwargs);
    virtual bool _is_table_with_upper_caption(const Elements& elements, std::size_t index);
    virtual bool _can_include_previous_element(const Elements& elements, const std::string& table_caption,
                                               std::size_t index, std::size_t caption_elements_count,
                                               const Kwargs& kwargs);
    virtual model::Element _set_element_table_upper_caption(model::Element table, const std::string& table_caption);
    virtual Elements& _extract_lower_table_caption(Elements& elements, const Kwargs& kwargs);
    virtual bool _is_table_with_lower_caption(const Elements& elements, std::size_t index);
    virtual bool _can_include_next_element(const Elements& elements, const std::string& table_caption,
                                           std::size_t index, std::size_t caption_elements_count,
                                           std::size_t last_index, const Kwargs& kwargs);
    virtual model::Element _set_element_table_lower_caption(model::Element table, const std::string& table_caption);
};

}  // namespace zanth_tessel::parser
