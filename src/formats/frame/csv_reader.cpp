#include "formats/frame/csv_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "support/errors.hpp"
#include "support/regex.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"

namespace zanth_tessel::frame {
namespace {

// One record's fields as the tokenizer hands them over: their characters in one buffer and where
// each field ends.
struct Fields {
    std::string_view text;
    std::span<const std::size_t> ends;

    std::size_t size() const { return ends.size(); }
    std::string_view operator[](std::size_t i) const {
        std::size_t start = i == 0 ? 0 : ends[i - 1];
        return text.substr(start, ends[i] - start);
    }
};

[[noreturn]] void too_many_fields(std::size_t line) {
    throw ValueError("line " + std::to_string(line) + " has more than " + std::to_string(kCsvMaxFieldsPerRecord) +
                     " fields, the limit for one record");
}

[[noreturn]] void too_many_cells(std::size_t line) {
    throw ValueError("line " + std::to_string(line) + ": the table would hold more than " +
                     std::to_string(kCsvMaxCells) + " cells, the limit for one file");
}

// Python's csv reader state machine over UTF-8 text. Line ends are LF, CR LF or a lone CR;
// quoted fields may hold them.
class CsvTokenizer {
public:
    // `strict`: malformed quoting is an error. Otherwise it reads as Python's default dialect
    // reads it: a character after a closing quote joins the field, and a quoted field still
    // open at the end of the text ends there.
    CsvTokenizer(std::string_view text, std::string delimiter, std::function<void(const Fields&)> emit,
                 bool strict = true)
        : s_(text), delim_(std::move(delimiter)), emit_(std::move(emit)), strict_(strict) {}

    void run() {
        const std::size_t n = s_.size();
        std::size_t i = 0;
        while (i < n) {
            // Plain runs inside a field are copied in one go.
            if (state_ == State::in_field || state_ == State::in_quoted_field) i = copy_run(i);
            if (i >= n) break;
            char c = s_[i];
            bool is_delim = c == delim_[0] && s_.compare(i, delim_.size(), delim_) == 0;
            bool eol = c == '\n' || (c == '\r' && (i + 1 >= n || s_[i + 1] != '\n'));
            process(c, is_delim, i);
            i += is_delim ? delim_.size() : 1;
            if (eol) end_of_line();
        }
        if (n > 0 && s_[n - 1] != '\n' && s_[n - 1] != '\r') end_of_line();
        if (state_ == State::in_quoted_field) {
            if (strict_) throw ValueError("unexpected end of data");
            save_field();
            emit_record();
        }
    }

private:
    enum class State { start_record, start_field, in_field, in_quoted_field, quote_in_quoted_field, eat_crnl };

    // The run ends at the delimiter's first character or a line end outside quotes, at a quote
    // inside them; eight bytes are tested at a time.
    std::size_t copy_run(std::size_t i) {
        std::size_t j = i;
        const std::size_t n = s_.size();
        const char d0 = delim_[0];
        if (state_ == State::in_field) {
            for (std::uint64_t word; j + sizeof word <= n; j += sizeof word) {
                std::memcpy(&word, s_.data() + j, sizeof word);
                if (has_byte(word, d0) || has_byte(word, '\n') || has_byte(word, '\r')) break;
            }
            while (j < n && s_[j] != d0 && s_[j] != '\n' && s_[j] != '\r') ++j;
        } else {
            const void* quote = std::memchr(s_.data() + j, '"', n - j);
            j = quote == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(quote) - s_.data());
        }
        if (j > i) add(s_.substr(i, j - i));
        return j;
    }

    static constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    static bool has_byte(std::uint64_t word, char byte) {
        const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
        return ((x - kOnes) & ~x & kHighs) != 0;
    }
    // Code points of UTF-8 bytes: every byte but the continuation bytes (10xxxxxx).
    static std::size_t code_points(std::string_view bytes) {
        std::size_t continuation = 0, i = 0;
        for (std::uint64_t word; i + sizeof word <= bytes.size(); i += sizeof word) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            // One bit a continuation byte, at the top of its byte; the multiplication sums the bytes.
            const std::uint64_t marks = (word & ~(word << 1) & kHighs) >> 7;
            continuation += static_cast<std::size_t>((marks * kOnes) >> 56);
        }
        for (; i < bytes.size(); ++i) continuation += text::is_continuation_byte(bytes[i]) ? 1 : 0;
        return bytes.size() - continuation;
    }

    void add(std::string_view bytes) {
        field_chars_ += code_points(bytes);
        if (field_chars_ > kCsvFieldSizeLimit)
            throw ValueError("field larger than field limit (" + std::to_string(kCsvFieldSizeLimit) + ")");
        text_.append(bytes);
    }

    void save_field() {
        if (ends_.size() >= kCsvMaxFieldsPerRecord) too_many_fields(record_);
        ends_.push_back(text_.size());
        field_chars_ = 0;
    }

    void process(char c, bool is_delim, std::size_t i) {
        bool line_char = c == '\n' || c == '\r';
        switch (state_) {
            case State::start_record:
                if (line_char) {
                    state_ = State::eat_crnl;
                    return;
                }
                state_ = State::start_field;
                [[fallthrough]];
            case State::start_field:
                if (line_char) {
                    save_field();
                    state_ = State::eat_crnl;
                } else if (c == '"' && !is_delim) {
                    state_ = State::in_quoted_field;
                } else if (is_delim) {
                    save_field();
                } else {
                    add(s_.substr(i, 1));
                    state_ = State::in_field;
                }
                return;
            case State::in_field:
                if (line_char) {
                    save_field();
                    state_ = State::eat_crnl;
                } else if (is_delim) {
                    save_field();
                    state_ = State::start_field;
                } else {
                    add(s_.substr(i, 1));
                }
                return;
            case State::in_quoted_field:
                if (c == '"') state_ = State::quote_in_quoted_field;
                else add(s_.substr(i, is_delim ? delim_.size() : 1));
                return;
            case State::quote_in_quoted_field:
                if (c == '"' && !is_delim) {
                    add("\"");
                    state_ = State::in_quoted_field;
                } else if (is_delim) {
                    save_field();
                    state_ = State::start_field;
                } else if (line_char) {
                    save_field();
                    state_ = State::eat_crnl;
                } else if (!strict_) {
                    add(s_.substr(i, 1));
                    state_ = State::in_field;
                } else {
                    throw ValueError(py::repr(std::string_view(delim_)) + " expected after '\"'");
                }
                return;
            case State::eat_crnl:
                if (!line_char) throw ValueError("new-line character seen in unquoted field");
                return;
        }
    }

    void end_of_line() {
        switch (state_) {
            case State::start_field:
            case State::in_field:
            case State::quote_in_quoted_field:
                save_field();
                break;
            case State::in_quoted_field:
                return;  // the record goes on over the next line
            default:
                break;
        }
        emit_record();
    }

    void emit_record() {
        state_ = State::start_record;
        emit_(Fields{text_, ends_});
        text_.clear();
        ends_.clear();
        ++record_;
    }

    std::string_view s_;
    std::string delim_;
    std::function<void(const Fields&)> emit_;
    bool strict_ = true;
    State state_ = State::start_record;
    std::string text_;               // the record's fields so far
    std::vector<std::size_t> ends_;  // where each saved field ends in text_
    std::size_t field_chars_ = 0;
    std::size_t record_ = 1;  // the number of the record being read, blank ones counted
};

// The reader's blank lines: no field at all, or a single field of whitespace.
bool is_blank_record(const Fields& fields) {
    if (fields.size() == 0) return true;
    return fields.size() == 1 && text::strip(fields[0]).empty();
}

// Hands every record that is not blank to `take` with its line number.
void tokenize(std::string_view text, const std::string& sep,
              const std::function<void(const Fields&, std::size_t)>& take) {
    std::size_t line = 0;
    std::size_t cells = 0;
    auto keep = [&](const Fields& fields) {
        ++line;
        if (fields.size() > kCsvMaxFieldsPerRecord) too_many_fields(line);
        cells += fields.size();
        if (cells > kCsvMaxCells) too_many_cells(line);
        if (!is_blank_record(fields)) take(fields, line);
    };
    if (text::length(sep) == 1) {
        CsvTokenizer(text, sep, keep).run();
        return;
    }
    // A longer separator is a pattern that splits each line, stripped; quotes mean nothing.
    Regex pattern(sep);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        std::size_t stop = end == std::string_view::npos ? text.size() : end;
        std::string pieces;
        std::vector<std::size_t> ends;
        for (const auto& piece : pattern.split(text::strip(text.substr(start, stop - start)))) {
            pieces += piece;
            ends.push_back(pieces.size());
        }
        keep(Fields{pieces, ends});
        if (end == std::string_view::npos) break;
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
}

// Header labels: "Unnamed: i" for empty ones, then ".1", ".2", ... for repeats (named labels
// first, so an unnamed column never takes a name that a named one had).
std::vector<std::string> header_labels(const std::vector<std::string>& fields) {
    std::vector<std::string> labels;
    std::vector<std::size_t> unnamed;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string label(fields[i]);
        if (label.empty()) {
            label = "Unnamed: " + std::to_string(i);
            unnamed.push_back(i);
        }
        labels.push_back(std::move(label));
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (std::find(unnamed.begin(), unnamed.end(), i) == unnamed.end()) order.push_back(i);
    order.insert(order.end(), unnamed.begin(), unnamed.end());

    std::unordered_map<std::string, std::size_t> counts;
    for (std::size_t i : order) {
        std::string label = labels[i];
        const std::string original = label;
        std::size_t count = counts[label];
        while (count > 0) {
            counts[original] = count + 1;
            label = original + "." + std::to_string(count);
            if (std::find(labels.begin(), labels.end(), label) != labels.end()) ++count;
            else count = counts[label];
        }
        labels[i] = label;
        counts[label] = count + 1;
    }
    return labels;
}

// Builds the frame record by record as the tokenizer reads them. The table's own errors (a
// record too long, too many cells) are kept until the whole text is read, so that a quoting
// error anywhere in the file is reported first, as when the records are read before the table.
class TableBuilder {
public:
    explicit TableBuilder(std::optional<std::size_t> header) : header_(header) {}

    void take(const Fields& fields, std::size_t line) {
        std::size_t k = records_++;
        if (header_ && k < *header_) return;
        if (header_ && k == *header_) {
            for (std::size_t i = 0; i < fields.size(); ++i) header_fields_.emplace_back(fields[i]);
            columns_ = header_labels(header_fields_);
            return;
        }
        if (!started_) start(fields);
        // Short rows are padded to the width: the table is bounded as it would be padded.
        if (width_ > 0 && data_rows_++ == kCsvMaxCells / width_) too_many_line_ = line;
        if (failed()) return;
        if (fields.size() > width_) {
            too_long_ = "Expected " + std::to_string(width_) + " fields in line " + std::to_string(line) + ", saw " +
                        std::to_string(fields.size());
            return;
        }
        cells_.clear();
        for (std::size_t i = 0; i < fields.size(); ++i) cells_.push_back(fields[i]);
        frame_.append_row(cells_);
    }

    Frame finish() {
        if (records_ == 0) throw ValueError("No columns to parse from file");
        if (header_ && *header_ >= records_)
            throw ValueError("Passed header=" + std::to_string(*header_) + " but only " + std::to_string(records_) +
                             " lines in file");
        if (too_many_line_) too_many_cells(*too_many_line_);
        if (!too_long_.empty()) throw ValueError(too_long_);
        if (!started_) return Frame(std::move(columns_));
        return std::move(frame_);
    }

private:
    // The first data row fixes the width: without a header its fields name the columns 0, 1,
    // 2, ...; with one, fields beyond the header's (a trailing delimiter, most often) get columns
    // of their own, unnamed like an empty label. Row labels are never taken from the data: every
    // cell stays in its column.
    void start(const Fields& first) {
        started_ = true;
        if (!header_) {
            for (std::size_t i = 0; i < first.size(); ++i) columns_.push_back(std::to_string(i));
        } else if (first.size() > columns_.size()) {
            header_fields_.resize(first.size());
            columns_ = header_labels(header_fields_);
        }
        width_ = columns_.size();
        frame_ = Frame(std::move(columns_));
    }
    bool failed() const { return too_many_line_ || !too_long_.empty(); }

    std::optional<std::size_t> header_;
    std::size_t records_ = 0;
    bool started_ = false;
    std::vector<std::string> header_fields_;
    std::vector<std::string> columns_;
    std::size_t width_ = 0;
    std::size_t data_rows_ = 0;
    Frame frame_;
    std::vector<std::string_view> cells_;
    std::optional<std::size_t> too_many_line_;
    std::string too_long_;
};

}  // namespace

Frame read_csv(std::string_view text, const CsvOptions& options) {
    if (options.sep.empty()) throw ValueError("the separator must not be empty");
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    TableBuilder builder(options.header);
    tokenize(text, options.sep, [&](const Fields& fields, std::size_t line) { builder.take(fields, line); });
    return builder.finish();
}

}  // namespace zanth_tessel::frame

namespace zanth_tessel::frame {

std::vector<std::vector<std::string>> read_csv_rows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t line = 0;
    std::size_t cells = 0;
    CsvTokenizer(text, ",", [&](const Fields& fields) {
        ++line;
        if (fields.size() > kCsvMaxFieldsPerRecord) too_many_fields(line);
        cells += fields.size();
        if (cells > kCsvMaxCells) too_many_cells(line);
        std::vector<std::string> row;
        row.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) row.emplace_back(fields[i]);
        rows.push_back(std::move(row));
    }, false).run();
    return rows;
}

}  // namespace zanth_tessel::frame
