#include "zanth_tessel/loader/pdf/pdf_miner_word_loader.hpp"

#include <algorithm>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_text_pages.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;
using namespace formats::pdf;

namespace {

// Words of one container. A cursor walks the container's text beside its characters so that
// the spaces and line ends the layout analysis inserted end words too. The cursor moves by the
// length of each character's text (a ligature stands for several) and stops at the text's end.
class WordSplitter {
public:
    WordSplitter(const pdf_text_pages::PageText& page, std::vector<PDFMinerWordLoader::Word>& out)
        : page_(page), out_(out) {}

    void split(const TextContainer& container) {
        if (container.is_line) return;  // its children are characters, not lines
        const std::u32string text = text::decode(container_text(container, page_.content.chars));
        size_t cursor = 0;
        for (const TextLine& line : container.lines) {
            for (const LineItem& item : line.items) {
                if (item.char_index < 0) continue;
                const Char& c = page_.content.chars[item.char_index];
                const bool blank = text::is_space(c.text);
                if (cursor < text.size() && text::is_space(text[cursor]) && !blank) {
                    end_word();
                    while (cursor < text.size() && text::is_space(text[cursor])) ++cursor;
                }
                if (blank) {
                    end_word();
                } else {
                    word_ += c.text;
                    grow_box(c);
                    styles_.add(c);
                }
                cursor = std::min(text.size(), cursor + std::max<size_t>(1, text::length(c.text)));
            }
            end_word();
        }
    }

private:
    void grow_box(const Char& c) {
        const auto box = pdf_text_pages::coordinates(c.x0, c.y0, c.x1, c.y1, page_.layout_height);
        if (box_.empty()) {
            box_ = box;
            return;
        }
        box_[0] = std::min(box_[0], box[0]);
        box_[1] = std::max(box_[1], box[1]);
        box_[2] = std::max(box_[2], box[2]);
        box_[3] = std::min(box_[3], box[3]);
    }

    void end_word() {
        if (!word_.empty())
            out_.push_back({std::move(word_), std::move(box_), std::move(styles_), page_.page_index + 1,
                            page_.layout_width, page_.layout_height});
        word_.clear();
        box_.clear();
        styles_ = {};
    }

    const pdf_text_pages::PageText& page_;
    std::vector<PDFMinerWordLoader::Word>& out_;
    std::string word_;
    std::vector<std::int64_t> box_;
    pdf_text_pages::StyleTally styles_;
};

}  // namespace

std::vector<PDFMinerWordLoader::Word> PDFMinerWordLoader::read_words(const std::string& source) {
    std::vector<Word> words;
    const auto log = zanth_core::LoggerManager().get_logger("PDFMinerWordLoader");
    pdf_text_pages::for_each_page(source, *log, [&](const pdf_text_pages::PageText& page) {
        WordSplitter splitter(page, words);
        for (const TextContainer& container : page.containers) splitter.split(container);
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
