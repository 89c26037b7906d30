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
    // What one table and all the tables of one document may render to, counted in characters
    // (padding, separators and line ends included) before anything is written. The bound is
    // measured on the cells: every cell a table holds (a header label, a row label, a cell its
    // file wrote, an empty one included) may take kMaxCellCharacters, its padding to the width cap
    // and its separators, on top of kMaxTableCharacters or kMaxPaddingFactor times the cell text,
    // whichever is more. A table whose cells all stand on one line thus never reaches it, however
    // wide its headers and however many its rows: an export is bounded by its reader's cell count
    // (the delimited-text reader's, the workbook's positions). What still passes it is padding
    // that no cell pays for: missing cells of short rows padded to a wide column (a file of a
    // wide header line and thousands of one-field lines), and the lines of a tall multi-line cell
    // repeated across every column of its row.
    // The two character figures also bound the text a table reader lays out before rendering
    // (the cells of an HTML grid or an office table, merged text repeated), one table and one
    // document.
    static constexpr std::size_t kMaxTableCharacters = std::size_t{64} << 20;
    static constexpr std::size_t kMaxDocumentCharacters = std::size_t{256} << 20;
    static constexpr std::size_t kMaxPaddingFactor = 8;
    // A cell padded to kMaxPaddedWidth, with the blank before it and " |" after it.
    static constexpr std::size_t kMaxCellCharacters = kMaxPaddedWidth + 3;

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
    // kMaxPaddingFactor times its cell text when that is more. The readers bound the text they
    // lay out by it.
    static std::size_t table_allowance(std::size_t cell_characters);
    // What a table of `cells` cells (missing ones not counted) holding `cell_characters` of text
    // may render to: table_allowance plus kMaxCellCharacters a cell.
    static std::size_t rendering_allowance(std::size_t cell_characters, std::size_t cells);

    // Counts a table of `cells` cells and `cell_characters` of cell text that renders to
    // `characters`; TableTooLargeError naming the source and the table when that is over the
    // table's rendering allowance or the document's, and then nothing is counted. The table is
    // named `table` ("sheet Data", "page 2, table 1"), or else by its place among the tables
    // charged here ("table 3").
    void charge(std::size_t characters, std::size_t cell_characters, std::size_t cells, std::string_view table);

private:
    std::string source_;
    std::size_t characters_ = 0;
    std::size_t cell_characters_ = 0;
    std::size_t cells_ = 0;
    std::size_t tables_ = 0;
};

}  // namespace zanth_tessel::frame
