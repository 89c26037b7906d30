#include "zanth_tessel/loader/pdf/pdf_miner_word_loader.hpp"

#include "platform/zanth_core/logger_manager.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_text_pages.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;
using namespace formats::pdf;

std::vector<PDFMinerWordLoader::Word> PDFMinerWordLoader::read_words(const std::string& source) {
    std::vector<Word> words;
    const auto log = zanth_core::LoggerManager().get_logger("PDFMinerWordLoader");
    pdf_text_pages::for_each_page(source, *log, [&](const pdf_text_pages::PageText& page) {
        pdf_text_pages::page_words(page, words);
    });
    return words;
}

Value PDFMinerWordLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "PDF", "PDF Miner Word Loader");
    const ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::PDF));
    std::vector<Element> elements;
    for (Word& word : read_words(source)) {
        const Value styles = word.styles.ranked();
        ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
        metadata.set("font_size", styles.empty() ? Value(nullptr) : styles[0][0]);
        metadata.set("font_family", styles.empty() ? Value(nullptr) : styles[0][1]);
        metadata.set("coordinates", word.coordinates);
        metadata.set("layout_width", word.layout_width);
        metadata.set("layout_height", word.layout_height);
        metadata.set("page_number", word.page_number);
        metadata.set("sorted_element_format", styles);
        elements.emplace_back(std::move(word.text), std::move(metadata));
    }
    return Element::to_list_dict(elements);
}

}  // namespace zanth_tessel::loader
