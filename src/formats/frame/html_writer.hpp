#pragma once
// HTML text of a frame as a data frame's to_html() writes it with its defaults: a bordered
// "dataframe" table, a head row of right-aligned column labels, one body row per data row, the
// row labels as header cells when the index is shown. Cell texts are HTML-escaped (&, <, >) and
// stripped; in body cells tabs and line breaks appear as the escapes \t, \r and \n; a missing
// cell reads "None". No trailing line break.
#include <string>

#include "formats/frame/frame.hpp"

namespace zanth_tessel::frame {

std::string to_html(const Frame& frame, bool index = true);

}  // namespace zanth_tessel::frame
