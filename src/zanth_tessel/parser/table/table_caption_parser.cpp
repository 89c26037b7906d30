/*
 * Finds each table's caption in the neighbouring elements and writes it into the table. Blank
 * elements are dropped first, then the elements that can take part are copied into a list of their
 * own, where a table's neighbours sit directly beside it. The upper pass and then the lower pass
 * edit that list in place, and the results go back into the slots they came from. Element
 * structure must stay unchanged meanwhile, because the way back picks the slots by structure
 * again.
 */
#include "zanth_tessel/parser/table/table_caption_parser.hpp"

#include <algorithm>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::parser {

namespace table_caption_parser {
namespace {

bool is_terminator(char c) { return c == '.' || c == '!' || c == '?'; }

// With the flag, "Intro. Table 1: sales." gives the caption " Table 1: sales." and the remaining
// text "Intro."; the setters strip the leading space later.
std::pair<std::string, std::string> last_sentence(const std::string& text, bool remove) {
    // The last piece between terminators that holds more than white space.
    std::string last;
    std::size_t start = 0;
    // Running to i == size() closes the last piece when the text ends without a terminator.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_terminator(text[i])) continue;
        std::string_view piece(text.data() + start, i - start);
        if (!text::strip(piece).empty()) last = std::string(piece);
        start = i + 1;
    }
    if (last.empty()) return {text, remove ? std::string() : text};
    // What follows the last non-blank piece is terminators and white space, so rfind lands on that
    // piece and not on an earlier repeat of the same words. The substring from there keeps the
    // closing terminator.
    std::size_t position = text.rfind(last);
    return {text.substr(position), remove ? text.substr(0, position) : text};
}

// "Table 2: costs. More." gives the caption "Table 2: costs." and, with the flag, the remaining
// text "More.".
std::pair<std::string, std::string> first_sentence(const std::string& text, bool remove) {
    std::size_t end = std::find_if(text.begin(), text.end(), is_terminator) - text.begin();
    std::string caption = end < text.size() ? text.substr(0, end + 1) : text;
    return {caption, remove ? text::lstrip(std::string_view(text).substr(caption.size())) : text};
}

}  // namespace

// The flag is captured by value, so the extractor stays valid after this call returns.
CaptionExtractor curry_upper_caption_extractor(bool remove_caption_from_element) {
    return [remove_caption_from_element](const std::string& text) {
        return last_sentence(text, remove_caption_from_element);
    };
}

CaptionExtractor curry_lower_caption_extractor(bool remove_caption_from_element) {
    return [remove_caption_from_element](const std::string& text) {
        return first_sentence(text, remove_caption_from_element);
    };
}

}  // namespace table_caption_parser

namespace {

namespace tcp = table_caption_parser;
using model::Element;
namespace element = model::element;

bool flag(const Kwargs& kwargs, std::string_view name, bool fallback) {
    const Value* value = kwargs.find(name);
    return value ? py::truthy(*value) : fallback;
}

// Booleans are tested before numbers and count as 1 or 0. A present value of another non-numeric
// kind is a TypeError, not the fallback.
double number(const Kwargs& kwargs, std::string_view name, double fallback) {
    const Value* value = kwargs.find(name);
    if (!value) return fallback;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (!value->is_number()) throw TypeError("'" + std::string(name) + "' must be a number");
    return value->get<double>();
}

double max_caption_length(const Kwargs& kwargs) { return number(kwargs, tcp::MAX_CAPTION_LENGTH, 400); }

bool remove_caption(const Kwargs& kwargs) { return flag(kwargs, tcp::REMOVE_CAPTION_FROM_ELEMENT, false); }

// The host's extractor under `name`, else the default made anew for this cut.
tcp::CaptionExtractor extractor(const Kwargs& kwargs, std::string_view name,
                                tcp::CaptionExtractor (*make_default)(bool)) {
    if (!kwargs.contains(name)) return make_default(remove_caption(kwargs));
    // A host's extractor is not told the removal flag: what it returns as remaining text is stored
    // as it is.
    const auto* given = kwargs.object<tcp::CaptionExtractor>(name);
    if (!given || !*given) throw TypeError("'" + std::string(name) + "' must be a caption extractor");
    return *given;
}

// A double, so that it compares directly with a limit that may be fractional.
double length(const std::string& text) { return static_cast<double>(text::length(text)); }

bool takes_part(const Element& e) {
    return std::find(tcp::TABLE_AND_CAPTION_STRUCTURE.begin(), tcp::TABLE_AND_CAPTION_STRUCTURE.end(), e.structure) !=
           tcp::TABLE_AND_CAPTION_STRUCTURE.end();
}

bool blank(const Element& e) { return text::strip(e.text).empty(); }

void drop_blank(std::vector<Element>& elements) {
    elements.erase(std::remove_if(elements.begin(), elements.end(), blank), elements.end());
}

}  // namespace

Value TableCaptionParser::parse(const Value& loaded_elements, const Kwargs& kwargs) {
    return Element::to_list_dict(parse_elements(Element::from_list_dict(loaded_elements), kwargs));
}

std::vector<Element> TableCaptionParser::parse_elements(std::vector<Element> elements, const Kwargs& kwargs) {
    // Blank elements go before the search, otherwise one between a paragraph and a table would
    // count as the table's neighbour.
    drop_blank(elements);
    Elements participating;
    for (const auto& e : elements)
        if (takes_part(e)) participating.push_back(e);
    if (flag(kwargs, tcp::UPPER_ELEMENT_IS_CAPTION, true)) _extract_upper_table_caption(participating, kwargs);
    if (flag(kwargs, tcp::LOWER_ELEMENT_IS_CAPTION, false)) _extract_lower_table_caption(participating, kwargs);
    // The passes neither add, remove nor reorder entries, so the n-th participating element
    // belongs to the n-th slot that takes part.
    std::size_t next = 0;
    for (auto& e : elements)
        if (takes_part(e)) e = std::move(participating[next++]);
    // Captions taken out of their elements leave empty text behind; those elements disappear here.
    drop_blank(elements);
    return elements;
}

// With max_caption_elements 2 and the list A, B, table, the caption starts as "B", then A is
// joined in front to give "A\nB", and the search stops at the start of the list.
TableCaptionParser::Elements& TableCaptionParser::_extract_upper_table_caption(Elements& elements, const Kwargs& kwargs) {
    const bool remove = remove_caption(kwargs);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!_is_table_with_upper_caption(elements, i)) continue;
        // Counts the elements already in the caption; the nearest one is taken without a test of
        // its length.
        std::size_t count = 1;
        std::string caption = elements[i - 1].text;
        while (_can_include_previous_element(elements, caption, i, count, kwargs)) {
            ++count;
            caption = elements[i - count].text + "\n" + caption;
            if (remove) elements[i - count].text.clear();
        }
        // With a whole-number limit this cut concerns a single over-long element: joined texts had
        // a sum below the limit, and the added line break brings them at most up to it.
        if (length(caption) > max_caption_length(kwargs)) {
            auto [cut, remaining] = extractor(kwargs, tcp::UPPER_CAPTION_EXTRACTOR, tcp::curry_upper_caption_extractor)(caption);
            caption = std::move(cut);
            // With the default extractor and no removal, this is the whole text again, so the
            // element keeps its content.
            elements[i - 1].text = std::move(remaining);
        } else if (remove) {
            elements[i - 1].text.clear();
        }
        elements[i] = _set_element_table_upper_caption(std::move(elements[i]), caption);
    }
    return elements;
}

bool TableCaptionParser::_is_table_with_upper_caption(const Elements& elements, std::size_t index) {
    // A table right below another table gets no upper caption, and index 0 has nothing above it;
    // that test comes first to guard index - 1.
    return index != 0 && elements[index].structure == element::TABLE && elements[index - 1].structure != element::TABLE;
}

bool TableCaptionParser::_can_include_previous_element(const Elements& elements, const std::string& table_caption,
                                                       std::size_t index, std::size_t caption_elements_count,
                                                       const Kwargs& kwargs) {
    // Keeps the unsigned subtraction below from wrapping. At index 2 with one element taken, the
    // candidate is element 0; with two taken there is none left.
    if (index < caption_elements_count + 1) return false;
    const Element& previous = elements[index - caption_elements_count - 1];
    // The count is compared before the next element is added, so the default of 1 never joins a
    // second one. Under a limit of 400, texts of 200 and 199 join, while 200 and 200 do not.
    return previous.structure != element::TABLE &&
           static_cast<double>(caption_elements_count) < number(kwargs, tcp::MAX_CAPTION_ELEMENTS, 1) &&
           length(table_caption) + length(previous.text) < max_caption_length(kwargs);
}

// The stripped caption goes in front of the table's text after a blank line, and the same string
// goes into the metadata.
Element TableCaptionParser::_set_element_table_upper_caption(Element table, const std::string& table_caption) {
    std::string caption = text::strip(table_caption);
    table.text = caption + "\n\n" + table.text;
    table.metadata.set("upper_table_caption", caption);
    return table;
}

// Mirrors the upper pass downwards: later elements are appended, so the caption keeps reading
// order, and an over-long one is cut to its first sentence. It works on the texts the upper pass
// left.
TableCaptionParser::Elements& TableCaptionParser::_extract_lower_table_caption(Elements& elements, const Kwargs& kwargs) {
    // Without this return, size() - 1 would wrap on an empty list.
    if (elements.empty()) return elements;
    const std::size_t last_index = elements.size() - 1;
    const bool remove = remove_caption(kwargs);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!_is_table_with_lower_caption(elements, i)) continue;
        std::size_t count = 1;
        std::string caption = elements[i + 1].text;
        while (_can_include_next_element(elements, caption, i, count, last_index, kwargs)) {
            ++count;
            caption += "\n" + elements[i + count].text;
            if (remove) elements[i + count].text.clear();
        }
        if (length(caption) > max_caption_length(kwargs)) {
            auto [cut, remaining] = extractor(kwargs, tcp::LOWER_CAPTION_EXTRACTOR, tcp::curry_lower_caption_extractor)(caption);
            caption = std::move(cut);
            elements[i + 1].text = std::move(remaining);
        } else if (remove) {
            elements[i + 1].text.clear();
        }
        elements[i] = _set_element_table_lower_caption(std::move(elements[i]), caption);
    }
    return elements;
}

bool TableCaptionParser::_is_table_with_lower_caption(const Elements& elements, std::size_t index) {
    // Written as index + 1 < size() so that the last element, which has nothing below it, is ruled
    // out before it is read past.
    return index + 1 < elements.size() && elements[index].structure == element::TABLE &&
           elements[index + 1].structure != element::TABLE;
}

bool TableCaptionParser::_can_include_next_element(const Elements& elements, const std::string& table_caption,
                                                   std::size_t index, std::size_t caption_elements_count,
                                                   std::size_t last_index, const Kwargs& kwargs) {
    // `last_index` is itself a valid position: with last_index 3, a table at 1 and one element
    // taken, the candidate is element 3.
    if (index + caption_elements_count + 1 > last_index) return false;
    const Element& next = elements[index + caption_elements_count + 1];
    return next.structure != element::TABLE &&
           static_cast<double>(caption_elements_count) < number(kwargs, tcp::MAX_CAPTION_ELEMENTS, 1) &&
           length(table_caption) + length(next.text) < max_caption_length(kwargs);
}

// The caption follows the table's text, so a table with both captions reads upper caption, table,
// lower caption.
Element TableCaptionParser::_set_element_table_lower_caption(Element table, const std::string& table_caption) {
    std::string caption = text::strip(table_caption);
    table.text = table.text + "\n\n" + caption;
    table.metadata.set("lower_table_caption", caption);
    return table;
}

}  // namespace zanth_tessel::parser
