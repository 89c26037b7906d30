/*
 * Turns a frame into comma-separated text by appending to one string. Each line's fields are first
 * gathered in a vector, then quoted where needed and joined, so the header and the data rows
 * follow the same quoting rules.
 */
#include "formats/frame/csv_writer.hpp"

#include "support/repr.hpp"

namespace zanth_tessel::frame {

namespace {

std::string cell_text(const Value& cell) {
    if (cell.is_null()) return "";
    if (cell.is_string()) return cell.get<std::string>();
    // NaN is the one value unequal to itself, so this comparison needs no math header.
    if (cell.is_number_float() && cell.get<double>() != cell.get<double>()) return "";  // NaN
    return py::str(cell);
}

void write_field(std::string& out, const std::string& field) {
    // Quoting depends on the field's own characters: a,b becomes "a,b" and a"b becomes "a""b",
    // while plain text is copied as it is.
    if (field.find_first_of(",\"\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void write_line(std::string& out, const std::vector<std::string>& fields) {
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"\n";  // a lone empty field would read back as an empty line
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        write_field(out, fields[i]);
    }
    out += '\n';
}

}  // namespace

std::string to_csv(const Frame& frame, bool index) {
    std::string out;
    // One vector serves every line; it is cleared per row, which keeps its capacity.
    std::vector<std::string> fields;
    if (index) fields.push_back(frame.index_name().value_or(""));
    for (const auto& column : frame.columns()) fields.push_back(column);
    write_line(out, fields);
    for (std::size_t r = 0; r < frame.row_count(); ++r) {
        fields.clear();
        if (index) fields.push_back(cell_text(frame.index_label(r)));
        for (const auto& cell : frame.row(r)) fields.push_back(cell_text(cell));
        write_line(out, fields);
    }
    return out;
}

}  // namespace zanth_tessel::frame
