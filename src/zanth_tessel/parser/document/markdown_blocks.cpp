#include "zanth_tessel/parser/document/markdown_blocks.hpp"

#include <optional>
#include <string>

#include "support/text.hpp"

namespace zanth_tessel::parser::markdown_blocks {

namespace {

namespace el = model::element;

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

struct HeadingLine {
    int level;  // the number of marks, 1 to 6
    std::string text;
};

// An ATX heading: white space, one to six "#", then a space or the line's end. A closing run of
// marks after a space is no part of the text ("## Usage ##"); "C#" keeps its mark.
std::optional<HeadingLine> heading_line(std::string_view stripped) {
    std::size_t marks = 0;
    while (marks < stripped.size() && stripped[marks] == '#') ++marks;
    if (marks == 0 || marks > 6 || (marks < stripped.size() && stripped[marks] != ' ')) return std::nullopt;
    std::string heading = text::strip(stripped.substr(marks));
    std::size_t last = heading.find_last_not_of('#');
    if (last == std::string::npos)
        heading.clear();
    else if (last + 1 < heading.size() && heading[last] == ' ')
        heading = text::rstrip(std::string_view(heading).substr(0, last));
    return HeadingLine{static_cast<int>(marks), std::move(heading)};
}

// The fence a line opens ("```" or "~~~" at its start), or empty. A line holding a second "```"
// (inline code written with fences) opens nothing.
std::string_view opened_fence(std::string_view stripped) {
    for (std::string_view fence : {std::string_view("```"), std::string_view("~~~")})
        if (stripped.starts_with(fence) && stripped.find(fence, fence.size()) == std::string_view::npos) return fence;
    return {};
}

std::string heading_structure(int level) {
    return level == 1 ? std::string(el::TITLE) : std::string(el::HEADING[static_cast<std::size_t>(level - 1)]);
}

}  // namespace

bool is_markdown_source(std::string_view source) {
    std::size_t dot = source.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension = text::ascii_lower(source.substr(dot + 1));
    return extension == "md" || extension == "markdown";
}

std::vector<model::Element> read_blocks(std::vector<model::Element> lines) {
    std::vector<model::Element> blocks;
    std::string block;
    std::size_t block_start = 0;
    auto flush = [&] {
        if (block.empty()) return;
        blocks.emplace_back(std::move(block), lines[block_start].metadata, std::string(el::PARAGRAPH));
        block.clear();
    };
    auto append = [&](std::size_t index, std::string_view line) {
        if (block.empty()) block_start = index;
        else block += '\n';
        block += line;
    };
    std::string_view fence;  // of the code block being read; empty outside one
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = without_line_end(lines[i].text);
        std::string stripped = text::strip(line);
        if (!fence.empty()) {
            // Inside fenced code every line is kept as it stands, blank ones included.
            block += '\n';
            block += line;
            if (std::string_view(stripped).starts_with(fence)) {
                fence = {};
                flush();
            }
            continue;
        }
        if (std::string_view opened = opened_fence(stripped); !opened.empty()) {
            flush();
            append(i, line);
            fence = opened;
            continue;
        }
        if (stripped.empty()) {
            flush();
            continue;
        }
        if (auto heading = heading_line(stripped)) {
            flush();
            if (!heading->text.empty())
                blocks.emplace_back(std::move(heading->text), lines[i].metadata, heading_structure(heading->level));
            continue;
        }
        append(i, line);
    }
    flush();
    return blocks;
}

}  // namespace zanth_tessel::parser::markdown_blocks
