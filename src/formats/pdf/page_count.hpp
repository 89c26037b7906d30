#pragma once
// Page count of a PDF held in memory, opened as MuPDF opens a stream of type "pdf" (damaged
// cross-reference tables are repaired; an encrypted file is counted without its password).
#include <string_view>

namespace zanth_tessel::formats::pdf {

// RuntimeError "cannot open empty document" for no bytes, "cannot open broken document" when
// MuPDF cannot open the data, and MuPDF's own message when it cannot count the pages. The bytes
// are read in place, not copied.
int count_pages_in_memory(std::string_view bytes);

}  // namespace zanth_tessel::formats::pdf
