#pragma once
// Reading delimited text into a Frame, as a data frame's CSV reader does with its interpreted
// engine, every column read as text and no missing-value detection.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "formats/frame/frame.hpp"

namespace zanth_tessel::frame {

struct CsvOptions {
    // One character: Python's csv rules (quote '"', doubled quotes, strict). Longer: a regular
    // expression that splits each stripped line, without quoting.
    std::string sep = ",";
    // Row number (counted from 0, blank lines not counted) of the header row; rows above it are
    // skipped. None: no header, columns labelled 0, 1, 2, ...
    std::optional<std::size_t> header;
};

// Python's csv limit on the length of one field, in characters.
inline constexpr std::size_t kCsvFieldSizeLimit = 131072;
// Bounds on what a small file can make the reader hold: fields in one record, and cells of the
// whole table (short rows padded to the table's width count in full).
inline constexpr std::size_t kCsvMaxFieldsPerRecord = 100'000;
inline constexpr std::size_t kCsvMaxCells = 20'000'000;

// Reads decoded UTF-8 text (a leading byte-order mark is dropped). Every cell read is a string.
// - Blank lines (no field, or one field of whitespace) are skipped.
// - The column count is the header row's (or the first row's) field count; shorter rows are
//   padded with null (missing cells) and a longer row is a ValueError
//   "Expected N fields in line L, saw M".
// - Header labels: an empty one becomes "Unnamed: i", repeated ones get ".1", ".2", ... .
// - When the first data row is longer than the header, the table gets a column for each field
//   beyond the header's, labelled as an empty label would be ("Unnamed: i"). Row labels are never
//   taken from the data.
// ValueError "No columns to parse from file" for text without any row; ValueError with Python's
// csv message for malformed quoting or an over-long field; ValueError naming the line for a
// record or a table over the bounds above.
Frame read_csv(std::string_view text, const CsvOptions& options = {});

}  // namespace zanth_tessel::frame

namespace zanth_tessel::frame {

// Every record of comma-separated UTF-8 text as a list of field strings, as Python's csv.reader
// gives them with the default dialect: quoted fields, doubled quotes, line ends inside quotes
// kept, an empty line an empty record, nothing dropped or decoded (a byte-order mark stays in the
// first field). Quoting is read leniently, as that dialect reads it (not strict): a character
// after a closing quote joins the field ("a"b is ab), and a quoted field still open at the end
// of the text takes the rest of it. The field and record bounds apply (ValueError).
std::vector<std::vector<std::string>> read_csv_rows(std::string_view text);

}  // namespace zanth_tessel::frame
