/*
 * Turns the text layer of a PDF into one element per word. read_words() walks the pages and lets
 * page_words append to a single list, so words keep page order; load() then checks the extension,
 * builds the shared metadata and converts each word.
 */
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
    // Built once before the loop, so all words carry the same source, type and load time; nothing
    // else of base is handed on.
    const ElementMetadata declared(base.source(), base.source_type(), base.loaded_datetime());
    std::vector<Element> elements;
    // The loop owns the returned list, so each text can be moved out instead of copied.
    for (Word& word : read_words(source))
        elements.emplace_back(std::move(word.text),
                              pdf_text_pages::text_metadata(declared, word.styles.ranked(), word.coordinates,
                                                            word.layout_width, word.layout_height, word.page_number));
    return Element::to_list_dict(std::move(elements));
}

}  // namespace zanth_tessel::loader
