/*
 * Converts a parsed page to Markdown by a recursive walk that returns strings. convert() picks the
 * markup for one node and block() joins the results for its children, so each construct is built
 * from its already converted content. Blocks put blank lines around themselves without looking at
 * their neighbours; convert_to_markdown() cuts the surplus at the end. List depth travels down as
 * a parameter, while cell_depth_ is state of the converter that makes a table inside a cell come
 * out as plain text.
 */
#include "formats/html/markdown.hpp"

#include <algorithm>
#include <vector>

#include "formats/html/html_document.hpp"

namespace zanth_tessel::html {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Every run of blanks becomes one space (kept at the ends: neighbours decide).
std::string collapse_whitespace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool space = false;
    for (char c : s) {
        if (is_blank(c)) {
            space = true;
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    if (space) out.push_back(' ');
    return out;
}

// Puts a backslash before characters Markdown could read as markup: "a*b" becomes "a\*b". It is
// for text taken from the page, not for converted output, whose own marks it would disable.
std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '#' || c == '|' || c == '<' ||
            c == '>')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \n\t");
    if (b == std::string_view::npos) return "";
    std::size_t e = s.find_last_not_of(" \n\t");
    return std::string(s.substr(b, e - b + 1));
}

// `s` on one line: line breaks become spaces, runs of spaces one space, no blanks at the ends.
std::string one_line(std::string_view s) { return trim(collapse_whitespace(s)); }

// "\n\n" + text + "\n\n": a block of its own.
std::string as_block(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    out.append("\n\n").append(text).append("\n\n");
    return out;
}

// The digit range keeps other two-letter tags such as "hr" out; convert() relies on it when it
// turns name[1] into the number of "#" signs.
bool is_heading(const std::string& name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool is_block(const std::string& name) {
    static constexpr std::string_view kBlocks[] = {
        "p",       "div",    "section", "article", "main",    "header",   "footer", "nav",      "aside",
        "figure",  "figcaption", "dl",  "dt",      "dd",      "details",  "summary", "address", "center",
        "form",    "fieldset", "legend", "hgroup", "caption", "body",     "html"};
    return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

class Converter {
public:
    // Converts the children, not the node itself. Results are joined untrimmed, because the spaces
    // at their ends separate words of neighbouring inline elements.
    std::string block(const Node& node, int list_depth = 0) {
        std::string out;
        for (const auto& child : node.children()) out += convert(child, list_depth);
        return out;
    }

private:
    // Starts again at list depth 0, so a list inside such content is not indented by the lists
    // around it.
    std::string inline_text(const Node& node) { return trim(block(node, 0)); }

    // The order of the tests matters only in that the last line catches the rest: an element with
    // no rule, such as <span>, adds no markup and gives its converted children.
    std::string convert(const Node& node, int list_depth) {
        if (node.is_text()) return escape(collapse_whitespace(node.text()));
        auto name = node.name().value_or("");
        if (name == "script" || name == "style" || name == "head" || name == "noscript" || name == "template") return "";
        if (is_heading(name)) {
            // A heading has to stay on one line: <h2>A<br>B</h2> is first "A  \nB", then "A B",
            // and gives "## A B".
            std::string text = one_line(inline_text(node));
            if (text.empty()) return "";
            return as_block(std::string(static_cast<std::size_t>(name[1] - '0'), '#') + " " + text);
        }
        if (is_block(name)) {
            std::string inner = trim(block(node, list_depth));
            return inner.empty() ? "" : as_block(inner);
        }
        // Two spaces before the line break are Markdown's hard break; a bare newline would show as
        // a space.
        if (name == "br") return "  \n";
        if (name == "hr") return "\n\n---\n\n";
        if (name == "strong" || name == "b") return wrap(node, "**");
        if (name == "em" || name == "i") return wrap(node, "*");
        // Code is taken as raw text, neither collapsed nor escaped, since backslashes would show
        // up literally inside code.
        if (name == "code") return "`" + node.text() + "`";
        if (name == "pre") {
            std::string text = node.text();
            // The closing fence must begin a line, so a newline is added only when the text does
            // not end in one.
            return "\n\n```\n" + text + (text.ends_with("\n") ? "" : "\n") + "```\n\n";
        }
        if (name == "a") {
            std::string text = inline_text(node);
            auto href = node.attribute("href");
            // Without a target there is nothing to link to, so an anchor with a missing or empty
            // href leaves just its text.
            if (!href || href->empty()) return text;
            return "[" + text + "](" + *href + ")";
        }
        if (name == "img") {
            return "![" + escape(node.attribute("alt").value_or("")) + "](" + node.attribute("src").value_or("") + ")";
        }
        if (name == "ul" || name == "ol") return list(node, name == "ol", list_depth);
        if (name == "blockquote") return blockquote(node, list_depth);
        // The spaces keep a flattened table's text apart from the words around it in the cell.
        if (name == "table") return cell_depth_ > 0 ? " " + table_as_text(node) + " " : table(node);
        return block(node, list_depth);
    }

    std::string wrap(const Node& node, const char* mark) {
        std::string text = inline_text(node);
        // Empty content gives nothing, since "**" twice would be read as four asterisks. Text is
        // trimmed because Markdown marks must touch the text they enclose.
        return text.empty() ? "" : mark + text + mark;
    }

    std::string blockquote(const Node& node, int list_depth) {
        std::string inner = trim(block(node, list_depth));
        std::string out = "\n\n";
        std::size_t start = 0;
        // Every line gets the mark, blank ones too, so paragraphs stay in one quote: "a\n\nb"
        // gives "> a", "> " and "> b". An empty quote still passes once and gives a single "> "
        // line.
        while (start <= inner.size()) {
            std::size_t end = inner.find('\n', start);
            out += "> ";
            out += inner.substr(start, end == std::string::npos ? std::string::npos : end - start);
            out += '\n';
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out + "\n";
    }

    // Items get bullets; anything else a list holds (text, a <div>, a list nested without its
    // <li>) stands on a line of its own at the items' indentation, so none of it is lost.
    std::string list(const Node& node, bool ordered, int depth) {
        // An outer list begins after a blank line; a nested one begins on the line after its
        // item's text.
        std::string out = depth == 0 ? "\n\n" : "\n";
        const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
        int number = 1;
        for (const auto& child : node.children()) {
            // For a text node the name is nullopt, which equals none of the tags, so text falls
            // through to the last branch.
            auto name = child.name();
            if (name == "li") {
                std::string bullet = ordered ? std::to_string(number++) + ". " : "* ";
                // Trimming removes a nested list's final newline, and one is added back here. An
                // item "a" holding a list with "b" gives "* a\n  * b\n", the inner indent coming
                // from depth 1.
                out += indent + bullet + trim(block(child, depth + 1)) + "\n";
            } else if (name == "ul" || name == "ol") {
                // At depth + 1 the result starts with exactly one newline, and the line before has
                // already ended, so dropping that character leaves no gap.
                out += list(child, name == "ol", depth + 1).substr(1);  // no blank line before it
            } else {
                // White space between items trims to nothing and adds no line.
                std::string inner = trim(convert(child, depth + 1));
                if (!inner.empty()) out += indent + inner + "\n";
            }
        }
        return depth == 0 ? out + "\n" : out;
    }

    // The parts of a table: its own rows (never those of a table nested in a cell), their cells
    // (also inside wrappers such as a <div> in a row), and every text outside the cells: the
    // caption and stray text, placed before the table as a browser shows them.
    struct TableParts {
        std::vector<std::vector<std::string>> rows;
        std::string outside;
    };

    // Pieces are kept in the order found, with a blank line between them; blank pieces are dropped
    // so they cannot add empty paragraphs.
    void add_outside(TableParts& parts, std::string text) {
        text = trim(text);
        if (text.empty()) return;
        if (!parts.outside.empty()) parts.outside += "\n\n";
        parts.outside += text;
    }

    // A line break would end the table row, so the cell becomes one line. The depth is a counter
    // because a table inside the cell comes back here for its own cells, and leaving those must
    // not end the outer cell.
    std::string cell_text(const Node& cell) {
        ++cell_depth_;
        std::string text = one_line(inline_text(cell));
        --cell_depth_;
        return text;
    }

    // Collects the cells under `node` (inside one row) into `cells`; other content is outside.
    void collect_cells(const Node& node, std::vector<std::string>& cells, TableParts& parts) {
        for (const auto& child : node.children()) {
            auto name = child.name();
            if (name == "td" || name == "th") {
                cells.push_back(cell_text(child));
            } else if (child.is_element() && !child.xpath(".//td | .//th").empty()) {
                collect_cells(child, cells, parts);
            } else {
                add_outside(parts, convert(child, 0));
            }
        }
    }

    void collect_rows(const Node& node, TableParts& parts) {
        for (const auto& child : node.children()) {
            auto name = child.name();
            if (name == "tr") {
                std::vector<std::string> cells;
                collect_cells(child, cells, parts);
                if (!cells.empty()) parts.rows.push_back(std::move(cells));
            } else if (name == "thead" || name == "tbody" || name == "tfoot" ||
                       (child.is_element() && name != "table" && name != "caption" && !child.xpath(".//tr").empty())) {
                collect_rows(child, parts);
            } else if (name == "caption") {
                add_outside(parts, one_line(inline_text(child)));
            } else {
                add_outside(parts, convert(child, 0));
            }
        }
    }

    std::string table(const Node& node) {
        TableParts parts;
        collect_rows(node, parts);
        std::string out = parts.outside.empty() ? "" : as_block(parts.outside);
        // A table with no cells leaves only its outside text, if it has some.
        if (parts.rows.empty()) return out;
        // Rows are padded to the widest one: rows "a", "b" and "c" give "| a | b |", the
        // separator, then "| c |  |".
        std::size_t width = 0;
        for (const auto& r : parts.rows) width = std::max(width, r.size());
        out += "\n\n";
        for (std::size_t i = 0; i < parts.rows.size(); ++i) {
            out += "|";
            for (std::size_t c = 0; c < width; ++c) {
                out += ' ';
                if (c < parts.rows[i].size()) out += parts.rows[i][c];
                out += " |";
            }
            out += "\n";
            // Pipe tables need a separator after a header line, so the first row serves as the
            // header whether its cells are <th> or <td>.
            if (i == 0) {
                out += "|";
                for (std::size_t c = 0; c < width; ++c) out += " --- |";
                out += "\n";
            }
        }
        return out + "\n";
    }

    // A table inside a cell cannot be a Markdown table: its text in reading order on one line.
    std::string table_as_text(const Node& node) {
        // Called while cell_depth_ is above 0, so tables nested deeper are flattened here as well.
        TableParts parts;
        collect_rows(node, parts);
        std::string out = one_line(parts.outside);
        for (const auto& row : parts.rows)
            for (const auto& cell : row) {
                if (cell.empty()) continue;
                if (!out.empty()) out += ' ';
                out += cell;
            }
        return out;
    }

    int cell_depth_ = 0;  // > 0 while converting the content of a table cell
};

}  // namespace

std::string convert_to_markdown(std::string_view html) {
    // Throws ValueError for input the parser refuses. The default early stop also bounds the
    // nesting, and with it the recursion of the converter. `doc` must live through the walk, since
    // the nodes are only handles into it.
    auto doc = HtmlDocument::parse(html);
    std::string raw = Converter().block(doc.root());
    // At most one blank line between blocks, none at the ends.
    std::string out;
    out.reserve(raw.size());
    int newlines = 0;
    for (char c : raw) {
        if (c == '\n') {
            // Two newlines make one blank line, so "a\n\n\n\nb" becomes "a\n\nb"; any other
            // character restarts the count.
            if (++newlines <= 2) out.push_back(c);
        } else {
            newlines = 0;
            out.push_back(c);
        }
    }
    std::size_t b = out.find_first_not_of("\n ");
    // A page with nothing to show gives "", without the final newline other results end in.
    if (b == std::string::npos) return "";
    std::size_t e = out.find_last_not_of("\n ");
    return out.substr(b, e - b + 1) + "\n";
}

}  // namespace zanth_tessel::html
