#include "formats/frame/csv_reader.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "support/errors.hpp"
#include "support/regex.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"

namespace zanth_tessel::frame {
namespace {

using Row = Frame::Row;

struct Record {
    Row fields;
    std::size_t line;  // 1-based record number, blank records counted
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
    CsvTokenizer(std::string_view text, std::string delimiter, std::function<void(Row&&)> emit)
        : s_(text), delim_(std::move(delimiter)), emit_(std::move(emit)) {}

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
        if (state_ == State::in_quoted_field) throw ValueError("unexpected end of data");
    }

private:
    enum class State { start_record, start_field, in_field, in_quoted_field, quote_in_quoted_field, eat_crnl };

    std::size_t copy_run(std::size_t i) {
        std::size_t j = i;
        const char d0 = delim_[0];
        if (state_ == State::in_field) {
            while (j < s_.size() && s_[j] != d0 && s_[j] != '\n' && s_[j] != '\r') ++j;
        } else {
            while (j < s_.size() && s_[j] != '"') ++j;
        }
        if (j > i) add(s_.substr(i, j - i));
        return j;
    }

    void add(std::string_view bytes) {
        for (char b : bytes)
            if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) ++field_chars_;
        if (field_chars_ > kCsvFieldSizeLimit)
            throw ValueError("field larger than field limit (" + std::to_string(kCsvFieldSizeLimit) + ")");
        field_.append(bytes);
    }

    void save_field() {
        if (fields_.size() >= kCsvMaxFieldsPerRecord) too_many_fields(record_);
        fields_.emplace_back(std::move(field_));
        field_.clear();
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
        state_ = State::start_record;
        // Records are mostly as wide as the last one: one allocation of the right size each,
        // instead of a vector grown (and its slack kept) record by record.
        std::size_t width = std::min<std::size_t>(fields_.size(), 64);
        emit_(std::move(fields_));
        fields_ = Row();
        fields_.reserve(width);
        ++record_;
    }

    std::string_view s_;
    std::string delim_;
    std::function<void(Row&&)> emit_;
    State state_ = State::start_record;
    Row fields_;
    std::string field_;
    std::size_t field_chars_ = 0;
    std::size_t record_ = 1;  // the number of the record being read, blank ones counted
};

// The reader's blank lines: no field at all, or a single field of whitespace.
bool is_blank_record(const Row& fields) {
    if (fields.empty()) return true;
    return fields.size() == 1 && text::strip(fields[0].get_ref<const std::string&>()).empty();
}

std::vector<Record> tokenize(std::string_view text, const std::string& sep) {
    std::vector<Record> records;
    std::size_t line = 0;
    std::size_t cells = 0;
    auto keep = [&](Row&& fields) {
        ++line;
        if (fields.size() > kCsvMaxFieldsPerRecord) too_many_fields(line);
        cells += fields.size();
        if (cells > kCsvMaxCells) too_many_cells(line);
        if (!is_blank_record(fields)) records.push_back({std::move(fields), line});
    };
    if (text::length(sep) == 1) {
        CsvTokenizer(text, sep, keep).run();
        return records;
    }
    // A longer separator is a pattern that splits each line, stripped; quotes mean nothing.
    Regex pattern(sep);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        std::size_t stop = end == std::string_view::npos ? text.size() : end;
        Row fields;
        for (auto& piece : pattern.split(text::strip(text.substr(start, stop - start)))) fields.emplace_back(std::move(piece));
        keep(std::move(fields));
        if (end == std::string_view::npos) break;
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return records;
}

// Header labels: "Unnamed: i" for empty ones, then ".1", ".2", ... for repeats (named labels
// first, so an unnamed column never takes a name that a named one had).
std::vector<std::string> header_labels(const Row& fields) {
    std::vector<std::string> labels;
    std::vector<std::size_t> unnamed;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string label = fields[i].get<std::string>();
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

Value index_label(Row& fields, std::size_t width) {
    if (width == 1) return std::move(fields[0]);
    std::string tuple = "(";
    for (std::size_t k = 0; k < width; ++k) tuple += (k ? ", " : "") + py::repr(std::string_view(fields[k].get_ref<const std::string&>()));
    return tuple + ")";
}

}  // namespace

Frame read_csv(std::string_view text, const CsvOptions& options) {
    if (options.sep.empty()) throw ValueError("the separator must not be empty");
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<Record> records = tokenize(text, options.sep);
    if (records.empty()) throw ValueError("No columns to parse from file");

    std::vector<std::string> columns;
    std::size_t first_data = 0;
    if (options.header) {
        std::size_t h = *options.header;
        if (h >= records.size())
            throw ValueError("Passed header=" + std::to_string(h) + " but only " + std::to_string(records.size()) +
                             " lines in file");
        columns = header_labels(records[h].fields);
        first_data = h + 1;
    } else {
        for (std::size_t i = 0; i < records.front().fields.size(); ++i) columns.push_back(std::to_string(i));
    }

    std::size_t implicit = 0;
    if (options.header && first_data < records.size() && records[first_data].fields.size() > columns.size())
        implicit = records[first_data].fields.size() - columns.size();
    const std::size_t width = columns.size() + implicit;
    // Short rows are padded to the width: bound the padded table before building it.
    if (width > 0 && records.size() - first_data > kCsvMaxCells / width) {
        std::size_t fitting = first_data + kCsvMaxCells / width;
        too_many_cells(records[fitting].line);
    }

    std::vector<Row> rows;
    std::vector<Value> labels;
    rows.reserve(records.size() - first_data);
    for (std::size_t r = first_data; r < records.size(); ++r) {
        Row& fields = records[r].fields;
        if (fields.size() > width)
            throw ValueError("Expected " + std::to_string(width) + " fields in line " + std::to_string(records[r].line) +
                             ", saw " + std::to_string(fields.size()));
        fields.resize(width);
        if (implicit > 0) {
            labels.push_back(index_label(fields, implicit));
            fields.erase(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(implicit));
        }
        rows.push_back(std::move(fields));
    }
    records.clear();
    Frame frame(std::move(columns), std::move(rows));
    if (implicit > 0) frame.set_index(std::move(labels));
    return frame;
}

}  // namespace zanth_tessel::frame

namespace zanth_tessel::frame {

std::vector<std::vector<std::string>> read_csv_rows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t line = 0;
    std::size_t cells = 0;
    CsvTokenizer(text, ",", [&](Row&& fields) {
        ++line;
        if (fields.size() > kCsvMaxFieldsPerRecord) too_many_fields(line);
        cells += fields.size();
        if (cells > kCsvMaxCells) too_many_cells(line);
        std::vector<std::string> row;
        row.reserve(fields.size());
        for (Value& field : fields) row.push_back(std::move(field.get_ref<std::string&>()));
        rows.push_back(std::move(row));
    }).run();
    return rows;
}

}  // namespace zanth_tessel::frame
