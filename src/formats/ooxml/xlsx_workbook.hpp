#pragma once
// A workbook read whole: the sheet list in tab order (hidden sheets included, chart sheets
// marked), and for every worksheet its cell values with cached formula results, merged ranges
// resolved to their top-left value, and numbers in date, time and elapsed-time formats told
// apart by their number formats (1900 or 1904 date base).
//
// A sheet's grid runs from A1 to the last recorded row and column. When that rectangle would be
// unreasonably large (a stray formatted cell far from the data), it is cut to the last cell
// that holds a value.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/ooxml/package_limits.hpp"

namespace zanth_tessel::ooxml {

struct XlsxValue {
    enum class Kind : std::uint8_t {
        empty,
        string,    // text: the characters
        error,     // text: as stored, e.g. "#DIV/0!"
        boolean,   // number: 0 or 1
        integer,   // text: the decimal digits, with "-" when negative
        real,      // number
        datetime,  // number: the serial day number (days since the workbook's epoch)
        time,      // number: the serial, below one day
        duration,  // number: elapsed days
        iso_date,  // text: an ISO 8601 date, time or date-time stored as such (t="d")
    };
    Kind kind = Kind::empty;
    double number = 0;
    std::string text;
};

struct XlsxCivilTime {
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
};

class XlsxSheet {
public:
    const std::string& name() const { return name_; }
    bool is_chartsheet() const { return chartsheet_; }
    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }
    // The value at a 0-based position of the grid; a merged range's covered positions give the
    // value of its top-left cell.
    const XlsxValue& at(std::size_t row, std::size_t column) const;

private:
    friend class XlsxWorkbook;
    friend class XlsxSheetReader;
    std::string name_;
    bool chartsheet_ = false;
    std::size_t rows_ = 0, columns_ = 0;
    std::vector<XlsxValue> values_;       // index 0 is the empty value
    std::vector<std::uint32_t> grid_;     // rows_ x columns_ indexes into values_
};

class XlsxWorkbook {
public:
    // Grids above this many positions are cut to their last non-empty cell; a sheet whose values
    // alone need more is refused with a ValueError.
    static constexpr std::size_t MAX_GRID_CELLS = 4'000'000;

    // FileNotFoundError, or ValueError naming the file for a damaged package, a missing part,
    // malformed XML or a package that is no workbook.
    explicit XlsxWorkbook(const std::string& path, PackageLimits limits = {});

    const std::vector<XlsxSheet>& sheets() const { return sheets_; }
    bool date1904() const { return date1904_; }

    // The date and time a serial day number stands for, rounded to the millisecond as Excel
    // stores them. ValueError when it lies outside years 1 to 9999.
    XlsxCivilTime civil_time(double serial) const;

private:
    std::vector<XlsxSheet> sheets_;
    bool date1904_ = false;
};

}  // namespace zanth_tessel::ooxml
