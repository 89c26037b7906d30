/*
 * Turns a spreadsheet package into sheets, each a grid of small indexes into a list of values. The
 * workbook constructor first reads the shared strings and the styles, since cells refer to both by
 * position, then passes the worksheets in workbook order to one reader, which adds up grid
 * positions and text across them. For each worksheet the parser's events collect cells and merged
 * ranges; only then is the grid sized, filled, and its merged positions resolved. Number formats
 * decide whether a stored number is a plain number, a date, a time or a duration. Dates stay
 * serial numbers until civil_time converts them under the workbook's date system.
 */
#include "formats/ooxml/xlsx_workbook.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "formats/ooxml/namespaces.hpp"
#include "formats/ooxml/package.hpp"
#include "formats/ooxml/xml_sax.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::ooxml {

namespace {

// The number formats that are built in (ids below 164) and concern dates and times.
std::string builtin_format(long id) {
    // StyleEvents::kinds asks here only when the styles part defines no format of its own for the
    // id. "General" has none of the letters is_date_format looks for, so any id not listed
    // classifies as a plain number.
    switch (id) {
        case 14: return "mm-dd-yy";
        case 15: return "d-mmm-yy";
        case 16: return "d-mmm";
        case 17: return "mmm-yy";
        case 18: return "h:mm AM/PM";
        case 19: return "h:mm:ss AM/PM";
        case 20: return "h:mm";
        case 21: return "h:mm:ss";
        case 22: return "m/d/yy h:mm";
        case 45: return "mm:ss";
        case 46: return "[h]:mm:ss";
        case 47: return "mmss.0";
        default: return "General";
    }
}

bool is_letter(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The first section of a format with quoted text and bracketed parts removed, except the
// elapsed-time brackets [h], [hh], [m], [mm], [s], [ss].
std::string stripped_format(std::string_view fmt) {
    // Without a semicolon find gives npos, and substr then keeps the whole format.
    fmt = fmt.substr(0, fmt.find(';'));
    std::string out;
    for (std::size_t i = 0; i < fmt.size();) {
        if (fmt[i] == '"') {
            // A quote or bracket that is never closed is not removed: control falls through to the
            // copy at the end of the loop, which also guarantees that i advances. For example
            // [Red]0"d" becomes 0, so neither the colour nor the quoted d can pass for a date
            // letter.
            std::size_t close = fmt.find('"', i + 1);
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        } else if (fmt[i] == '[') {
            std::size_t close = fmt.find(']', i + 1);
            if (close != std::string_view::npos) {
                std::string_view inner = fmt.substr(i + 1, close - i - 1);
                bool elapsed = inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" || inner == "ss";
                if (!elapsed) {
                    i = close + 1;
                    continue;
                }
            }
        }
        out += fmt[i++];
    }
    return out;
}

// A date or time format: a date or time letter that follows some character other than a
// backslash.
bool is_date_format(std::string_view fmt) {
    std::string s = stripped_format(fmt);
    // Starts at 1 because the test looks at the preceding character. In "yyyy" the second y
    // matches; in "0\d" the d follows a backslash and is literal text.
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] != '\\' && is_letter(s[i], "dmyhsDMYHS")) return true;
    return false;
}

// An elapsed-time format: [h], [m] or [s] (doubled or not) starting one of the forms
// [h]:mm:ss.0, [m]:ss.0, [s].0.
bool is_duration_format(std::string_view fmt) {
    fmt = fmt.substr(0, fmt.find(';'));
    for (std::size_t i = 0; i + 1 < fmt.size(); ++i) {
        if (fmt[i] != '[') continue;
        // Setting bit 0x20 folds an ASCII capital to lower case, so [H] and [h] are treated alike.
        char c = static_cast<char>(fmt[i + 1] | 0x20);
        if (c != 'h' && c != 'm' && c != 's') continue;
        std::size_t j = i + 2;
        // Takes one optional repeat of the same letter. For "[hh]:mm" j goes from 2 to 3 and finds
        // the bracket; "[hhh]" or "[hm]" does not match. What follows the bracket is not looked
        // at.
        if (j < fmt.size() && static_cast<char>(fmt[j] | 0x20) == c) ++j;
        if (j < fmt.size() && fmt[j] == ']') return true;
    }
    return false;
}

// The grid is 0-based, so code that turns a reference into a grid index subtracts 1 from both
// parts. Row 0 means that no row is known.
struct CellRef {
    std::size_t row = 0, column = 0;  // 1-based
};

// Parses letters, then digits, skipping dollar signs before either group, and writes the result
// only on success. "$AB$12" gives column 1 * 26 + 2 = 28 and row 12.
bool parse_ref(std::string_view ref, CellRef& out) {
    std::size_t i = 0, column = 0, row = 0;
    while (i < ref.size() && ref[i] == '$') ++i;
    std::size_t letters = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        column = column * 26 + static_cast<std::size_t>((ref[i] | 0x20) - 'a' + 1);
        // Three letters and seven digits at most keep both numbers small: columns up to 18278
        // (ZZZ) and rows up to 9999999.
        if (++letters > 3) return false;
        ++i;
    }
    while (i < ref.size() && ref[i] == '$') ++i;
    std::size_t digits = 0;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        row = row * 10 + static_cast<std::size_t>(ref[i] - '0');
        if (++digits > 7) return false;
        ++i;
    }
    // The whole text must be used up and both groups present, so "A", "12", "A1x" and "A0" are all
    // refused.
    if (i != ref.size() || letters == 0 || digits == 0 || row == 0) return false;
    out = {row, column};
    return true;
}

// The shared strings, read as events: an item's own t, or the first t of each of its runs;
// phonetic runs (rPh) are left out.
class SharedStringEvents : public XmlSaxHandler {
public:
    // One entry per si, in document order, since cells refer to a string by its position.
    std::vector<std::string> strings;

    void start(std::string_view ns_uri, std::string_view local, std::span<const XmlAttribute>) override {
        // Counts elements of every namespace, so that the matching end calls bring the depth back
        // exactly; only the tests below are limited to the spreadsheet namespace.
        ++depth_;
        if (ns_uri != ns::S) return;
        if (local == "si") {
            // The entry is added before any text arrives, so an item without text still takes its
            // place and later indexes do not shift.
            strings.emplace_back();
            item_depth_ = depth_;
            run_depth_ = -1;
        } else if (item_depth_ < 0) {
            return;
        } else if (depth_ == item_depth_ + 1 && local == "t") {
            text_depth_ = depth_;
        } else if (depth_ == item_depth_ + 1 && local == "r") {
            run_depth_ = depth_;
            run_taken_ = false;
        } else if (run_depth_ >= 0 && !run_taken_ && depth_ == run_depth_ + 1 && local == "t") {
            // Both kinds of t are matched by exact depth, directly under the item or directly
            // under a run. A t inside rPh sits one level below rPh, so it matches neither.
            text_depth_ = depth_;
            run_taken_ = true;
        }
    }

    void end(std::string_view, std::string_view) override {
        // At this point depth_ is still the depth of the element being closed; the decrement has
        // to come last. The value -1 stands for "not inside" and equals no real depth.
        if (depth_ == text_depth_) text_depth_ = -1;
        if (depth_ == run_depth_) run_depth_ = -1;
        if (depth_ == item_depth_) item_depth_ = -1;
        --depth_;
    }

    void characters(std::string_view text) override {
        // Appends because one text may arrive in several calls, and because the runs of an item
        // are joined into one string. text_depth_ is set only inside an si, so strings is not
        // empty here.
        if (text_depth_ >= 0) strings.back().append(text);
    }

private:
    int depth_ = 0, item_depth_ = -1, run_depth_ = -1, text_depth_ = -1;
    bool run_taken_ = false;
};

std::vector<std::string> read_shared_strings(Package& package, const std::string& part) {
    PartReader bytes = package.open(part);
    SharedStringEvents events;
    parse_xml_events(bytes, events);
    // The explicit move is needed: a member of a local object is not moved implicitly on return,
    // and the whole list would be copied.
    return std::move(events.strings);
}

// The styles part, read as events (a styles part may list millions of cell formats): the
// custom number formats of the first numFmts and the number format of each xf of the first
// cellXfs, as 0 (a number), 1 (a date) or 2 (a duration).
class StyleEvents : public XmlSaxHandler {
public:
    void start(std::string_view ns_uri, std::string_view local, std::span<const XmlAttribute> attributes) override {
        ++depth_;
        const bool ours = ns_uri == ns::S;
        // The counter goes up only when the tests before it hold, so it counts matching lists and
        // only the first one is opened. The depth test ties the list to a direct child of the
        // root.
        if (depth_ == 2 && ours && local == "numFmts" && formats_seen_++ == 0) list_ = List::formats;
        if (depth_ == 2 && ours && local == "cellXfs" && xfs_seen_++ == 0) list_ = List::xfs;
        // Entries are direct children of the open list. Checking list_ as well keeps out xf
        // elements that belong to other lists, such as cellStyleXfs.
        if (depth_ != 3 || !ours) return;
        if (list_ == List::formats && local == "numFmt") {
            const std::string_view* code = find_attribute(attributes, "formatCode");
            // If an id is defined twice, the later definition replaces the earlier one.
            custom_[number_attribute(attributes)] = code != nullptr ? std::string(*code) : std::string();
        } else if (list_ == List::xfs && local == "xf") {
            // Every xf adds an entry, with 0 when it names no format, because a cell's style
            // number is a position in this list.
            xf_formats_.push_back(number_attribute(attributes));
        }
    }

    void end(std::string_view, std::string_view) override {
        // Compares the depth of the closing element and then lowers it, so the end of any direct
        // child of the root closes the open list.
        if (depth_-- == 2) list_ = List::none;
    }

    void characters(std::string_view) override {}

    // Gives one kind per xf in the same order, classifying each distinct format id once. Call it
    // after the whole part is parsed, so that all custom formats are known.
    std::vector<int> kinds() const {
        std::vector<int> out;
        out.reserve(xf_formats_.size());
        std::map<long, int> kind_of;  // formats are few; cell formats may be millions
        for (long id : xf_formats_) {
            // try_emplace returns the existing entry when the id has been met before; only a new
            // id goes through the format tests.
            auto [known, added] = kind_of.try_emplace(id, 0);
            if (added) {
                auto it = custom_.find(id);
                const std::string fmt = it != custom_.end() ? it->second : builtin_format(id);
                // Duration is tested first because such formats pass the date test too: in
                // "[h]:mm:ss" the h follows a bracket, which is_date_format accepts.
                known->second = is_duration_format(fmt) ? 2 : is_date_format(fmt) ? 1 : 0;
            }
            out.push_back(known->second);
        }
        return out;
    }

private:
    enum class List { none, formats, xfs };

    static long number_attribute(std::span<const XmlAttribute> attributes) {
        const std::string_view* id = find_attribute(attributes, "numFmtId");
        // The view need not end in a null character, which strtol requires, hence the copy. A
        // missing attribute or one without leading digits gives 0.
        return id != nullptr ? std::strtol(std::string(*id).c_str(), nullptr, 10) : 0;
    }

    int depth_ = 0, formats_seen_ = 0, xfs_seen_ = 0;
    List list_ = List::none;
    std::map<long, std::string> custom_;
    std::vector<long> xf_formats_;
};

// A number as stored: integers keep their digits (canonical form), anything with a point or
// an exponent is a real.
bool parse_number(const std::string& text, XlsxValue& value) {
    // Accepts an integer only if an optional sign and digits make up the whole text. "-007"
    // becomes "-7", "+5" becomes "5", and "-0" becomes "0". Long integers keep every digit in text
    // even where the double in number has to round.
    if (text.find_first_of(".eE") == std::string::npos) {
        std::size_t i = 0;
        bool negative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == text.size() && i > start) {
            while (start + 1 < text.size() && text[start] == '0') ++start;
            value.kind = XlsxValue::Kind::integer;
            value.text.clear();
            // The digits from start on are already free of leading zeros, so zero is exactly "0"
            // here and loses its minus sign.
            if (negative && text.compare(start, std::string::npos, "0") != 0) value.text.push_back('-');
            value.text.append(text, start, std::string::npos);
            value.number = std::strtod(text.c_str(), nullptr);
            return true;
        }
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    // strtod must convert something and reach the end of the text; "12abc" fails. On failure value
    // has not been touched, so the caller can still store the text as a string.
    if (end == begin || *end != '\0') return false;
    value.kind = XlsxValue::Kind::real;
    value.number = d;
    return true;
}

// Howard Hinnant's days-from-civil and civil-from-days.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last in the year; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // Shifting a negative year by 399 makes the division round down instead of toward zero, so the
    // year of the era stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 is converted to unsigned and wraps, but the sum wraps back to m - 3. For 30 December
    // 1899 this gives 1377 + 2 = 1379, over 5 is 275, plus 29 is day 304 of the March-based year.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, int& year, int& month, int& day) {
    // The inverse of days_from_civil, counting from 1 January 1970. For z = 0 the era is 4, the
    // day of the era 135080, the year of the era 369 and the day of the year 306, which is month
    // index 10 and day 1: 1 January 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Month index 10 and 11 are January and February, which lie in the civil year after the
    // March-based one.
    year = static_cast<int>(y + (month <= 2));
}

}  // namespace

// One instance serves all sheets of a workbook, since the position and character totals must run
// on from sheet to sheet. It keeps references to the package, the strings and the format kinds, so
// these must outlive it and be complete before the first read.
class XlsxSheetReader {
public:
    XlsxSheetReader(Package& package, const std::vector<std::string>& strings, const std::vector<int>& xf_kinds)
        : package_(package), strings_(strings), xf_kinds_(xf_kinds) {}

    void read(const std::string& part, XlsxSheet& sheet) {
        std::string label = package_.label(part);
        // Worksheets are the part that grows with the data: read them as they are inflated, as
        // events, holding no more than the cell being read.
        PartReader bytes = package_.open(part);
        // The events object refers to label and sheet rather than owning them, so both have to
        // live until parsing is over.
        SheetEvents events(*this, sheet, label);
        parse_xml_events(bytes, events);
        std::vector<Cell>& cells = events.cells;
        std::vector<Range>& merges = events.merges;
        std::size_t max_row = events.max_row, max_col = events.max_col;
        std::size_t value_row = events.value_row, value_col = events.value_col;
        // Such a sheet keeps its size untouched and gets no grid. Cells without a value do raise
        // max_row, so a sheet of merely styled cells goes on.
        if (cells.empty() && merges.empty() && max_row == 0) return;  // no recorded cell
        std::size_t rows = max_row, cols = max_col;
        // Cells that are styled but empty can stretch the used area far beyond the data: values in
        // A1:C10 plus an empty cell in row 1048576 would ask for over a million rows. Only when
        // that exceeds the limit is the sheet cut, here to 10 x 3.
        if (rows * cols > XlsxWorkbook::MAX_GRID_CELLS) {
            // Cut to the cells that hold values, merged ranges over them included.
            std::set<std::pair<std::size_t, std::size_t>> valued;
            for (const Cell& cell : cells) valued.emplace(cell.row, cell.column);
            std::size_t vr = value_row, vc = value_col;
            for (const Range& range : merges) {
                // A range widens the cut only when its top-left cell has a value, as otherwise it
                // has nothing to show.
                if (valued.count({range.first.row, range.first.column})) {
                    vr = std::max(vr, range.last.row);
                    vc = std::max(vc, range.last.column);
                }
            }
            rows = vr;
            cols = vc;
            if (rows * cols > XlsxWorkbook::MAX_GRID_CELLS)
                throw ValueError(label + ": sheet '" + sheet.name_ + "' needs a grid of " + std::to_string(rows) +
                                 " x " + std::to_string(cols) + " cells, more than the limit of " +
                                 std::to_string(XlsxWorkbook::MAX_GRID_CELLS));
        }
        // Counted after the cut and before the grid is allocated, so the limit stops a workbook
        // before the memory is taken.
        workbook_positions_ += rows * cols;
        if (workbook_positions_ > kMaxWorkbookPositions)
            throw PackageLimitError(label + ": the sheets need more than " + std::to_string(kMaxWorkbookPositions) +
                                    " grid positions together, the limit for one workbook");
        sheet.rows_ = rows;
        sheet.columns_ = cols;
        // Index 0 is the default value that SheetEvents puts first in values_, so positions no
        // cell fills read as that value.
        sheet.grid_.assign(rows * cols, 0);
        for (const Cell& cell : cells) {
            // Both choices of rows and cols take in every recorded cell, so this only guards the
            // index below. If two cells with values name the same position, the later one wins.
            if (cell.row > rows || cell.column > cols) continue;
            sheet.grid_[(cell.row - 1) * cols + (cell.column - 1)] = cell.value;
        }
        // Has to run before the character count, which must see merged text at each position that
        // repeats it: 50 characters merged over 3 x 4 positions count as 600.
        resolve_merges(sheet, merges, label);
        merged_ = merged_ || !merges.empty();
        // The loaders write a merged range's value at every position it covers.
        for (std::uint32_t index : sheet.grid_) {
            // Checked at each position so that the sum stops as soon as the limit is passed. The
            // total continues from the sheets read before.
            workbook_characters_ += sheet.values_[index].text.size();
            if (workbook_characters_ > kMaxWorkbookCharacters)
                throw PackageLimitError(label + ": the cell text would exceed " + std::to_string(kMaxWorkbookCharacters) +
                                        " characters" + (merged_ ? " (merged cells repeated)" : "") +
                                        ", the limit for one workbook");
        }
    }

private:
    struct Range;

    // A position covered by a merged range (any position of a range but its top-left cell) has no
    // value of its own: it shows the top-left cell of the first range, in the sheet's order, that
    // holds it, unless that cell is itself covered, by an overlapping range, and so shows
    // nothing. A range's top-left cell outside the grid shows nothing either.
    void resolve_merges(XlsxSheet& sheet, const std::vector<Range>& merges, const std::string& label) {
        if (merges.empty()) return;
        const std::size_t rows = sheet.rows_, cols = sheet.columns_;
        // Ranges that do not overlap cover at most the grid; overlapping ones are bounded too.
        std::size_t area = 0;
        for (const Range& range : merges) {
            // A range that starts outside the grid is skipped here and in both later loops. For
            // the others first lies inside the grid and is not beyond last, so the unsigned
            // subtractions cannot go below zero.
            if (range.first.row > rows || range.first.column > cols) continue;
            area += (std::min(range.last.row, rows) - range.first.row + 1) *
                    (std::min(range.last.column, cols) - range.first.column + 1);
            // The sum bounds the work of the marking loop below, which visits every position of
            // every range and would otherwise grow with the number of overlapping ranges.
            if (area > 2 * XlsxWorkbook::MAX_GRID_CELLS)
                throw ValueError(label + ": sheet '" + sheet.name_ + "' has merged ranges over more than " +
                                 std::to_string(2 * XlsxWorkbook::MAX_GRID_CELLS) + " positions");
        }
        constexpr std::uint32_t kNone = UINT32_MAX;
        std::vector<std::uint32_t> owner(rows * cols, kNone);  // the first range holding each position
        std::vector<bool> covered(rows * cols, false);
        for (std::size_t k = 0; k < merges.size(); ++k) {
            const Range& range = merges[k];
            if (range.first.row > rows || range.first.column > cols) continue;
            const std::size_t start = (range.first.row - 1) * cols + (range.first.column - 1);
            for (std::size_t r = range.first.row; r <= std::min(range.last.row, rows); ++r)
                for (std::size_t c = range.first.column; c <= std::min(range.last.column, cols); ++c) {
                    const std::size_t at = (r - 1) * cols + (c - 1);
                    // The first range in sheet order keeps the position; later ones can only mark
                    // it covered. With A1:B2 followed by B2:C3, B2 belongs to the first range and
                    // is covered by it.
                    if (owner[at] == kNone) owner[at] = static_cast<std::uint32_t>(k);
                    if (at != start) covered[at] = true;
                }
        }
        std::vector<std::uint32_t> shown(merges.size(), 0);
        for (std::size_t k = 0; k < merges.size(); ++k) {
            const Range& range = merges[k];
            if (range.first.row > rows || range.first.column > cols) continue;
            const std::size_t start = (range.first.row - 1) * cols + (range.first.column - 1);
            // In that example B2 starts the second range but is covered, so the second range shows
            // nothing, while B2 itself shows A1. Only uncovered starts are read here and only
            // covered positions are written below, so a value cannot pass from one range to the
            // next.
            shown[k] = covered[start] ? 0 : sheet.grid_[start];
        }
        for (std::size_t at = 0; at < rows * cols; ++at)
            if (covered[at]) sheet.grid_[at] = shown[owner[at]];
    }

    // The raw parts of the cell being read, kept until its end tag because the type decides which
    // of them counts. An absent v differs from an empty one: without v a cell that is not an
    // inline string has no value.
    struct RawCell {
        std::string type;  // empty: a number
        long style = 0;
        std::optional<std::string> v;
        std::optional<std::string> inline_text;  // of <is>
    };
    // Holds an index rather than the value, so that many cells can share one stored string.
    struct Cell {
        std::size_t row, column;
        std::uint32_t value;  // index into sheet.values_
    };
    // Both corners are included, and first is never below or to the right of last once the range
    // is recorded.
    struct Range {
        CellRef first, last;
    };

    // The worksheet's events: rows, cells with their value and inline text, merged ranges.
    class SheetEvents : public XmlSaxHandler {
    public:
        // Made anew for each sheet, because values_ and the slots that point into it belong to one
        // sheet. Entry 0 is set aside first, which lets 0 also mean "not stored yet" in
        // shared_slots_.
        SheetEvents(XlsxSheetReader& reader, XlsxSheet& sheet, const std::string& label)
            : reader_(reader), sheet_(sheet), label_(label), shared_slots_(reader.strings_.size(), 0) {
            // Values are stored once: a shared string used by many cells is one entry.
            sheet_.values_.assign(1, XlsxValue{});
        }

        std::vector<Cell> cells;
        std::vector<Range> merges;
        // The extent of all cells and merged ranges, with or without values; value_row and
        // value_col cover only cells that hold something, and read falls back on them when the
        // full extent is too large.
        std::size_t max_row = 0, max_col = 0;
        std::size_t value_row = 0, value_col = 0;

        void start(std::string_view ns_uri, std::string_view local, std::span<const XmlAttribute> attrs) override {
            ++depth_;
            if (ns_uri != ns::S) return;
            if (in_cell_) {
                if (local == "v" && depth_ == cell_depth_ + 1) {
                    // emplace starts an empty string, so a second v in the same cell replaces the
                    // first. The pointer stays good while the element is open.
                    collect_ = &cell_.v.emplace();
                } else if (local == "is" && depth_ == cell_depth_ + 1) {
                    cell_.inline_text.emplace();
                } else if (local == "rPh") {
                    // Remembers only the outermost rPh, and its end clears the mark; any t in
                    // between is a reading aid and not cell text.
                    if (phonetic_depth_ < 0) phonetic_depth_ = depth_;
                } else if (local == "t" && cell_.inline_text && phonetic_depth_ < 0) {
                    // Matches a t at any depth once is has been seen, so the runs of a rich inline
                    // string are joined in order.
                    collect_ = &*cell_.inline_text;
                }
            } else if (local == "row") {
                const std::string_view* r = find_attribute(attrs, "r");
                if (r) {
                    row_number_ = 0;
                    std::string_view digits = *r;
                    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
                    for (char ch : digits) {
                        // Stops at the first character that is not a digit, or once the number is
                        // past seven digits, so it cannot overflow. An r without leading digits
                        // leaves 0 and is refused below.
                        if (ch < '0' || ch > '9' || row_number_ > 9'999'999) break;
                        row_number_ = row_number_ * 10 + static_cast<std::size_t>(ch - '0');
                    }
                } else {
                    // A row without a number follows the previous one; the first such row is 1.
                    ++row_number_;
                }
                // The same bound as cell references: seven digits.
                if (row_number_ == 0 || row_number_ > 9'999'999) throw ValueError(label_ + ": bad row number");
                column_ = 0;
            } else if (local == "c") {
                // The position a cell takes when it gives none: the next column of the current
                // row. An r attribute replaces both parts, so the cell's own row wins over that of
                // its row element.
                CellRef ref{row_number_, column_ + 1};
                if (const std::string_view* a = find_attribute(attrs, "r")) {
                    if (!parse_ref(*a, ref)) throw ValueError(label_ + ": bad cell reference " + std::string(*a));
                }
                // Happens when a cell without a reference comes before any row.
                if (ref.row == 0) throw ValueError(label_ + ": bad row number");
                // Later cells without a reference continue from here: after C5 the next one is in
                // column D.
                column_ = ref.column;
                // Done before it is known whether the cell holds anything, which is why these two
                // can exceed value_row and value_col.
                max_row = std::max(max_row, ref.row);
                max_col = std::max(max_col, ref.column);
                ref_ = ref;
                // The same RawCell is reused for every cell, so all four fields must be cleared or
                // a value would leak into the next cell.
                cell_.type.clear();
                cell_.style = 0;
                cell_.v.reset();
                cell_.inline_text.reset();
                if (const std::string_view* t = find_attribute(attrs, "t")) cell_.type.assign(t->data(), t->size());
                if (const std::string_view* st = find_attribute(attrs, "s")) cell_.style = style_number(*st);
                in_cell_ = true;
                cell_depth_ = depth_;
                phonetic_depth_ = -1;
            } else if (local == "mergeCell") {
                const std::string_view* a = find_attribute(attrs, "ref");
                std::string_view ref = a ? *a : std::string_view{};
                std::size_t colon = ref.find(':');
                Range range;
                if (colon == std::string_view::npos || !parse_ref(ref.substr(0, colon), range.first) ||
                    !parse_ref(ref.substr(colon + 1), range.last))
                    return;  // a single cell or a malformed range merges nothing
                // Rows and columns are ordered separately, so any two opposite corners work:
                // "A3:C1" becomes A1:C3. resolve_merges relies on this order.
                if (range.last.row < range.first.row) std::swap(range.last.row, range.first.row);
                if (range.last.column < range.first.column) std::swap(range.last.column, range.first.column);
                // Merged ranges enlarge the grid even where the sheet lists no cells for the
                // positions they cover.
                max_row = std::max(max_row, range.last.row);
                max_col = std::max(max_col, range.last.column);
                merges.push_back(range);
            }
        }

        void end(std::string_view, std::string_view) override {
            // Any end tag stops the collecting, so blanks between elements are not taken as text.
            collect_ = nullptr;
            if (depth_ == phonetic_depth_) phonetic_depth_ = -1;
            if (in_cell_ && depth_ == cell_depth_) {
                in_cell_ = false;
                // The cell can be judged only at its end, when its v or is has been read
                // completely.
                add_cell();
            }
            --depth_;
        }

        void characters(std::string_view text) override {
            if (collect_) collect_->append(text);
        }

    private:
        // Turns the raw cell into a stored value and records where it is. Cells that come out
        // empty are dropped, though their position has already counted toward max_row and max_col.
        void add_cell() {
            std::uint32_t index = 0;
            if (cell_.type == "s" && cell_.v) {
                // The index must be checked before it is used on shared_slots_, which has as many
                // entries as there are shared strings; shared_index throws if it is out of range.
                std::size_t shared = reader_.shared_index(*cell_.v, label_);
                // Only the first use of a shared string builds and stores a value. If 1000 cells
                // use string 5, values_ grows by one entry and all of them get its index.
                if (shared_slots_[shared] == 0)
                    shared_slots_[shared] = store(sheet_, reader_.cell_value(cell_, label_), label_);
                index = shared_slots_[shared];
            } else {
                XlsxValue value = reader_.cell_value(cell_, label_);
                if (value.kind == XlsxValue::Kind::empty) return;
                index = store(sheet_, std::move(value), label_);
            }
            value_row = std::max(value_row, ref_.row);
            value_col = std::max(value_col, ref_.column);
            cells.push_back({ref_.row, ref_.column, index});
        }

        XlsxSheetReader& reader_;
        XlsxSheet& sheet_;
        const std::string& label_;
        std::vector<std::uint32_t> shared_slots_;
        int depth_ = 0, cell_depth_ = -1, phonetic_depth_ = -1;
        bool in_cell_ = false;
        std::string* collect_ = nullptr;  // the text being read: a value or an inline string's t
        std::size_t row_number_ = 0, column_ = 0;
        CellRef ref_;
        RawCell cell_;
    };

    // A cell's style index read as strtol reads it: leading blanks, a sign, the digits.
    static long style_number(std::string_view text) {
        std::size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        long n = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1'000'000'000; ++i) n = n * 10 + (text[i] - '0');
        // A negative style is passed on as it is; cell_value treats it as a plain number, like a
        // style past the end of the list.
        return negative ? -n : n;
    }

    static std::uint32_t store(XlsxSheet& sheet, XlsxValue value, const std::string& label) {
        // Grid entries are 32-bit indexes, so the list may not outgrow what the cast below can
        // hold.
        if (sheet.values_.size() >= UINT32_MAX) throw ValueError(label + ": too many cells");
        sheet.values_.push_back(std::move(value));
        return static_cast<std::uint32_t>(sheet.values_.size() - 1);
    }

    std::size_t shared_index(const std::string& text, const std::string& label) const {
        char* end = nullptr;
        unsigned long index = std::strtoul(text.c_str(), &end, 10);
        // The empty text has to be tested by itself: strtoul would return 0 with nothing left
        // over, which would pass for the first string. "-1" wraps to the largest unsigned long and
        // fails the range test.
        if (text.empty() || *end != '\0' || index >= strings_.size())
            throw ValueError(label + ": shared string index " + text + " out of range");
        return index;
    }

    XlsxValue cell_value(const RawCell& c, const std::string& label) {
        XlsxValue value;
        const std::string& type = c.type;
        // Comes before the test for v, because an inline string keeps its text in is.
        if (type == "inlineStr") {
            if (c.inline_text) {
                value.kind = XlsxValue::Kind::string;
                value.text = *c.inline_text;
            }
            return value;
        }
        // Whatever its type, a cell without v gives a default value; add_cell drops values of kind
        // empty.
        if (!c.v) return value;
        std::string text = *c.v;
        if (type == "s") {
            value.kind = XlsxValue::Kind::string;
            value.text = strings_[shared_index(text, label)];
        } else if (type == "str") {
            value.kind = XlsxValue::Kind::string;
            value.text = std::move(text);
        } else if (type == "b") {
            value.kind = XlsxValue::Kind::boolean;
            value.number = std::strtol(text.c_str(), nullptr, 10) != 0 ? 1 : 0;
        } else if (type == "e") {
            value.kind = XlsxValue::Kind::error;
            value.text = std::move(text);
        } else if (type == "d") {
            value.kind = XlsxValue::Kind::iso_date;
            value.text = std::move(text);
        } else {
            // Reached with no type and with any type not named above. Text that is no number is
            // kept as a string instead of being refused.
            if (!parse_number(text, value)) {
                value.kind = XlsxValue::Kind::string;
                value.text = std::move(text);
                return value;
            }
            long style = c.style;
            // A style outside the list counts as kind 0, which also covers a workbook without a
            // styles part, where the list is empty.
            int kind = style >= 0 && static_cast<std::size_t>(style) < xf_kinds_.size() ? xf_kinds_[style] : 0;
            if (kind == 2) {
                value.kind = XlsxValue::Kind::duration;
            } else if (kind == 1) {
                // Milliseconds into the day, rounded. 0.5 gives 43200000 and is a time; 45000.5
                // has a day part and is a datetime. 0.9999999999 rounds to the full 86400000,
                // which is midnight of the next day, so it becomes a datetime as well. Only the
                // kind changes; number keeps the serial.
                double ms = std::nearbyint((value.number - std::floor(value.number)) * 86400000.0);
                bool time_only = value.number >= 0 && value.number < 1 && ms < 86400000.0;
                value.kind = time_only ? XlsxValue::Kind::time : XlsxValue::Kind::datetime;
            }
        }
        return value;
    }

    Package& package_;
    // Both totals run over all sheets this reader has read and are not reset between them.
    std::size_t workbook_positions_ = 0;
    std::size_t workbook_characters_ = 0;
    bool merged_ = false;  // a sheet read so far has merged ranges, whose text counts once per position
    const std::vector<std::string>& strings_;
    const std::vector<int>& xf_kinds_;  // per cell format: 0 number, 1 date/time, 2 elapsed time
};

// Row and column count from 0 here and must be below the sheet's rows and columns. Merged
// positions need no special care, as the grid already holds the index of what they show.
const XlsxValue& XlsxSheet::at(std::size_t row, std::size_t column) const {
    return values_[grid_[row * columns_ + column]];
}

XlsxCivilTime XlsxWorkbook::civil_time(double serial) const {
    // Comes before the conversion to integer, which is undefined for infinities, NaN and values
    // too large for the type.
    if (!std::isfinite(serial) || std::fabs(serial) > 3e6) throw ValueError("date value out of range");
    // Rounding down keeps the time of day positive for negative serials: -0.25 is day -1 plus
    // 0.75, that is 18:00 on the day before.
    double day = std::floor(serial);
    long long ms = static_cast<long long>(std::nearbyint((serial - day) * 86400000.0));
    long long days = static_cast<long long>(day);
    // Serials 1 to 59 come before that day and need one more to fit the epoch below: serial 1
    // becomes 2 days after 30 December 1899, which is 1 January 1900. Serial 61 needs no shift and
    // gives 1 March 1900.
    if (!date1904_ && serial > 0 && serial < 60) days += 1;  // Excel's 1900 counts a 29 February
    // As days from 1 January 1970 these are -24107 and -25569, so the same serial lies 1462 days
    // later in the 1904 system.
    long long epoch = date1904_ ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    // Rounding can bring ms to a full 86400000; the division then carries one day and the
    // remainder below leaves 00:00.
    days += epoch + ms / 86400000;
    ms %= 86400000;
    XlsxCivilTime t;
    civil_from_days(days, t.year, t.month, t.day);
    // The check on the serial is only a coarse one; the exact limits on the year can be tested
    // only after the conversion.
    if (t.year < 1 || t.year > 9999) throw ValueError("date value out of range");
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    // The remaining milliseconds as microseconds, so this is a multiple of 1000 from 0 to 999000.
    t.microsecond = static_cast<int>(ms % 1000 * 1000);
    return t;
}

XlsxWorkbook::XlsxWorkbook(const std::string& path, PackageLimits limits) {
    Package package(path, limits);
    std::string main = package.main_part("officeDocument");
    XmlDocument doc = package.read_xml(main);
    if (!xml::is(doc.root(), ns::S, "workbook")) throw ValueError(path + ": not a workbook");
    // Stored for civil_time; the 1900 system applies unless the workbook sets the attribute.
    date1904_ = xml::on_off(xml::attr(xml::child(doc.root(), ns::S, "workbookPr"), "date1904"), false);

    // Both lists are filled completely before any sheet is read, whatever the order of the
    // relationships. They can go when the constructor ends, since the sheets hold copies of the
    // strings.
    std::vector<std::string> strings;
    std::vector<int> xf_kinds;
    for (const Relationship& rel : package.relationships(main)) {
        if (rel.external) continue;
        std::string part = Package::resolve(main, rel.target);
        // Both parts may be absent. Without shared strings, any cell that refers to one makes the
        // sheet fail; without styles, numbers stay plain numbers.
        if (rel.kind() == "sharedStrings" && package.has_part(part)) {
            strings = read_shared_strings(package, part);
        } else if (rel.kind() == "styles" && package.has_part(part)) {
            PartReader bytes = package.open(part);
            StyleEvents events;
            parse_xml_events(bytes, events);
            xf_kinds = events.kinds();
        }
    }

    XlsxSheetReader reader(package, strings, xf_kinds);
    for (const xmlNode* s : xml::children(xml::child(doc.root(), ns::S, "sheets"), ns::S, "sheet")) {
        XlsxSheet sheet;
        sheet.name_ = xml::attr(s, "name").value_or("");
        auto rid = xml::attr(s, ns::R, "id");
        const Relationship* rel = rid ? package.relationship(main, *rid) : nullptr;
        // No id, an unknown id and an external target all end the reading of the workbook; such a
        // sheet is not passed over silently.
        if (!rel || rel->external)
            throw ValueError(package.label(main) + ": broken sheet relationship " + rid.value_or(""));
        // Any other kind of sheet is kept with its name but without a grid, so the list still
        // matches the workbook's order of sheets.
        if (rel->kind() != "worksheet") {
            sheet.chartsheet_ = true;
        } else {
            reader.read(Package::resolve(main, rel->target), sheet);
        }
        sheets_.push_back(std::move(sheet));
    }
}

}  // namespace zanth_tessel::ooxml
