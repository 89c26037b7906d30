/*
 * Finds fixed strings for a tag name by linear search: one lookup gives a formatting template, the
 * other a structure name from the model's element constants. Tags are compared exactly, so "H1"
 * matches nothing.
 */
#include "zanth_tessel/utils/html_constants.hpp"

#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::utils::html_constants {

std::optional<std::string_view> formatting_template(std::string_view tag) {
    for (const auto& [name, pattern] : FORMATTING_TAGS)
        if (name == tag) return pattern;
    return std::nullopt;
}

std::optional<std::string_view> Structure::get_structure(std::string_view tag) {
    namespace element = model::element;
    // Starts at 1 because H[0] is empty. The level indexes both arrays: "h3" matches H[3] and
    // returns HEADING[3].
    for (int level = 1; level <= element::MAX_HEADING_LEVEL; ++level)
        if (HTMLTags::H[level] == tag) return element::HEADING[level];
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTable = {{
        {"audio", element::AUDIO}, {"video", element::VIDEO}, {"footer", element::FOOTER},
        {"header", element::HEADER}, {"title", element::TITLE}, {"table", element::TABLE},
        {"img", element::IMAGE}, {"svg", element::IMAGE},
    }};
    for (const auto& [name, structure] : kTable)
        if (name == tag) return structure;
    return std::nullopt;
}

}  // namespace zanth_tessel::utils::html_constants
