#pragma once
// What the Markdown tables of one document may render to. Padding makes a table's text grow with
// rows times the widest cell of each column, so a few bytes of input can ask for gigabytes: a
// long cell on the first row and a cell twenty thousand rows below it is enough. The renderer
// counts a table's padded size before writing it and charges it here.
#include <cstddef>
#include <string>
#include <string_view>

#include "support/errors.hpp"

namespace zanth_tessel::frame {

// A table whose rendering would pass a bound. The message names the document and the table.
ZT_DEFINE_ERROR(TableTooLargeError, ValueError)

// The one owner of the table-text limits: the Markdown renderer, the HTML table grids and the
// office readers all take their bounds from here, and every table over one of them is a
// TableTooLargeError.
class RenderBudget {
public:
    // A column is padded to the widest of its cells (and its header plus two) that is at most
    // this many code points wide; a longer cell is written as it is and overflows its column (the
    // pipe table stays valid; only its alignment suffers). One long note then costs its own text,
    // not its length again on every row, and the column's other cells stay aligned.
    static constexpr std::size_t kMaxPaddedWidth = 128;
    // Characters of one rendered table (padding, separators and line ends included) and of all
    // the tables of one document, beyond which a table fails; a larger table passes while its
    // rendering stays within kMaxPaddingFactor times its cell text (a large delimited-text file
    // is one table whose text grows with the file). With padding capped, what passes these is
    // growth no cell text pays for: a spanning cell's text copied into every slot it covers.
    // The same two figures bound the text a table reader lays out before rendering (the cells of
    // an HTML grid or an office table, merged text repeated), one table and one document.
    static constexpr std::size_t kMaxTableCharacters = std::size_t{64} << 20;
    static constexpr std::size_t kMaxDocumentCharacters = std::size_t{256} << 20;
    static constexpr std::size_t kMaxPaddingFactor = 8;

    // The width a column is padded to, from the widths of its cells (each line of a multi-line
    // cell) and its header plus two: the widest that is at most kMaxPaddedWidth.
    class PaddedWidth {
    public:
        void add(std::size_t width) {
            if (width <= kMaxPaddedWidth && width > width_) width_ = width;
        }
        std::size_t width() const { return width_; }

    private:
        std::size_t width_ = 0;
    };

    // `source` names the document in messages (a file name, an address).
    explicit RenderBudget(std::string source) : source_(std::move(source)) {}

    const std::string& source() const { return source_; }

    // What one table made of `cell_characters` of cell text may grow to: kMaxTableCharacters, or
    // kMaxPaddingFactor times its cell text when that is more.
    static std::size_t table_allowance(std::size_t cell_characters);

    // Counts a table that renders to `characters` from `cell_characters` of cell text;
    // TableTooLargeError naming the source and the table when it is over the table's allowance
    // or the document's, and then nothing is counted. The table is named `table` ("sheet Data",
    // "page 2, table 1"), or else by its place among the tables charged here ("table 3").
    void charge(std::size_t characters, std::size_t cell_characters, std::string_view table);

private:
    std::string source_;
    std::size_t characters_ = 0;
    std::size_t cell_characters_ = 0;
    std::size_t tables_ = 0;
};

}  // namespace zanth_tessel::frame
