/*
 * Renders the pages of a PDF as base64 PNG pictures, wraps each in a page element and folds in the
 * elements of earlier loaders. load() does the rendering; combine_page_and_component_elements()
 * then walks pages and components side by side, which needs both in the same page order. Each page
 * copies the texts and media of its components before they are moved in behind it, and
 * deduplicate_media() thins the gathered media.
 */
#include "zanth_tessel/loader/pdf/pdf_page_loader.hpp"

#include <set>

#include "formats/pdf/page_reader.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;

Value PDFPageLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "PDF", "PDF Page Loader");
    const ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::PDF));
    std::vector<Element> pages;
    {
        // The reader lives only inside this block, so it is destroyed before the elements are
        // combined.
        formats::pdf::PageReader reader(source);
        const auto log = zanth_core::LoggerManager().get_logger(class_name());
        if (const std::string missing = reader.missing_pages_warning(); !missing.empty()) log->warning("%s", missing);
        std::vector<std::string> warnings;
        for (int index = 0; index < reader.page_count(); ++index) {
            const std::string picture = digest::base64_encode(reader.render_png(index, dpi_, &warnings));
            for (const std::string& warning : warnings)
                log->warning("Page %d of PDF file '%s' %s", index + 1, source, warning);
            pages.push_back(pymupdf_utils::create_page_element(picture, index + 1, reader.page_rect(index), base,
                                                               std::string(model::element::PAGE)));
        }
    }
    // With nothing to fold in, the pages are returned as created: their text gains no trailing
    // line breaks and their media are not deduplicated.
    if (loaded_elements.is_null() || (loaded_elements.is_array() && loaded_elements.empty()))
        return Element::to_list_dict(pages);
    return Element::to_list_dict(
        combine_page_and_component_elements(std::move(pages), Element::from_list_dict(loaded_elements)));
}

// A single cursor, loaded_index, moves through the components and never goes back. With pages 1,
// 2, 3 and components of pages 1, 3, 2, page 1 takes the first, page 2 stops at once, page 3 takes
// the second, and the component of page 2 ends up behind page 3.
std::vector<Element> PDFPageLoader::combine_page_and_component_elements(std::vector<Element> page_elements,
                                                                        std::vector<Element> component_elements) {
    std::vector<Element> out;
    out.reserve(page_elements.size() + component_elements.size());
    size_t loaded_index = 0;
    for (Element& page : page_elements) {
        const Value page_number = page.metadata.get("page_number");
        const size_t start_index = loaded_index;
        std::vector<std::string> texts;
        Value media = page.metadata.get("media", Value::array());
        while (loaded_index < component_elements.size()) {
            const Element& component = component_elements[loaded_index];
            // Only components the cursor reaches are checked; those left for the tail are appended
            // without this test.
            if (!component.metadata.contains("page_number"))
                throw AttributeError("'ElementMetadata' object has no attribute 'page_number'");
            if (!py::equal(component.metadata.get("page_number"), page_number)) break;
            texts.push_back(component.text);
            const Value items = component.metadata.get("media", Value::array());
            if (!items.is_array()) throw TypeError("'media' of an element must be a list of media items");
            for (const Value& item : items) media.push_back(item);
            ++loaded_index;
        }
        // The blank line is added even when the page took no component.
        page.text += "\n\n" + text::join(texts, "\n");
        page.metadata.set("media", deduplicate_media(media));
        out.push_back(std::move(page));
        // Moving has to wait until here, because the loop above still reads text and metadata from
        // these components.
        for (size_t i = start_index; i < loaded_index; ++i) out.push_back(std::move(component_elements[i]));
    }
    // Components out of page order would vanish: they follow the last page as given.
    for (size_t i = loaded_index; i < component_elements.size(); ++i) out.push_back(std::move(component_elements[i]));
    return out;
}

Value PDFPageLoader::deduplicate_media(const Value& media_list) {
    Value kept = Value::array();
    std::set<std::string> seen_media_ids;
    for (const Value& item : media_list) {
        if (!item.is_object()) throw AttributeError("a media item must be a mapping");
        const auto id = item.find("media_id");
        // A missing, non-string or empty id does not count as an id, so such items are never
        // treated as duplicates.
        const bool has_id = id != item.end() && id->is_string() && !id->get<std::string>().empty();
        // insert() reports false for an id already seen, so the first item with that id stays and
        // later ones are dropped.
        if (has_id && !seen_media_ids.insert(id->get<std::string>()).second) continue;
        kept.push_back(item);
    }
    return kept;
}

}  // namespace zanth_tessel::loader
