#pragma once
// TextInjectPDFPlumberLoader: the ruled tables of the PDF with their cells filled by the words of
// PDFMinerWordLoader: each word goes to the first cell that holds its centre, words joined by
// single spaces in the word loader's order; a word placed once is not offered again. Words set
// larger than the threshold (default: twice the most frequent word size) stay out of cells. A
// table that receives no word is dropped. Merged into the earlier loader's elements when given.
#include <string>
#include <vector>

#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class TextInjectPDFPlumberLoader : public BaseLoader {
public:
    // Options: `original_source`, `font_size_threshold` (number; absent or null: the default);
    // every option also reaches the merge.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

    // The most frequent `font_size` of the words (a missing one counts as 0), ties to the first
    // seen; 0 for no words.
    static double paragraph_font_size(const std::vector<model::Element>& words);
};

}  // namespace zanth_tessel::loader
