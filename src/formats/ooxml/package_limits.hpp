#pragma once
// The size limits a package is opened with (Package), apart from the package itself, so that a
// reader's header can name them without the zip and XML libraries' headers.
#include <cstddef>

namespace zanth_tessel::ooxml {

struct PackageLimits {
    std::size_t max_part_size = std::size_t{256} << 20;   // uncompressed bytes of one part
    std::size_t max_total_size = std::size_t{1} << 30;    // uncompressed bytes read in all
    std::size_t max_entries = 100000;                     // zip entries
    std::size_t max_paragraphs = 500'000;                 // DOCX paragraphs read, all parts
};

}  // namespace zanth_tessel::ooxml
