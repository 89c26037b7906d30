#pragma once
// PDFMinerWordLoader: one element per word of the PDF's text layer: a word is a run of
// characters of one line between white space (drawn, or inserted by the layout analysis); its
// box is the union of its characters' rounded boxes, its fonts those of its own characters.
#include <string>
#include <vector>

#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_text_pages.hpp"

namespace zanth_tessel::loader {

class PDFMinerWordLoader : public BaseLoader {
public:
    // `loaded_elements` is ignored; option `original_source` replaces the path in `source`.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

    // A word as load() reports it, before it becomes an element.
    using Word = pdf_text_pages::Word;
    // The words of `source` in load()'s order, with its warnings and errors.
    static std::vector<Word> read_words(const std::string& source);
};

}  // namespace zanth_tessel::loader
