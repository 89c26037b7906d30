#include "formats/frame/markdown.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "formats/frame/python_number.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"

namespace zanth_tessel::frame {
namespace {

// Column types from the least to the most general; a column takes the most general of its cells.
enum class CellType { none = 0, boolean = 1, integer = 2, floating = 3, text = 5 };

enum class Align { left, decimal };

// Where the renderer writes: one string it returns, or, given a sink, parts of whole lines handed
// on as they are made, so that a large table is never held whole. The buffer is written through
// a pointer, its length kept apart (most writes are a few bytes: a border, a short cell, its
// blanks), and cut to what was written at the end.
class TextOut {
public:
    explicit TextOut(const MarkdownSink* sink = nullptr) : sink_(sink) {}
    void push_back(char c) {
        *room(1) = c;
        ++used_;
    }
    TextOut& operator+=(std::string_view s) {
        if (!s.empty()) {
            std::memcpy(room(s.size()), s.data(), s.size());
            used_ += s.size();
        }
        return *this;
    }
    TextOut& append(std::string_view s) { return *this += s; }
    TextOut& append(std::size_t count, char c) {
        if (count > 0) {
            std::memset(room(count), c, count);
            used_ += count;
        }
        return *this;
    }
    bool empty() const { return handed_ == 0 && used_ == 0; }
    std::size_t size() const { return handed_ + used_; }
    void reserve(std::size_t bytes) {
        if (sink_ == nullptr && bytes > buffer_.size()) buffer_.resize(bytes);
    }
    // At a line's end: hands on what is gathered once it is large enough.
    void line_done() {
        if (sink_ != nullptr && used_ >= kPart) hand_on();
    }
    // The whole text without a sink; with one, the rest is handed on and nothing is returned.
    std::string finish() {
        if (sink_ == nullptr) {
            buffer_.resize(used_);
            return std::move(buffer_);
        }
        if (used_ > 0) hand_on();
        return {};
    }

private:
    static constexpr std::size_t kPart = std::size_t{1} << 16;
    char* room(std::size_t bytes) {
        if (buffer_.size() - used_ < bytes) buffer_.resize(std::max({buffer_.size() * 2, used_ + bytes, std::size_t{256}}));
        return buffer_.data() + used_;
    }
    void hand_on() {
        (*sink_)(std::string_view(buffer_.data(), used_));
        handed_ += used_;
        used_ = 0;
    }
    const MarkdownSink* sink_;
    std::string buffer_;  // written up to used_
    std::size_t used_ = 0;
    std::size_t handed_ = 0;
};

// Blanks, a border and a blank: the end of a padded cell and the start of the next, written as
// one run.
constexpr std::size_t kRunBlanks = 257;
constexpr auto kCellEndRun = [] {
    std::array<char, kRunBlanks + 2> run{};
    for (std::size_t i = 0; i < kRunBlanks; ++i) run[i] = ' ';
    run[kRunBlanks] = '|';
    run[kRunBlanks + 1] = ' ';
    return run;
}();

// `blanks` blanks, then " |", then a blank unless the cell is the row's `last`.
void append_cell_end(TextOut& out, std::size_t blanks, bool last) {
    if (blanks + 1 > kRunBlanks) {
        out.append(blanks, ' ');
        blanks = 0;
    }
    const std::size_t from = kRunBlanks - (blanks + 1);
    out += std::string_view(kCellEndRun.data() + from, blanks + (last ? 2 : 3));
}

// One cell as the renderer reads it, without copying: a text, a missing cell or another value.
struct Cell {
    Frame::Kind kind = Frame::Kind::missing;
    std::string_view text;
    const Value* value = nullptr;
};

Cell cell_of(const Value& v) {
    if (v.is_string()) return {Frame::Kind::text, v.get_ref<const std::string&>(), nullptr};
    if (v.is_null()) return {};
    return {Frame::Kind::other, {}, &v};
}

// Cheap rejection of the common case, text that cannot be a number: the first byte after ASCII
// blanks is an ASCII character that no number (or inf/nan) starts with.
bool cannot_be_number(std::string_view s) {
    for (unsigned char c : s) {
        if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) continue;
        if (c >= 0x80) return false;
        return !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'i' || c == 'I' ||
                 c == 'n' || c == 'N');
    }
    return true;  // empty or blank
}

bool lower_is_inf_or_nan(std::string_view s) {
    std::string lower = text::lower(s);
    return lower == "inf" || lower == "-inf" || lower == "nan";
}

// The plain ASCII forms most number cells take, told apart without parsing: [+-]digits is an int,
// [+-]digits.digits (digits on either side or both) a float that is no int. Anything else (blanks,
// "_", exponents, other digits, inf and nan) goes to the parsers.
enum class PlainNumber { none, integer, decimal };

PlainNumber plain_number(std::string_view s) {
    std::size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.' && !point) point = true;
        else return PlainNumber::none;
    }
    if (digits == 0) return PlainNumber::none;
    return point ? PlainNumber::decimal : PlainNumber::integer;
}

// The number tests of the renderer: infinities and NaN count only when written inf, -inf or nan.
bool is_number_text(std::string_view s) {
    if (cannot_be_number(s)) return false;
    // A plain number of at most 300 characters is below 1e300: a finite float.
    constexpr std::size_t kSurelyFinite = 300;
    if (s.size() <= kSurelyFinite && plain_number(s) != PlainNumber::none) return true;
    auto value = parse_python_float(s);
    if (!value) return false;
    if (std::isinf(*value) || std::isnan(*value)) return lower_is_inf_or_nan(s);
    return true;
}

bool is_int_text(std::string_view s) {
    if (cannot_be_number(s)) return false;
    switch (plain_number(s)) {
        case PlainNumber::integer: return true;
        case PlainNumber::decimal: return false;
        case PlainNumber::none: break;
    }
    return is_python_int(s);
}

CellType type_of(const Value& v);

CellType type_of(const Cell& cell) {
    switch (cell.kind) {
        case Frame::Kind::missing: return CellType::none;
        case Frame::Kind::other: return type_of(*cell.value);
        case Frame::Kind::text: break;
    }
    std::string_view s = cell.text;
    if (s == "True" || s == "False") return CellType::boolean;
    if (is_int_text(s)) return CellType::integer;
    if (is_number_text(s)) return CellType::floating;
    return CellType::text;
}

CellType type_of(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return CellType::none;
        case Value::value_t::boolean: return CellType::boolean;
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return CellType::integer;
        case Value::value_t::number_float: return CellType::floating;
        case Value::value_t::string: return type_of(cell_of(v));
        default: return CellType::text;
    }
}

std::string plain_text(const Cell& cell) {
    if (cell.kind == Frame::Kind::text) return std::string(cell.text);
    return cell.value ? py::str(*cell.value) : std::string();
}

// A cell's text: as written, whatever its column's type, so that a table's digits read the same
// however it is cut into chunks (a general format with six digits cut identifiers and prices);
// missing cells are empty.
std::string format_cell(const Cell& cell) {
    if (cell.kind == Frame::Kind::missing) return "";
    return plain_text(cell);
}

bool is_ascii(std::string_view s) {
    std::size_t i = 0;
    for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
        std::memcpy(&word, s.data() + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// Code points, counted without decoding for ASCII text.
std::size_t code_points(std::string_view s) { return is_ascii(s) ? s.size() : text::length(s); }

bool is_ascii_blank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

// Python's strip(); text that starts and ends with a visible ASCII character is returned as is.
std::string stripped(const std::string& s) {
    if (s.empty()) return s;
    unsigned char first = s.front(), last = s.back();
    if (first < 0x80 && last < 0x80 && !is_ascii_blank(first) && !is_ascii_blank(last)) return s;
    return text::strip(s);
}

// The first CR or LF in `s` from `from` on: two memchr scans, the second bounded by the first,
// where find_first_of would call memchr once per character.
std::size_t find_line_break(std::string_view s, std::size_t from = 0) {
    if (from >= s.size()) return std::string_view::npos;
    const char* begin = s.data() + from;
    std::size_t length = s.size() - from;
    const void* lf = std::memchr(begin, '\n', length);
    if (lf != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
    const void* cr = std::memchr(begin, '\r', length);
    const void* found = cr != nullptr ? cr : lf;
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - s.data());
}

bool has_line_break(std::string_view s) { return find_line_break(s) != std::string_view::npos; }

std::size_t text_width(const std::string& s, bool multiline) {
    if (!multiline) return code_points(s);
    std::size_t widest = 0, start = 0;
    for (;;) {
        std::size_t end = find_line_break(s, start);
        std::size_t stop = end == std::string::npos ? s.size() : end;
        widest = std::max(widest, code_points(std::string_view(s).substr(start, stop - start)));
        if (end == std::string::npos) return widest;
        start = end + 1;
    }
}

// Offers each line's width of `s` to the column's padded width.
void add_line_widths(RenderBudget::PaddedWidth& padded, std::string_view s, bool multiline) {
    if (!multiline) {
        padded.add(code_points(s));
        return;
    }
    for (std::size_t start = 0;;) {
        std::size_t end = find_line_break(s, start);
        std::size_t stop = end == std::string_view::npos ? s.size() : end;
        padded.add(code_points(s.substr(start, stop - start)));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// Digits after the decimal point (or after the exponent mark) of a number text; -1 for integers
// and for anything that is not a number.
long after_point(std::string_view s) {
    if (!is_number_text(s) || is_int_text(s)) return -1;
    std::size_t pos = s.rfind('.');
    if (pos == std::string::npos) pos = s.find_last_of("eE");
    if (pos == std::string::npos) return -1;
    return static_cast<long>(code_points(std::string_view(s).substr(pos + 1)));
}

std::string pad_left(const std::string& s, std::size_t width) {
    std::size_t len = code_points(s);
    return len >= width ? s : std::string(width - len, ' ') + s;
}

std::string pad_right(const std::string& s, std::size_t width) {
    std::size_t len = code_points(s);
    return len >= width ? s : s + std::string(width - len, ' ');
}

// Prepares the formatted cells of one column for alignment in place (stripped, or blanks after
// the digits to line up decimal points) and returns the column's width. In an int column every
// cell is an int text, a boolean word or empty: none has digits after a point.
std::size_t measure_column(std::vector<std::string>& cells, Align align, std::size_t min_width, bool multiline,
                           bool int_column, std::size_t& characters) {
    if (int_column) {
        // no decimal padding
    } else if (align == Align::left) {
        for (auto& cell : cells) cell = stripped(cell);
    } else {
        std::vector<long> decimals;
        decimals.reserve(cells.size());
        long most = -1;
        for (const auto& cell : cells) {
            decimals.push_back(after_point(cell));
            most = std::max(most, decimals.back());
        }
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (decimals[i] < most) cells[i].append(static_cast<std::size_t>(most - decimals[i]), ' ');
    }
    RenderBudget::PaddedWidth padded;
    padded.add(min_width);
    for (const auto& cell : cells) {
        add_line_widths(padded, cell, multiline);
        characters += code_points(cell);
    }
    return padded.width();
}

// What the lines of `s` write past `width` (a cell longer than its capped column).
std::size_t overflow_past(std::string_view s, std::size_t width, bool multiline) {
    std::size_t total = 0, start = 0;
    for (;;) {
        std::size_t end = multiline ? find_line_break(s, start) : std::string_view::npos;
        std::size_t stop = end == std::string_view::npos ? s.size() : end;
        std::size_t length = code_points(s.substr(start, stop - start));
        if (length > width) total += length - width;
        if (end == std::string_view::npos) return total;
        start = end + 1;
    }
}

// Pads every cell (each line of a multi-line cell) of a measured column to `width`.
void pad_column(std::vector<std::string>& cells, Align align, std::size_t width, bool multiline) {
    auto pad = [&](const std::string& s) { return align == Align::left ? pad_right(s, width) : pad_left(s, width); };
    for (auto& cell : cells) {
        if (!multiline) {
            cell = pad(cell);
            continue;
        }
        std::vector<std::string> lines = text::splitlines(cell);
        for (auto& line : lines) line = pad(line);
        cell = text::join(lines, "\n");
    }
}

std::size_t saturating_multiply(std::size_t a, std::size_t b) {
    std::size_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? SIZE_MAX : product;
}

// The characters of `lines` lines of a table with columns `widths` wide: "|", then " cell |" per
// column, then the line end.
std::size_t table_characters(std::size_t lines, const std::vector<std::size_t>& widths, std::size_t shown) {
    std::size_t line = 2;
    for (std::size_t c = 0; c < std::min(shown, widths.size()); ++c) line += widths[c] + 3;
    return saturating_multiply(line, lines);
}

std::size_t saturating_add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// Where a table's size is charged: the document's budget, or the table bound alone.
struct SizeCheck {
    RenderBudget* budget = nullptr;
    std::string_view table;
    void charge(std::size_t characters, std::size_t cell_characters, std::size_t cells) const {
        if (budget != nullptr) budget->charge(characters, cell_characters, cells, table);
        else RenderBudget(std::string()).charge(characters, cell_characters, cells, table);
    }
};

// The columns the head shows (append_head's rule).
std::size_t shown_columns(const std::vector<std::string>& headers, std::size_t nrows, std::size_t ncols) {
    if (headers.empty()) return ncols;
    return nrows == 0 ? headers.size() : std::min(headers.size(), ncols);
}

std::string align_header(const std::string& header, Align align, std::size_t width, bool multiline) {
    auto pad = [&](const std::string& s) { return align == Align::left ? pad_right(s, width) : pad_left(s, width); };
    if (!multiline) return pad(header);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = find_line_break(header, start);
        lines.push_back(pad(header.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return text::join(lines, "\n");
}

// Appends one table row ("| a | b |"); a multi-line row becomes several lines, short cells
// filled with blanks.
void append_row(TextOut& out, const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                bool multiline) {
    auto append_line = [&](const std::vector<std::string>& line_cells) {
        if (!out.empty()) out.push_back('\n');
        out.push_back('|');
        for (std::size_t c = 0; c < line_cells.size(); ++c) {
            out.push_back(' ');
            out += line_cells[c];
            out += " |";
        }
        out.line_done();
    };
    if (!multiline) {
        append_line(cells);
        return;
    }
    std::vector<std::vector<std::string>> cell_lines;
    std::size_t height = 0;
    for (const auto& cell : cells) {
        cell_lines.push_back(text::splitlines(cell));
        height = std::max(height, cell_lines.back().size());
    }
    for (std::size_t c = 0; c < cell_lines.size(); ++c) cell_lines[c].resize(height, std::string(widths[c], ' '));
    for (std::size_t line = 0; line < height; ++line) {
        std::vector<std::string> line_cells;
        line_cells.reserve(cell_lines.size());
        for (auto& lines : cell_lines) line_cells.push_back(std::move(lines[line]));
        append_line(line_cells);
    }
}

void append_rule(TextOut& out, const std::vector<std::size_t>& widths, const std::vector<Align>* aligns) {
    if (!out.empty()) out.push_back('\n');
    out.push_back('|');
    for (std::size_t c = 0; c < widths.size(); ++c) {
        std::size_t w = widths[c] + 2;
        if (aligns == nullptr) out.append(w, '-');
        else if ((*aligns)[c] == Align::decimal) out.append(w - 1, '-').push_back(':');
        else out.append(":").append(w - 1, '-');
        out.push_back('|');
    }
}

// Python's strip() as a view: text that starts and ends with a visible ASCII character is
// returned as it is, without a copy; otherwise `scratch` holds the stripped text.
std::string_view stripped_view(std::string_view s, std::string& scratch) {
    if (s.empty()) return s;
    unsigned char first = s.front(), last = s.back();
    if (first < 0x80 && last < 0x80 && !is_ascii_blank(first) && !is_ascii_blank(last)) return s;
    scratch = text::strip(s);
    return scratch;
}

// One column's formatted cells, aligned. A column whose cells render as they are stored (text and
// integer columns, mostly) is read from the rows in place; otherwise its cells are held in one
// buffer: the single-line table costs a few bytes a cell, not a string object a cell.
template <class Rows>
struct CompactColumn {
    const Rows* rows = nullptr;
    std::size_t index = 0;               // the column's number in `rows`
    bool stored = false;                 // the cells are in `text`, not read from the rows
    std::string text;
    std::vector<std::size_t> ends;       // where each cell's text ends in `text`
    std::vector<std::uint32_t> blanks;   // decimal column: blanks after each cell's digits
    Align align = Align::left;
    std::size_t width = 0;
    std::size_t characters = 0;          // of all cells, unpadded
    std::size_t present = 0;             // cells that are not missing
    std::size_t overflow = 0;            // written past `width` by cells longer than the cap

    std::string_view cell(std::size_t r) const {
        if (!stored) return index < rows->width(r) ? rows->cell(r, index).text : std::string_view();
        std::size_t start = r == 0 ? 0 : ends[r - 1];
        return std::string_view(text).substr(start, ends[r] - start);
    }
    // Keeps `formatted` as cell r's text; cells before r are copied from the rows the first time a
    // cell differs from what the rows hold.
    void keep(std::size_t r, std::string_view formatted, bool same_as_source) {
        if (!stored && same_as_source) return;
        if (!stored) {
            ends.reserve(rows->size());
            for (std::size_t k = 0; k < r; ++k) {
                text += cell(k);
                ends.push_back(text.size());
            }
            stored = true;
        }
        text += formatted;
        ends.push_back(text.size());
    }
    // The bytes of all cells once padded.
    std::size_t padded_bytes() const {
        std::size_t total = 0;
        for (std::size_t r = 0; r < rows->size(); ++r) {
            std::string_view t = cell(r);
            std::size_t extra = blanks.empty() ? 0 : blanks[r];
            std::size_t len = code_points(t) + extra;
            total += t.size() + extra + (len < width ? width - len : 0);
        }
        return total;
    }
    // The cell padded to the column's width, as pad_column would leave it, and the border after
    // it (" |", and the blank that opens the next cell unless `last`).
    void append_padded(TextOut& out, std::size_t r, bool last) const {
        std::string_view t = cell(r);
        std::size_t extra = blanks.empty() ? 0 : blanks[r];
        std::size_t len = code_points(t) + extra;
        std::size_t fill = len < width ? width - len : 0;
        if (align == Align::left) {
            out += t;
            append_cell_end(out, fill, last);
        } else {
            out.append(fill, ' ');
            out += t;
            append_cell_end(out, extra, last);
        }
    }
};

// Builds one column of single-line cells aligned by their column type (measure_column's and
// pad_column's rules): read() takes the rows in order, then measure() takes them again in order.
// The columns of a table are built side by side, row by row: a row's cells lie together in a
// frame, a column's do not.
template <class Rows>
class CompactColumnBuilder {
public:
    CompactColumnBuilder(const Rows& rows, std::size_t c, CellType type, std::size_t min_width)
        : int_column_(type == CellType::integer), widest_(min_width) {
        column_.rows = &rows;
        column_.index = c;
        column_.align = type == CellType::integer || type == CellType::floating ? Align::decimal : Align::left;
        strip_ = column_.align == Align::left && !int_column_;
        decimal_ = column_.align == Align::decimal && !int_column_;
        if (decimal_) decimals_.reserve(rows.size());
        padded_.add(min_width);
    }

    void read(std::size_t r) {
        const Rows& rows = *column_.rows;
        const std::size_t c = column_.index;
        Cell source = c < rows.width(r) ? rows.cell(r, c) : Cell{};
        if (source.kind != Frame::Kind::missing) ++column_.present;
        std::string_view cell;
        if (source.kind != Frame::Kind::other) {
            cell = source.text;  // a text or missing cell renders as its text
        } else {
            formatted_ = format_cell(source);
            cell = formatted_;
        }
        if (strip_) cell = stripped_view(cell, scratch_);
        if (decimal_) {
            decimals_.push_back(after_point(cell));
            most_ = std::max(most_, decimals_.back());
        }
        column_.keep(r, cell, source.kind != Frame::Kind::other && cell == source.text);
        // Only a decimal column's blanks wait for every cell: the others are measured as read.
        if (!decimal_) account(cell, 0);
    }

    void read_done() {
        if (column_.text.capacity() > column_.text.size() + column_.text.size() / 4) column_.text.shrink_to_fit();
        if (decimal_) {
            column_.blanks.reserve(decimals_.size());
            for (long d : decimals_) column_.blanks.push_back(static_cast<std::uint32_t>(d < most_ ? most_ - d : 0));
            decimals_ = {};
        }
    }

    // A decimal column's cells, in order, once read_done() set their blanks.
    void measure(std::size_t r) {
        if (decimal_) account(column_.cell(r), column_.blanks[r]);
    }

    // The column, its width set; `padded_bytes`: its cells' bytes once padded.
    CompactColumn<Rows> finish(std::size_t& padded_bytes) {
        const std::size_t nrows = column_.rows->size();
        column_.width = padded_.width();
        if (column_.width < widest_) {
            for (std::size_t r = 0; r < nrows; ++r) {
                const std::size_t length = code_points(column_.cell(r)) + (decimal_ ? column_.blanks[r] : 0);
                if (length > column_.width) column_.overflow += length - column_.width;
            }
            padded_bytes = column_.padded_bytes();
        } else {
            // No cell is wider than the column: each is filled up to its width.
            padded_bytes = bytes_ + (nrows * column_.width - lengths_);
        }
        return std::move(column_);
    }

private:
    // Cell `t` with `extra` blanks after its digits, toward the column's width and size.
    void account(std::string_view t, std::size_t extra) {
        const std::size_t length = code_points(t);
        column_.characters += length;
        widest_ = std::max(widest_, length + extra);
        padded_.add(length + extra);
        bytes_ += t.size() + extra;
        lengths_ += length + extra;
    }

    CompactColumn<Rows> column_;
    bool int_column_;
    bool strip_ = false, decimal_ = false;
    std::vector<long> decimals_;
    long most_ = -1;
    std::string formatted_, scratch_;
    std::size_t widest_;
    RenderBudget::PaddedWidth padded_;
    std::size_t bytes_ = 0, lengths_ = 0;
};

// Writes the header row (if any) and the rule below it; returns how many columns are shown.
// Without rows the header still gets its columns, left-aligned and unmarked.
std::size_t append_head(TextOut& out, const std::vector<std::string>& headers, std::size_t nrows,
                        std::size_t ncols, std::vector<std::size_t>& widths, const std::vector<Align>& aligns,
                        bool multiline) {
    const std::vector<Align>* marks = (nrows == 0) ? nullptr : &aligns;
    if (headers.empty()) {
        append_rule(out, widths, marks);
        return ncols;
    }
    std::size_t shown = (nrows == 0) ? headers.size() : std::min(headers.size(), ncols);
    if (nrows == 0) widths.assign(shown, 0);
    std::vector<std::string> header_cells;
    for (std::size_t c = 0; c < shown; ++c) {
        if (nrows == 0) {
            RenderBudget::PaddedWidth padded;
            padded.add(text_width(headers[c], multiline) + 2);
            widths[c] = padded.width();
        }
        Align align = (nrows == 0) ? Align::left : aligns[c];
        header_cells.push_back(align_header(headers[c], align, widths[c], multiline));
    }
    widths.resize(shown);
    append_row(out, header_cells, widths, multiline);
    append_rule(out, widths, marks);
    return shown;
}

// The widest cell type of column c (text ends the search: nothing is wider).
template <class Rows>
CellType column_type(const Rows& rows, std::size_t c) {
    CellType type = CellType::boolean;
    for (std::size_t r = 0; r < rows.size() && type != CellType::text; ++r) {
        CellType t = c < rows.width(r) ? type_of(rows.cell(r, c)) : CellType::none;
        if (t > type) type = t;
    }
    return type;
}

// `types`: each column's widest cell type.
template <class Rows>
void render_single_line(TextOut& out, const std::vector<std::string>& headers, const Rows& rows, std::size_t ncols,
                        const std::vector<CellType>& types, const SizeCheck& check, bool pad_to_labels) {
    const std::size_t nrows = rows.size();
    std::vector<CompactColumnBuilder<Rows>> builders;
    builders.reserve(ncols);
    for (std::size_t c = 0; c < ncols; ++c) {
        std::size_t min_width = pad_to_labels && c < headers.size() ? text_width(headers[c], false) + 2 : 0;
        builders.emplace_back(rows, c, types[c], min_width);
    }
    for (std::size_t r = 0; r < nrows; ++r)
        for (auto& builder : builders) builder.read(r);
    for (auto& builder : builders) builder.read_done();
    for (std::size_t r = 0; r < nrows; ++r)
        for (auto& builder : builders) builder.measure(r);
    std::vector<CompactColumn<Rows>> columns;
    std::vector<std::size_t> padded_bytes(ncols);
    columns.reserve(ncols);
    for (std::size_t c = 0; c < ncols; ++c) columns.push_back(builders[c].finish(padded_bytes[c]));
    builders.clear();
    std::vector<std::size_t> widths(ncols);
    std::vector<Align> aligns(ncols);
    for (std::size_t c = 0; c < ncols; ++c) {
        widths[c] = columns[c].width;
        aligns[c] = columns[c].align;
    }
    std::size_t cell_characters = 0, cells = headers.size();
    const std::size_t shown_count = std::min(shown_columns(headers, nrows, ncols), ncols);
    std::size_t overflowing = 0;
    for (std::size_t c = 0; c < ncols; ++c) {
        cell_characters += columns[c].characters;
        cells += columns[c].present;
        if (c >= shown_count) continue;
        overflowing += columns[c].overflow;
        if (c < headers.size()) overflowing += overflow_past(headers[c], widths[c], false);
    }
    check.charge(saturating_add(table_characters(nrows + (headers.empty() ? 1 : 2), widths, shown_count), overflowing),
                 cell_characters, cells);

    std::size_t shown = append_head(out, headers, nrows, ncols, widths, aligns, false);
    // The rows' exact size, so that the text is allocated once and never copied as it grows.
    std::size_t total = out.size();
    for (std::size_t c = 0; c < std::min(shown, columns.size()); ++c) total += padded_bytes[c] + 3 * nrows;
    out.reserve(total + 2 * nrows);
    for (std::size_t r = 0; r < nrows; ++r) {
        if (!out.empty()) out.push_back('\n');
        out += shown == 0 ? "|" : "| ";
        for (std::size_t c = 0; c < shown; ++c) columns[c].append_padded(out, r, c + 1 == shown);
        out.line_done();
    }
}

// The renderer over any row source: `rows.size()`, `rows.width(r)` and `rows.cell(r, c)`.
template <class Rows>
void render(TextOut& out, std::vector<std::string> headers, const Rows& rows, const SizeCheck& check,
            bool pad_to_labels = true) {
    const std::size_t nrows = rows.size();
    std::size_t ncols = 0;
    for (std::size_t r = 0; r < nrows; ++r) ncols = std::max(ncols, rows.width(r));
    if (!headers.empty() && nrows > 0 && headers.size() < rows.width(0))
        headers.insert(headers.begin(), rows.width(0) - headers.size(), std::string());

    // Whether any cell breaks a line, and each column's widest cell type (text ends its search:
    // nothing is wider), in one reading of the cells.
    bool multiline = false;
    for (const auto& h : headers) multiline = multiline || has_line_break(h);
    std::vector<CellType> types(ncols, CellType::boolean);
    for (std::size_t r = 0; r < nrows && !multiline; ++r)
        for (std::size_t c = 0; c < rows.width(r) && !multiline; ++c) {
            const bool typed = types[c] == CellType::text;
            Cell cell = rows.cell(r, c);
            if (cell.kind == Frame::Kind::text) multiline = has_line_break(cell.text);
            if (!typed) types[c] = std::max(types[c], type_of(cell));
        }

    if (!multiline) return render_single_line(out, headers, rows, ncols, types, check, pad_to_labels);

    // Columns: cells formatted by the column's type, then aligned.
    std::vector<std::vector<std::string>> columns(ncols);
    std::vector<Align> aligns(ncols, Align::left);
    std::vector<std::size_t> widths(ncols, 0);
    const Cell missing;
    std::size_t cell_characters = 0, present = headers.size();
    for (std::size_t c = 0; c < ncols; ++c) {
        CellType type = column_type(rows, c);
        auto& cells = columns[c];
        cells.reserve(nrows);
        for (std::size_t r = 0; r < nrows; ++r) {
            const Cell source = c < rows.width(r) ? rows.cell(r, c) : missing;
            if (source.kind != Frame::Kind::missing) ++present;
            cells.push_back(format_cell(source));
        }
        aligns[c] = type == CellType::integer || type == CellType::floating ? Align::decimal : Align::left;
        std::size_t min_width = pad_to_labels && c < headers.size() ? text_width(headers[c], multiline) + 2 : 0;
        widths[c] = measure_column(cells, aligns[c], min_width, multiline, type == CellType::integer, cell_characters);
    }
    // Lines: the header's, the rule, and each row as many as its tallest cell.
    std::size_t lines = 1;
    if (!headers.empty()) {
        std::size_t header_lines = 1;
        for (const auto& h : headers) header_lines = std::max(header_lines, text::splitlines(h).size());
        lines += header_lines;
    }
    for (std::size_t r = 0; r < nrows; ++r) {
        std::size_t height = 1;
        for (const auto& cells : columns) height = std::max(height, text::splitlines(cells[r]).size());
        lines += height;
    }
    const std::size_t shown_count = std::min(shown_columns(headers, nrows, ncols), ncols);
    std::size_t overflowing = 0;
    for (std::size_t c = 0; c < shown_count; ++c) {
        for (const auto& cell : columns[c]) overflowing += overflow_past(cell, widths[c], true);
        if (c < headers.size()) overflowing += overflow_past(headers[c], widths[c], true);
    }
    check.charge(saturating_add(table_characters(lines, widths, shown_count), overflowing), cell_characters, present);
    for (std::size_t c = 0; c < ncols; ++c) pad_column(columns[c], aligns[c], widths[c], multiline);

    append_head(out, headers, nrows, ncols, widths, aligns, multiline);

    std::vector<std::string> cells(widths.size());
    for (std::size_t r = 0; r < nrows; ++r) {
        for (std::size_t c = 0; c < widths.size(); ++c) cells[c] = std::move(columns[c][r]);
        append_row(out, cells, widths, multiline);
    }
}

Cell frame_cell(const Frame& frame, std::size_t r, std::size_t c) {
    switch (frame.kind(r, c)) {
        case Frame::Kind::text: return {Frame::Kind::text, frame.text(r, c), nullptr};
        case Frame::Kind::other: return {Frame::Kind::other, {}, &frame.other(r, c)};
        case Frame::Kind::missing: break;
    }
    return {};
}

// A frame's rows without labels, read in place.
struct FrameRows {
    const Frame& frame;
    std::size_t size() const { return frame.row_count(); }
    std::size_t width(std::size_t) const { return frame.column_count(); }
    Cell cell(std::size_t r, std::size_t c) const { return frame_cell(frame, r, c); }
};

struct PlainRows {
    const std::vector<std::vector<Value>>& rows;
    std::size_t size() const { return rows.size(); }
    std::size_t width(std::size_t r) const { return rows[r].size(); }
    Cell cell(std::size_t r, std::size_t c) const { return cell_of(rows[r][c]); }
};

// A frame's rows with the row labels in front, read in place.
struct IndexedRows {
    const Frame& frame;
    std::vector<Value> labels;
    explicit IndexedRows(const Frame& f) : frame(f) {
        labels.reserve(f.row_count());
        for (std::size_t r = 0; r < f.row_count(); ++r) labels.push_back(f.index_label(r));
    }
    std::size_t size() const { return frame.row_count(); }
    std::size_t width(std::size_t) const { return frame.column_count() + 1; }
    Cell cell(std::size_t r, std::size_t c) const {
        if (c == 0) return cell_of(labels[r]);
        return frame_cell(frame, r, c - 1);
    }
};

// A grid's rows read in place as the frame they make: rows from `first` on, each as wide as the
// widest (a short row's missing cells are null), the row labels 0, 1, ... in front when `index`.
struct GridRows {
    const RawTable& grid;
    std::size_t first;
    std::size_t columns;
    bool index;
    std::vector<Value> labels;
    GridRows(const RawTable& g, std::size_t f, std::size_t c, bool with_index) : grid(g), first(f), columns(c), index(with_index) {
        if (!index) return;
        labels.reserve(size());
        for (std::size_t r = 0; r < size(); ++r) labels.emplace_back(static_cast<std::int64_t>(r));
    }
    std::size_t size() const { return grid.size() > first ? grid.size() - first : 0; }
    std::size_t width(std::size_t) const { return columns + (index ? 1 : 0); }
    Cell cell(std::size_t r, std::size_t c) const {
        if (index && c == 0) return cell_of(labels[r]);
        const RawTable::Cell cell = grid.cell(first + r, index ? c - 1 : c);
        return {cell.kind, cell.text, cell.value};
    }
};

void write_grid(TextOut& out, const RawTable& grid, bool header, const MarkdownOptions& options) {
    std::vector<std::string> headers;
    std::size_t columns = 0;
    if (header && !grid.empty()) {
        headers = grid.texts(0);
        columns = headers.size();
        for (std::size_t r = 1; r < grid.size(); ++r)
            if (grid.width(r) > columns)
                throw ValueError(std::to_string(columns) + " columns passed, passed data had " +
                                 std::to_string(grid.width(r)) + " columns");
    } else if (!header) {
        columns = grid.widest();
        for (std::size_t c = 0; c < columns; ++c) headers.push_back(std::to_string(c));
    }
    const SizeCheck check{options.budget, options.table};
    render(out, std::move(headers), GridRows(grid, header ? 1 : 0, columns, options.index), check,
           options.pad_to_labels);
}

}  // namespace

std::string grid_to_markdown(const RawTable& grid, bool header, const MarkdownOptions& options) {
    TextOut out;
    write_grid(out, grid, header, options);
    return out.finish();
}

void write_grid_markdown(const RawTable& grid, bool header, const MarkdownOptions& options, const MarkdownSink& sink) {
    TextOut out(&sink);
    write_grid(out, grid, header, options);
    out.finish();
}

std::string grid_to_markdown(const Value& grid, bool header, const MarkdownOptions& options) {
    return grid_to_markdown(RawTable(grid), header, options);
}

void write_grid_markdown(const Value& grid, bool header, const MarkdownOptions& options, const MarkdownSink& sink) {
    write_grid_markdown(RawTable(grid), header, options, sink);
}

std::string pipe_table(std::vector<std::string> headers, const std::vector<std::vector<Value>>& rows,
                       RenderBudget* budget, std::string_view table) {
    TextOut out;
    render(out, std::move(headers), PlainRows{rows}, SizeCheck{budget, table});
    return out.finish();
}

namespace {

void write_frame(TextOut& out, const Frame& frame, const MarkdownOptions& options) {
    std::vector<std::string> headers;
    if (options.index && frame.index_name()) headers.push_back(*frame.index_name());
    headers.insert(headers.end(), frame.columns().begin(), frame.columns().end());
    const SizeCheck check{options.budget, options.table};
    if (!options.index) render(out, std::move(headers), FrameRows{frame}, check, options.pad_to_labels);
    else render(out, std::move(headers), IndexedRows(frame), check, options.pad_to_labels);
}

}  // namespace

std::string to_markdown(const Frame& frame, const MarkdownOptions& options) {
    TextOut out;
    write_frame(out, frame, options);
    return out.finish();
}

void write_markdown(const Frame& frame, const MarkdownOptions& options, const MarkdownSink& sink) {
    TextOut out(&sink);
    write_frame(out, frame, options);
    out.finish();
}

}  // namespace zanth_tessel::frame
