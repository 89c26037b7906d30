#pragma once
// CSV text of a frame as a data frame's to_csv() writes it with its defaults: comma separator,
// "\n" after every line, minimal quoting (a field holding a comma, a double quote or a line feed
// is quoted, quotes doubled; a line of one empty field is written ""), missing cells empty.
#include <string>

#include "formats/frame/frame.hpp"

namespace zanth_tessel::frame {

// With `index`, every line starts with the row label, the header line with the index name
// (empty when unnamed).
std::string to_csv(const Frame& frame, bool index = true);

}  // namespace zanth_tessel::frame
