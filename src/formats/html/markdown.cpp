#include "formats/html/markdown.hpp"

#include <vector>

#include "formats/html/html_document.hpp"

namespace zanth_tessel::html {

namespace {

std::string collapse_whitespace(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            space = true;
        } else {
            if (space && !out.empty()) out.push_back(' ');
            else if (space && out.empty()) out.push_back(' ');
            space = false;
            out.push_back(c);
        }
    }
    if (space) out.push_back(' ');
    return out;
}

std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '#' || c == '|' || c == '<' ||
            c == '>')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \n\t");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of(" \n\t");
    return s.substr(b, e - b + 1);
}

class Converter {
public:
    std::string block(const Node& node, int list_depth = 0) {
        std::string out;
        for (const auto& child : node.children()) out += convert(child, list_depth);
        return out;
    }

private:
    std::string inline_text(const Node& node) { return trim(collapse_inline(node)); }

    std::string collapse_inline(const Node& node) {
        std::string out;
        for (const auto& child : node.children()) out += convert(child, 0);
        return out;
    }

    std::string convert(const Node& node, int list_depth) {
        if (node.is_text()) return escape(collapse_whitespace(node.text()));
        auto name = node.name().value_or("");
        if (name == "script" || name == "style" || name == "head" || name == "noscript" || name == "template") return "";
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            std::string text = inline_text(node);
            return text.empty() ? "" : "\n\n" + std::string(static_cast<std::size_t>(name[1] - '0'), '#') + " " + text + "\n\n";
        }
        if (name == "p" || name == "div" || name == "section" || name == "article" || name == "main" || name == "header" ||
            name == "footer" || name == "nav" || name == "aside" || name == "figure") {
            std::string inner = block(node, list_depth);
            return trim(inner).empty() ? "" : "\n\n" + trim(inner) + "\n\n";
        }
        if (name == "br") return "  \n";
        if (name == "hr") return "\n\n---\n\n";
        if (name == "strong" || name == "b") return wrap(node, "**");
        if (name == "em" || name == "i") return wrap(node, "*");
        if (name == "code") return "`" + node.text() + "`";
        if (name == "pre") return "\n\n```\n" + node.text() + (node.text().ends_with("\n") ? "" : "\n") + "```\n\n";
        if (name == "a") {
            std::string text = inline_text(node);
            auto href = node.attribute("href");
            if (!href || href->empty()) return text;
            return "[" + text + "](" + *href + ")";
        }
        if (name == "img") {
            return "![" + escape(node.attribute("alt").value_or("")) + "](" + node.attribute("src").value_or("") + ")";
        }
        if (name == "ul" || name == "ol") return list(node, name == "ol", list_depth);
        if (name == "blockquote") {
            std::string inner = trim(block(node, list_depth));
            std::string out = "\n\n";
            std::size_t start = 0;
            while (start <= inner.size()) {
                std::size_t end = inner.find('\n', start);
                out += "> " + inner.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
                if (end == std::string::npos) break;
                start = end + 1;
            }
            return out + "\n";
        }
        if (name == "table") return table(node);
        return block(node, list_depth);
    }

    std::string wrap(const Node& node, const char* mark) {
        std::string text = inline_text(node);
        return text.empty() ? "" : mark + text + mark;
    }

    std::string list(const Node& node, bool ordered, int depth) {
        std::string out = depth == 0 ? "\n\n" : "\n";
        int number = 1;
        for (const auto& item : node.element_children()) {
            if (item.name() != "li") continue;
            std::string bullet = ordered ? std::to_string(number++) + ". " : "* ";
            std::string inner = trim(block(item, depth + 1));
            out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + bullet + inner + "\n";
        }
        return depth == 0 ? out + "\n" : out;
    }

    std::string table(const Node& node) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& row : node.xpath(".//tr")) {
            std::vector<std::string> cells;
            for (const auto& cell : row.element_children()) {
                if (cell.name() != "td" && cell.name() != "th") continue;
                std::string text = inline_text(cell);
                std::string flat;
                for (char c : text) flat.push_back(c == '\n' ? ' ' : c);
                cells.push_back(flat);
            }
            if (!cells.empty()) rows.push_back(std::move(cells));
        }
        if (rows.empty()) return "";
        std::size_t width = 0;
        for (const auto& r : rows) width = std::max(width, r.size());
        std::string out = "\n\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out += "|";
            for (std::size_t c = 0; c < width; ++c) out += " " + (c < rows[i].size() ? rows[i][c] : "") + " |";
            out += "\n";
            if (i == 0) {
                out += "|";
                for (std::size_t c = 0; c < width; ++c) out += " --- |";
                out += "\n";
            }
        }
        return out + "\n";
    }
};

}  // namespace

std::string convert_to_markdown(std::string_view html) {
    auto doc = HtmlDocument::parse(html);
    std::string raw = Converter().block(doc.root());
    // At most one blank line between blocks, none at the ends.
    std::string out;
    int newlines = 0;
    for (char c : raw) {
        if (c == '\n') {
            if (++newlines <= 2) out.push_back(c);
        } else {
            newlines = 0;
            out.push_back(c);
        }
    }
    std::size_t b = out.find_first_not_of("\n ");
    if (b == std::string::npos) return "";
    std::size_t e = out.find_last_not_of("\n ");
    return out.substr(b, e - b + 1) + "\n";
}

}  // namespace zanth_tessel::html
