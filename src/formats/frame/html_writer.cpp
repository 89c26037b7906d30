/*
 * Builds an HTML table from a frame by appending to one string, head first and then a body row for
 * each data row. Values become text, the text is escaped and stripped, and the result is wrapped
 * in a cell tag.
 */
#include "formats/frame/html_writer.hpp"

#include "support/repr.hpp"
#include "support/text.hpp"

namespace zanth_tessel::frame {

namespace {

std::string value_text(const Value& cell) {
    if (cell.is_null()) return "None";
    if (cell.is_string()) return cell.get<std::string>();
    if (cell.is_number_float() && cell.get<double>() != cell.get<double>()) return "NaN";
    return py::str(cell);
}

// Works one character at a time, so the ampersand of an entity just written is not escaped again.
std::string escape(std::string_view s, bool escape_breaks) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\t': out += escape_breaks ? "\\t" : "\t"; break;
            case '\r': out += escape_breaks ? "\\r" : "\r"; break;
            case '\n': out += escape_breaks ? "\\n" : "\n"; break;
            default: out += c;
        }
    }
    // Stripping comes after the replacements: with `escape_breaks` a trailing line feed has become
    // a visible backslash and n and stays, while without it the line feed is stripped.
    return text::strip(out);
}

// Writes `content` unchanged, so callers pass text that has gone through escape() or is empty.
void cell(std::string& out, const char* tag, const std::string& content) {
    out += "      <";
    out += tag;
    out += '>';
    out += content;
    out += "</";
    out += tag;
    out += ">\n";
}

}  // namespace

std::string to_html(const Frame& frame, bool index) {
    std::string out = "<table border=\"1\" class=\"dataframe\">\n  <thead>\n";
    out += "    <tr style=\"text-align: right;\">\n";
    if (index) cell(out, "th", "");
    for (const auto& column : frame.columns()) cell(out, "th", escape(column, false));
    out += "    </tr>\n";
    // The index name gets a second head row of its own, filled with one empty cell per column to
    // match the width of the other rows.
    if (index && frame.index_name()) {
        out += "    <tr>\n";
        cell(out, "th", escape(*frame.index_name(), false));
        for (std::size_t c = 0; c < frame.column_count(); ++c) cell(out, "th", "");
        out += "    </tr>\n";
    }
    out += "  </thead>\n  <tbody>\n";
    for (std::size_t r = 0; r < frame.row_count(); ++r) {
        out += "    <tr>\n";
        if (index) cell(out, "th", escape(value_text(frame.index_label(r)), true));
        for (const auto& value : frame.row(r)) cell(out, "td", escape(value_text(value), true));
        out += "    </tr>\n";
    }
    out += "  </tbody>\n</table>";
    return out;
}

}  // namespace zanth_tessel::frame
