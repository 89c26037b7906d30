#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/image/tiff_pages.hpp"

namespace zanth_tessel::image {

// A copy of a TIFF file in which each page in turn is the only one: the header points at its
// directory and that directory's link to the next is cut. Loading the first page then reads one
// directory, where loading page i of the file itself walks the i before it (quadratic in pages).
class TiffPageView {
public:
    TiffPageView(std::string_view bytes, TiffChain chain);

    // The file with page `index` alone, valid until the next call.
    std::string_view page(std::size_t index);
    std::size_t size() const { return chain_.directories.size(); }

private:
    std::uint32_t get32(std::size_t at) const;
    void put32(std::size_t at, std::uint32_t v);

    std::string file_;
    TiffChain chain_;
    std::size_t linked_ = 0;
    std::uint32_t saved_link_ = 0;
};

}  // namespace zanth_tessel::image
