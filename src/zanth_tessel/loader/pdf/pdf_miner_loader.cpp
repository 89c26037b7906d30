/*
 * Turns the text layer of a PDF into one element per text container, in the order the page walk
 * delivers them. load() only converts the list that load_elements() builds. There, for_each_page
 * calls a lambda for each page, which cleans the text, ranks the container's fonts and appends to
 * one shared list. The same walk takes the outline as an output, so it is attached after the walk
 * has ended.
 */
#include "zanth_tessel/loader/pdf/pdf_miner_loader.hpp"

#include "platform/zanth_core/logger_manager.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_text_pages.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;
using namespace formats::pdf;

namespace {

// Line ends become spaces, each pair of spaces one space (a single pass), ends stripped.
std::string clean_text(const std::string& raw) {
    std::string spaced = text::replace(raw, "\n", " ");
    std::string halved;
    halved.reserve(spaced.size());
    // A copied space swallows one space right behind it, and the scan resumes after that pair.
    // Three spaces therefore leave two: the first pair gives one and the third stands alone. Line
    // ends must already be spaces here, or a space beside a line end would not count as a pair.
    for (size_t i = 0; i < spaced.size(); ++i) {
        halved += spaced[i];
        if (spaced[i] == ' ' && i + 1 < spaced.size() && spaced[i + 1] == ' ') ++i;
    }
    return text::strip(halved);
}

// Items with a negative char_index have no entry in chars, so they are passed over before the
// lookup.
Value ranked_styles(const TextContainer& container, const std::vector<Char>& chars) {
    pdf_text_pages::StyleTally tally;
    // A bare line's children are characters, not lines: it has no counted character.
    if (!container.is_line)
        for (const TextLine& line : container.lines)
            for (const LineItem& item : line.items)
                if (item.char_index >= 0) tally.add(chars[item.char_index]);
    return tally.ranked();
}

}  // namespace

Value PDFMinerLoader::load(const std::string& source, const Value&, const Kwargs& kwargs) {
    return Element::to_list_dict(load_elements(source, kwargs));
}

std::vector<Element> PDFMinerLoader::load_elements(const std::string& source, const Kwargs& kwargs) {
    validate_file_extension(source, "PDF", "PDF Miner Loader");
    const ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::PDF));
    const ElementMetadata declared(base.source(), base.source_type(), base.loaded_datetime());
    std::vector<Element> elements;
    const auto log = zanth_core::LoggerManager().get_logger(class_name());
    Outline outline;
    pdf_text_pages::for_each_page(source, *log, [&](const pdf_text_pages::PageText& page) {
        for (const TextContainer& container : page.containers) {
            std::string text = clean_text(container_text(container, page.content.chars));
            // Tested after cleaning, so a container holding only spaces and line ends yields no
            // element.
            if (text.empty()) continue;
            elements.emplace_back(
                std::move(text),
                pdf_text_pages::text_metadata(declared, ranked_styles(container, page.content.chars),
                                              pdf_text_pages::coordinates(container.x0, container.y0, container.x1,
                                                                          container.y1, page.layout_height),
                                              page.layout_width, page.layout_height, page.page_index + 1));
        }
    }, &outline);
    // Has to follow the walk: the first element, whose metadata receives the outline, must be in
    // the list by then.
    pdf_loader_utils::attach_outline(elements, outline, source, *log);
    return elements;
}

}  // namespace zanth_tessel::loader
