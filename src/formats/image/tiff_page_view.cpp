/*
 * Patches its own copy of a TIFF so that one directory at a time looks like the only one. page()
 * first restores the link it cut last time, then aims the header at the wanted directory and
 * zeroes that directory's link. It checks no offsets, so the chain must come from the same bytes.
 */
#include "formats/image/tiff_page_view.hpp"

#include <utility>

namespace zanth_tessel::image {

TiffPageView::TiffPageView(std::string_view bytes, TiffChain chain) : file_(bytes), chain_(std::move(chain)) {}

std::string_view TiffPageView::page(std::size_t index) {
    if (linked_ != 0) put32(linked_, saved_link_);
    std::uint32_t ifd = chain_.directories.at(index);
    put32(4, ifd);
    std::size_t count = chain_.little ? (std::uint8_t(file_[ifd]) | std::uint8_t(file_[ifd + 1]) << 8)
                                      : (std::uint8_t(file_[ifd]) << 8 | std::uint8_t(file_[ifd + 1]));
    // The link follows the 2-byte count and the 12-byte entries: a directory at 8 with 10 entries
    // has it at 130.
    linked_ = ifd + 2 + 12 * count;
    saved_link_ = get32(linked_);
    put32(linked_, 0);
    return file_;
}

std::uint32_t TiffPageView::get32(std::size_t at) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t byte = std::uint8_t(file_[at + (chain_.little ? i : 3 - i)]);
        v |= byte << (8 * i);
    }
    return v;
}

void TiffPageView::put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file_[at + (chain_.little ? i : 3 - i)] = static_cast<char>(v >> (8 * i));
}

}  // namespace zanth_tessel::image
