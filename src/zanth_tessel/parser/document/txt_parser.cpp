#include "zanth_tessel/parser/document/txt_parser.hpp"

#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/parser/document/markdown_blocks.hpp"

namespace zanth_tessel::parser {

using model::Element;
namespace element = model::element;

namespace {

// A line of a Markdown file as the text loader made it, not yet given a structure.
bool is_markdown_line(const Element& e) {
    return e.structure == element::UNCATEGORIZED_TEXT &&
           e.metadata.source_type() == model::element_metadata::TXT &&
           markdown_blocks::is_markdown_source(e.metadata.source());
}

}  // namespace

Value TXTParser::parse(const Value& loaded_elements, const Kwargs& kwargs) {
    return Element::to_list_dict(parse_elements(Element::from_list_dict(loaded_elements), kwargs));
}

std::vector<Element> TXTParser::parse_elements(std::vector<Element> elements, const Kwargs&) {
    std::vector<Element> parsed;
    parsed.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size();) {
        if (!is_markdown_line(elements[i])) {
            Element& e = parsed.emplace_back(std::move(elements[i++]));
            if (e.structure == element::UNCATEGORIZED_TEXT) e.structure = element::PARAGRAPH;
            continue;
        }
        // The run of one Markdown file's lines is read as headings, paragraphs and code blocks.
        std::vector<Element> run;
        const std::string source = elements[i].metadata.source();
        while (i < elements.size() && is_markdown_line(elements[i]) && elements[i].metadata.source() == source)
            run.push_back(std::move(elements[i++]));
        for (auto& block : markdown_blocks::read_blocks(std::move(run))) parsed.push_back(std::move(block));
    }
    return parsed;
}

}  // namespace zanth_tessel::parser
