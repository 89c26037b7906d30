#pragma once
// Markdown pipe tables, as a data frame's to_markdown() renders them (tabulate's "pipe" format).
// The one renderer of every table producer; its contract is docs/tables.md.
#include <string>
#include <vector>

#include "formats/frame/frame.hpp"
#include "support/value.hpp"

namespace zanth_tessel::frame {

struct MarkdownOptions {
    // Put the row labels in a first, unlabelled column (to_markdown(index=True), the default).
    bool index = true;
};

// The frame as a pipe table: the header line holds the column labels, then the alignment line,
// then one line per row (a cell with line breaks spreads over several lines). No final newline.
std::string to_markdown(const Frame& frame, const MarkdownOptions& options = {});

// The general form: tabulate(rows, headers, tablefmt="pipe"). With empty `headers` there is no
// header line and the alignment line comes first. Rows may differ in length (missing cells are
// null); headers shorter than the rows are padded with "" at the front.
std::string pipe_table(std::vector<std::string> headers, const std::vector<std::vector<Value>>& rows);

}  // namespace zanth_tessel::frame
