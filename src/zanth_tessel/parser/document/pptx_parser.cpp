/*
 * Gives slide elements a structure and drops the blank ones. Parsing turns the dictionaries into
 * element records, hands a placeholder lookup to the shared restructuring helper, filters the
 * result and converts it back to dictionaries. Both the parse and the filter step log through a
 * logger that is created on first use and kept for the life of the instance.
 */
#include "zanth_tessel/parser/document/pptx_parser.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "support/text.hpp"
#include "zanth_tessel/parser/document/parser_utils.hpp"

namespace zanth_tessel::parser {

using model::Element;
namespace element = model::element;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kPlaceholderToStructure = {{
    {"TITLE", element::TITLE},
    {"CENTER_TITLE", element::TITLE},
    {"VERTICAL_TITLE", element::TITLE},
    {"SUBTITLE", element::PARAGRAPH},
    {"BODY", element::PARAGRAPH},
    {"VERTICAL_BODY", element::PARAGRAPH},
    {"FOOTER", element::FOOTER},
    {"DATE", element::FOOTER},
    {"SLIDE_NUMBER", element::FOOTER},
}};

// The table holds upper-case names, so the input is upper-cased before the comparison:
// "center_title" gives a title, while a name not in the table gives a paragraph.
std::string structure_for_placeholder(std::string_view placeholder) {
    std::string name = text::upper(placeholder);
    for (const auto& [type, structure] : kPlaceholderToStructure)
        if (type == name) return std::string(structure);
    return std::string(element::PARAGRAPH);
}

}  // namespace

zanth_tessel::logging::Logger& PPTXParser::logger() {
    // Made here, not in the constructor, so that a derived class's name is the one used.
    std::call_once(logger_once_, [this] { logger_ = zanth_core::LoggerManager().get_logger(class_name()); });
    return *logger_;
}

Value PPTXParser::parse(const Value& loaded_elements, const Kwargs&) {
    logger().debug("Parsing %d loaded elements", loaded_elements.is_array() ? loaded_elements.size() : 0);
    auto elements = Element::from_list_dict(loaded_elements);
    parser_utils::restructure_uncategorized(elements, "placeholder", structure_for_placeholder);
    auto cleaned = _remove_empty_elements(elements);
    logger().info("Finished parsing. %d elements retained after filtering.", cleaned.size());
    return Element::to_list_dict(cleaned);
}

// Copies what it keeps, so the caller's list stays as it was. Blankness is judged on the text
// alone; an element with metadata but no visible text is dropped too.
std::vector<Element> PPTXParser::_remove_empty_elements(const std::vector<Element>& elements) {
    std::vector<Element> kept;
    kept.reserve(elements.size());
    for (const auto& e : elements) {
        if (parser_utils::is_blank(e.text)) {
            logger().debug("Skipping empty or unsupported chart element");
            continue;
        }
        kept.push_back(e);
    }
    return kept;
}

}  // namespace zanth_tessel::parser
