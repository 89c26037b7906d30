#include "zanth_tessel/chunker/table/table_chunker.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "formats/frame/csv_writer.hpp"
#include "formats/frame/html_writer.hpp"
#include "formats/frame/markdown.hpp"
#include "formats/frame/raw_table.hpp"
#include "formats/frame/yaml_writer.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/packed_grid.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"
#include "zanth_tessel/chunker/chunk_relations.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::chunker {

namespace tf = table_chunker;
using model::Element;
using model::ElementMetadata;

namespace {

std::vector<std::string> separators_for(const std::string& format) {
    if (format == tf::HTML) return {"<tr>"};
    if (format == tf::MARKDOWN || format == tf::CSV) return {"\n"};
    if (format == tf::YAML) return {"\n- ", "\n  ", "\n", " ", ""};
    throw ValueError("Unsupported table format: " + format);
}

// The grid of "raw_table": rows of cells, or a packed grid of texts (null when absent). A view
// into the metadata: a big table's grid is never copied to be read. Its form is checked where
// it is read, by frame::RawTable (a TypeError for anything but rows of cells).
const Value& raw_table_of(const ElementMetadata& metadata) {
    static const Value none;
    const Value* grid = metadata.find("raw_table");
    return grid == nullptr ? none : *grid;
}

// The grid as rows of cells, for the renderers that take Values (YAML).
Value grid_values(const Value& grid) {
    if (PackedGrid::is_packed(grid)) return PackedGrid(grid).unpack();
    return grid.is_null() ? Value::array() : grid;
}

std::string caption_of(const ElementMetadata& metadata, const char* key) {
    const Value* caption = metadata.find(key);
    if (!caption || caption->is_null()) return "";
    return py::str(*caption);
}

// The rows of `grid` from `first` on, appended to `frame` as they stand in the grid: text cells
// are read in place, never copied as Values.
void append_rows(frame::Frame& frame, const frame::RawTable& grid, std::size_t first) {
    std::vector<std::string_view> texts;
    frame::Frame::Row values;
    for (std::size_t r = first; r < grid.size(); ++r) {
        texts.clear();
        bool all_text = true;
        for (std::size_t c = 0; c < grid.width(r) && all_text; ++c) {
            const frame::RawTable::Cell cell = grid.cell(r, c);
            all_text = cell.kind == frame::Frame::Kind::text;
            texts.push_back(cell.text);
        }
        if (all_text) {
            frame.append_row(texts);
            continue;
        }
        values.clear();
        for (std::size_t c = 0; c < grid.width(r); ++c) values.push_back(grid.value(r, c));
        frame.append_row(values);
    }
}

// With a header the first row labels the columns; without, every row is data under the column
// positions. The frame holds the cells compactly (one buffer a block of rows).
frame::Frame make_frame(const frame::RawTable& grid, bool is_header_exist) {
    if (is_header_exist && grid.empty()) return frame::Frame();
    if (is_header_exist) {
        const std::size_t columns = grid.width(0);
        for (std::size_t r = 1; r < grid.size(); ++r)
            if (grid.width(r) > columns)
                throw ValueError(std::to_string(columns) + " columns passed, passed data had " +
                                 std::to_string(grid.width(r)) + " columns");
        frame::Frame frame(grid.texts(0));
        append_rows(frame, grid, 1);
        return frame;
    }
    const std::size_t width = grid.widest();
    std::vector<std::string> columns;
    columns.reserve(width);
    for (std::size_t i = 0; i < width; ++i) columns.push_back(std::to_string(i));
    frame::Frame frame(std::move(columns));
    append_rows(frame, grid, 0);
    return frame;
}

std::size_t max_line_breaks(const std::vector<std::string>& texts) {
    std::size_t most = 0;
    for (const auto& t : texts) most = std::max(most, static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')));
    return most;
}

bool is_ascii_visible(char c) { return c > ' ' && c < 0x7f; }

std::int64_t length_of(const std::string& text) { return static_cast<std::int64_t>(text::length(text)); }

// strip(text, "\n") in place.
std::string strip_line_breaks(std::string text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    text.resize(end + 1);
    text.erase(0, text.find_first_not_of('\n'));
    return text;
}

// strip(upper + "\n" + piece + "\n" + lower), without `lower` and its line break when it is
// null, made in one buffer: a split table's chunks are most of its size again.
std::string framed_piece(const std::string& upper, std::string_view piece, const std::string* lower) {
    std::string text;
    text.reserve(upper.size() + piece.size() + (lower ? lower->size() : 0) + 2);
    text += upper;
    text += '\n';
    text += piece;
    if (lower) {
        text += '\n';
        text += *lower;
    }
    text::strip_in_place(text);
    return text;
}

// The caption-framed text, built on the rendering's own buffer: a big table is not copied to be
// framed.
std::string join_parts(const std::string& upper, std::string&& rendering, const std::string& lower) {
    // Without captions, a rendering that begins and ends with a visible ASCII character (a table's
    // border) is the framed text as it is.
    if (upper.empty() && lower.empty() && !rendering.empty() && is_ascii_visible(rendering.front()) &&
        is_ascii_visible(rendering.back()))
        return std::move(rendering);
    std::string text;
    text.reserve(upper.size() + rendering.size() + lower.size() + 4);
    text += upper;
    text += "\n\n";
    text += rendering;
    std::string().swap(rendering);  // freed now: assigning an empty string would keep its buffer
    text += "\n\n";
    text += lower;
    if (is_ascii_visible(text.front()) && is_ascii_visible(text.back())) return text;
    return text::strip(text);
}


// The digest of join_parts(upper, the frame's Markdown, lower), hashed as the rendering is
// written: a large table's text is not held to be hashed. A rendering framed by visible ASCII (a
// pipe table's borders) is joined as lstrip(upper + "\n\n") + rendering + rstrip("\n\n" + lower);
// any other is joined whole, as join_parts does it.
std::string framed_digest(const frame::RawTable& grid, const std::string& upper, const std::string& lower) {
    const frame::MarkdownOptions options{.index = true};
    digest::Sha256 hash;
    bool framed = true;
    char last = '\0';
    bool started = false;
    frame::write_grid_markdown(grid, false, options, [&](std::string_view part) {
        if (!framed || part.empty()) return;
        if (!started) {
            started = true;
            framed = is_ascii_visible(part.front());
            if (!framed) return;
            hash.update(text::lstrip(upper + "\n\n"));
        }
        hash.update(part);
        last = part.back();
    });
    if (started && framed && is_ascii_visible(last)) {
        hash.update(text::rstrip("\n\n" + lower));
        return hash.hex();
    }
    return digest::sha256_hex(join_parts(upper, frame::grid_to_markdown(grid, false, options), lower));
}

// A private-use code point absent from every one of `texts`: it stands in for the line breaks
// inside a row while the splitter runs, so that no row is cut (one code point, like the line
// break).
std::string sentinel_for(std::initializer_list<std::string_view> texts) {
    for (char32_t cp = 0xE000; cp < 0xF8FF; ++cp) {
        std::string candidate = text::encode(cp);
        if (std::none_of(texts.begin(), texts.end(),
                         [&](std::string_view t) { return t.find(candidate) != std::string_view::npos; }))
            return candidate;
    }
    return "";
}

// CSV records end at line breaks outside quotes.
std::string protect_csv_rows(const std::string& rendering, const std::string& sentinel) {
    std::string out;
    bool quoted = false;
    for (char c : rendering) {
        if (c == '"') quoted = !quoted;
        if (c == '\n' && quoted)
            out += sentinel;
        else
            out += c;
    }
    return out;
}

// A Markdown row spreads over as many lines as its tallest cell; its lines are joined with the
// sentinel, in place. Left as it is when the rendering does not have the expected line count.
// Whether every byte is a blank or a visible ASCII character, eight bytes tested at a time.
bool is_plain_line(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    std::size_t i = 0;
    for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
        std::memcpy(&word, s.data() + i, sizeof word);
        const std::uint64_t below_blank = (word - kOnes * 0x20) & ~word & kHighs;
        const std::uint64_t del = word ^ (kOnes * 0x7f);
        if ((word & kHighs) != 0 || below_blank != 0 || ((del - kOnes) & ~del & kHighs) != 0) return false;
    }
    for (; i < s.size(); ++i)
        if (!is_ascii_visible(s[i]) && s[i] != ' ') return false;
    return true;
}

std::size_t tallest_text(std::string_view cell) {
    // Only a control character or a non-ASCII one can break a line.
    if (is_plain_line(cell)) return 1;
    return std::max<std::size_t>(1, text::splitlines(cell).size());
}

std::size_t tallest(const std::vector<std::string>& cells) {
    std::size_t most = 1;
    for (const auto& cell : cells) most = std::max(most, tallest_text(cell));
    return most;
}

std::size_t row_height(const frame::RawTable& grid, std::size_t r, std::size_t columns) {
    std::size_t most = 1;
    for (std::size_t c = 0; c < std::min(columns, grid.width(r)); ++c) {
        const frame::RawTable::Cell cell = grid.cell(r, c);
        if (cell.kind == frame::Frame::Kind::text) most = std::max(most, tallest_text(cell.text));
        else if (cell.kind == frame::Frame::Kind::other) most = std::max(most, tallest_text(py::str(*cell.value)));
    }
    return most;
}

// The rows of `grid` after its first (the labels `labels`), as the rendering shows them.
void protect_markdown_rows(std::string& rendering, const frame::RawTable& grid, const std::vector<std::string>& labels,
                           const std::string& sentinel) {
    const std::size_t header_lines = tallest(labels) + 1;
    const std::size_t row_count = grid.size() - 1;
    std::vector<std::uint32_t> heights;
    std::size_t expected = header_lines;
    bool tall = false;
    for (std::size_t r = 1; r < grid.size(); ++r) {
        const std::size_t height = row_height(grid, r, labels.size());
        tall = tall || height > 1;
        expected += height;
        heights.push_back(static_cast<std::uint32_t>(height));
    }
    if (!tall) return;  // every row is one line: nothing to guard
    const std::size_t lines = static_cast<std::size_t>(std::count(rendering.begin(), rendering.end(), '\n')) + 1;
    if (lines != expected) return;
    std::string out;
    out.reserve(rendering.size() + (expected - header_lines - row_count) * (sentinel.size() - 1));
    std::size_t begin = 0;
    auto next_line = [&] {
        std::size_t end = rendering.find('\n', begin);
        if (end == std::string::npos) end = rendering.size();
        out.append(rendering, begin, end - begin);
        begin = end + 1;
    };
    for (std::size_t line = 0; line < header_lines; ++line) {
        next_line();
        out += '\n';
    }
    for (std::size_t height : heights)
        for (std::size_t k = 0; k < height; ++k) {
            next_line();
            out += k + 1 < height ? sentinel : "\n";
        }
    out.pop_back();
    rendering = std::move(out);
}

// Whether every row after the first stands on one line of the rendering.
bool every_row_one_line(const frame::RawTable& grid, std::size_t columns) {
    for (std::size_t r = 1; r < grid.size(); ++r)
        if (row_height(grid, r, columns) != 1) return false;
    return true;
}

// The rows of a rendered table without the caption and header it begins with (the repeated
// upper part, trimmed) and the caption it ends with (the repeated lower part, trimmed); `ok`
// false when the text does not begin that way, `closed` false when the body keeps its own end.
struct Framed {
    bool ok = false;
    std::size_t begin = 0, end = 0;  // the body's place in the text
    bool closed = true;
    std::string_view body(const std::string& text) const { return std::string_view(text).substr(begin, end - begin); }
};

Framed frame_body(const std::string& text, const std::string& upper, const std::string& lower) {
    const std::string head = text::strip(upper);
    if (text.compare(0, head.size(), head) != 0) return {};
    std::size_t begin = head.size();
    std::size_t end = text.size();
    const std::string tail = text::strip(lower);
    bool closed = tail.empty();
    if (!closed && end - begin >= tail.size() && text.compare(end - tail.size(), tail.size(), tail) == 0) {
        end -= tail.size();
        closed = true;
    }
    while (begin < end && text[begin] == '\n') ++begin;
    while (end > begin && text[end - 1] == '\n') --end;
    return {true, begin, end, closed};
}

// Where a row too long for any chunk is cut: between the lines of a multi-line row (joined by
// `sentinel` while the splitter runs), then between cells, then inside a cell at a blank, then
// anywhere. Each separator stays at the start of the piece after it, so a Markdown fragment
// begins with the "|" before its first cell and a CSV one with the comma before it.
std::vector<std::string> row_separators(const std::string& format, const std::string& sentinel) {
    std::vector<std::string> separators;
    if (!sentinel.empty()) separators.push_back(sentinel);
    if (format == tf::MARKDOWN) separators.push_back(" | ");
    else if (format == tf::CSV) separators.push_back(",");
    else if (format == tf::YAML) separators.insert(separators.end(), {"\n- ", "\n  "});
    separators.insert(separators.end(), {"\n", " ", ""});
    return separators;
}

// How the pieces of a split table are sized. A piece up to `whole` code points goes out as it is
// (rows are packed to the budget before, so a longer one is one row); a longer one is cut into
// fragments of at most `cut` code points. No cell is dropped or repeated: only the blanks at
// a cut go.
struct PieceBounds {
    std::int64_t whole;
    std::int64_t cut;
};

// A fragment of cell borders and digits alone: the "|" between two cells that are each cut, or
// the row number before one.
bool is_bare_border(const std::string& fragment) {
    constexpr std::size_t kMostBorder = 16;  // a border and a row number, not a cell's text
    return fragment.size() <= kMostBorder && std::all_of(fragment.begin(), fragment.end(), [](char c) {
               return c == '|' || c == ',' || c == ' ' || c == '\t' || (c >= '0' && c <= '9');
           });
}

// The splitter cuts a row at cells first, so a cell too long for a chunk leaves the border (and
// row number) before it as a fragment of its own: such a chunk holds nothing to find. It is set
// in front of the next fragment instead, which is cut again where the two would pass `cut`; a
// border that ends the row goes behind the fragment before it where that one has room.
template <class Strip>
std::vector<std::string> glue_bare_borders(std::vector<std::string> fragments, const std::vector<std::string>& separators,
                                           std::int64_t cut, const Strip& strip) {
    std::vector<std::string> out;
    out.reserve(fragments.size());
    std::string border;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        std::string fragment = std::move(fragments[i]);
        if (!border.empty()) {
            std::string front = std::move(border) + " ";
            border.clear();
            if (length_of(front) + length_of(fragment) > cut) {
                // Only the border's share is cut off again: the rest keeps its place in order.
                auto parts = RecursiveCharacterTextSplitter(separators, cut - length_of(front), 0).split_text(fragment);
                bool first = true;
                for (auto& part : parts) {
                    out.push_back(first ? front + strip(part) : strip(part));
                    first = false;
                }
                if (first) out.push_back(std::move(front));
                continue;
            }
            fragment = front + fragment;
        }
        if (is_bare_border(fragment) && length_of(fragment) + 1 < cut) {
            if (i + 1 < fragments.size()) {
                border = std::move(fragment);
                continue;
            }
            if (!out.empty() && length_of(out.back()) + 1 + length_of(fragment) <= cut) {
                out.back() += " " + fragment;
                continue;
            }
        }
        out.push_back(std::move(fragment));
    }
    return out;
}

std::vector<std::string> bounded_pieces(std::vector<std::string> pieces, PieceBounds bounds,
                                        const std::vector<std::string>& separators, const std::string& sentinel) {
    std::vector<std::string> out;
    out.reserve(pieces.size());
    const std::int64_t cut = std::max<std::int64_t>(bounds.cut, 1);
    for (auto& piece : pieces) {
        if (length_of(piece) <= bounds.whole) {
            out.push_back(std::move(piece));
            continue;
        }
        auto strip = [&](const std::string& fragment) {
            return sentinel.empty() ? text::strip(fragment, "\n") : text::strip(fragment, sentinel + "\n");
        };
        std::vector<std::string> fragments;
        for (auto& fragment : RecursiveCharacterTextSplitter(separators, cut, 0).split_text(piece))
            fragments.push_back(strip(fragment));
        for (auto& fragment : glue_bare_borders(std::move(fragments), separators, cut, strip))
            out.push_back(std::move(fragment));
    }
    return out;
}

// Cuts a Markdown table without captions, whose every row and label is one line, into pieces
// under its padded header as its rendering is written, so that the whole text is never held:
// what laying it out whole and splitting it gives, when the splitter keeps no overlap. The rows
// go to the splitter a segment at a time; the last piece of each segment is its start again in
// the next, as the splitter (greedy, without overlap) starts every piece afresh. False, with
// nothing made, where the whole layout is needed: a header too long to repeat, a table that is
// one piece.
bool split_as_written(const frame::RawTable& grid, bool index, std::int64_t size, const std::vector<std::string>& separators,
                      const ElementMetadata& base_metadata, std::vector<Element>& chunks) {
    constexpr std::size_t kSegment = std::size_t{8} << 20;
    struct HeaderTooLong {};
    const std::string lower = "\n";
    const std::vector<std::string> cuts = row_separators(std::string(tf::MARKDOWN), "");
    std::string buffer, upper;
    std::int64_t repeated = 0, budget = 0, length = 0;
    bool started = false;
    std::optional<RecursiveCharacterTextSplitter> rows;
    auto cut = [&](bool last) {
        std::vector<TextPiece> found = rows->split_text_with_offsets(buffer);
        std::size_t keep_from = buffer.size();
        std::size_t take = found.size();
        if (!last) {
            if (take <= 1) return;
            // The last piece starts the next segment, from the line break that opens its first row.
            keep_from = found.back().offset;
            if (keep_from > 0 && buffer[keep_from] != '\n' && buffer[keep_from - 1] == '\n') --keep_from;
            --take;
        }
        std::vector<std::string> pieces;
        pieces.reserve(take);
        for (std::size_t i = 0; i < take; ++i) pieces.push_back(strip_line_breaks(std::move(found[i].text)));
        found.clear();
        pieces = bounded_pieces(std::move(pieces), {2 * size - repeated, std::max(budget, size / 2)}, cuts, "");
        for (auto& piece : pieces) {
            chunks.emplace_back(framed_piece(upper, piece, &lower), base_metadata,
                                std::string(model::element::TABLE));
            std::string().swap(piece);
        }
        buffer.erase(0, keep_from);
    };
    frame::MarkdownOptions options{index};
    try {
        frame::write_grid_markdown(grid, true, options, [&](std::string_view part) {
            length += static_cast<std::int64_t>(text::length(part));
            buffer += part;
            if (!started) {
                // The labels and the rule below them: repeated above every piece if they leave room.
                const std::size_t label_end = buffer.find('\n');
                if (label_end == std::string::npos) return;
                const std::size_t rule_end = buffer.find('\n', label_end + 1);
                if (rule_end == std::string::npos) return;
                upper = "\n\n" + buffer.substr(0, rule_end);
                repeated = length_of(upper) + length_of(lower) + 2;
                if (repeated > size) throw HeaderTooLong{};
                budget = std::max<std::int64_t>(size - repeated, 1);
                rows.emplace(separators, budget, 0);
                std::size_t body = rule_end;
                while (body < buffer.size() && buffer[body] == '\n') ++body;
                buffer.erase(0, body);
                started = true;
            }
            if (buffer.size() >= kSegment) cut(false);
        });
    } catch (const HeaderTooLong&) {
        chunks.clear();
        return false;
    }
    // A table within chunk_size, or one piece, is the whole layout's; a segment is longer than
    // chunk_size, so none was cut yet when the table is that short.
    if (!started || length <= size) {
        chunks.clear();
        return false;
    }
    cut(true);
    if (chunks.size() <= 1) {
        chunks.clear();
        return false;
    }
    return true;
}

}  // namespace

TableChunker::TableChunker(std::int64_t chunk_size, std::int64_t chunk_overlap, std::string table_format)
    : chunk_size_(chunk_size),
      chunk_overlap_(chunk_overlap),
      table_format_(std::move(table_format)),
      table_splitter_(separators_for(table_format_), chunk_size, chunk_overlap) {}

Value TableChunker::settings() const {
    Value settings = Value::object();
    settings["chunk_size"] = chunk_size_;
    settings["chunk_overlap"] = chunk_overlap_;
    settings["table_format"] = table_format_;
    return settings;
}

Value TableChunker::chunk(const Value& elements, const Kwargs& kwargs) {
    std::vector<Element> tables = Element::from_list_dict(elements);
    if (tables.size() != 1 || tables.front().structure != model::element::TABLE)
        throw ValueError("Table Chunker only accepts a single table element as input.");
    return Element::to_list_dict(chunk_table(std::move(tables.front()), kwargs));
}

std::vector<Element> TableChunker::chunk_table(const Element& source, const Kwargs& kwargs) {
    if (source.structure != model::element::TABLE)
        throw ValueError("Table Chunker only accepts a single table element as input.");
    // The table without its text (a big table's text is not copied only to be replaced).
    Element table(std::string(), source.metadata, source.structure);
    bool is_table_need_index = py::truthy(kwargs.get("is_table_need_index", true));
    std::vector<Element> tables;
    // A Markdown table is at least two characters a line ("|" and the line end) over its rows, the
    // header and the rule: past chunk_size by that alone, it is split without being rendered whole
    // first (the split lays it out again anyway).
    const std::size_t rows = frame::RawTable(raw_table_of(table.metadata)).size();
    const bool surely_long = table_format_ == tf::MARKDOWN && rows >= 2 &&
                             static_cast<std::int64_t>(std::min<std::size_t>(rows, INT64_MAX / 4)) * 2 > chunk_size_;
    if (!surely_long) convert_table_to_expected_format(table, false, is_table_need_index);

    if (!surely_long && static_cast<std::int64_t>(text::length(table.text)) <= chunk_size_) {
        tables.push_back(std::move(table));
        // The identity reads the grid and captions before it writes the relation keys onto the
        // same metadata, so the table's grid need not be copied.
        add_chunks_relation_metadata(tables, tables.front().metadata);
        return tables;
    }
    ElementMetadata base_metadata(table.metadata.source(), table.metadata.source_type(),
                                  table.metadata.loaded_datetime());
    std::vector<Element> pieces = split_table(table, is_table_need_index, base_metadata);
    add_chunks_relation_metadata(pieces, table.metadata);
    return pieces;
}

std::string TableChunker::render(const frame::Frame& frame, const Value& raw_table, bool is_table_need_index,
                                 bool pad_to_labels) const {
    if (table_format_ == tf::MARKDOWN) {
        frame::MarkdownOptions options{is_table_need_index};
        options.pad_to_labels = pad_to_labels;
        return frame::to_markdown(frame, options);
    }
    if (table_format_ == tf::CSV) return text::strip(frame::to_csv(frame, is_table_need_index));
    if (table_format_ == tf::HTML) return text::strip(frame::to_html(frame, is_table_need_index));
    if (table_format_ == tf::YAML) return to_yaml_text(frame, grid_values(raw_table), is_table_need_index);
    throw ValueError("Unsupported table format: " + table_format_);
}

Element& TableChunker::convert_table_to_expected_format(Element& table, bool is_header_exist,
                                                        bool is_table_need_index) const {
    render_with_caption(table, is_header_exist, is_table_need_index, true);
    return table;
}

void TableChunker::render_with_caption(Element& table, bool is_header_exist, bool is_table_need_index,
                                       bool pad_to_labels) const {
    const Value& grid = raw_table_of(table.metadata);
    std::string rendering =
        render(make_frame(frame::RawTable(grid), is_header_exist), grid, is_table_need_index, pad_to_labels);
    table.text = join_parts(caption_of(table.metadata, "upper_table_caption"), std::move(rendering),
                            caption_of(table.metadata, "lower_table_caption"));
}

std::string TableChunker::to_yaml_text(const frame::Frame& table_df, const Value& raw_table,
                                       bool is_table_need_index) const {
    std::vector<frame::YamlMapping> records;
    if (raw_table.size() > 1) {
        const Value& header = raw_table[0];
        for (std::size_t r = 1; r < raw_table.size(); ++r) {
            const Value& row = raw_table[r];
            frame::YamlMapping record;
            for (std::size_t c = 0; c < std::min(header.size(), row.size()); ++c) {
                auto same = std::find_if(record.begin(), record.end(),
                                         [&](const auto& item) { return py::equal(item.first, header[c]); });
                if (same != record.end())
                    same->second = row[c];
                else
                    record.emplace_back(header[c], row[c]);
            }
            records.push_back(std::move(record));
        }
    } else {
        for (std::size_t r = 0; r < table_df.row_count(); ++r) {
            const frame::Frame::Row row = table_df.row(r);
            frame::YamlMapping record;
            for (std::size_t c = 0; c < row.size(); ++c)
                record.emplace_back(static_cast<std::int64_t>(c), row[c]);
            records.push_back(std::move(record));
        }
    }
    if (is_table_need_index) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            auto& record = records[i];
            Value index = static_cast<std::int64_t>(i);
            auto named = std::find_if(record.begin(), record.end(),
                                      [](const auto& item) { return py::equal(item.first, Value("index")); });
            if (named != record.end()) {
                index = named->second;
                record.erase(named);
            }
            record.insert(record.begin(), std::make_pair(Value("index"), std::move(index)));
        }
    }
    return text::strip(frame::yaml_dump(records));
}

std::vector<Element> TableChunker::split_table(Element& table, bool is_table_need_index,
                                               const ElementMetadata& base_metadata) const {
    std::vector<std::string> pieces;
    std::string upper;
    std::string lower;
    const std::int64_t size = chunk_size_;
    bool bare = false;  // the pieces are the chunks: nothing is repeated on them
    if (frame::RawTable(raw_table_of(table.metadata)).size() < 2) {
        // One row or none (captions alone can make a table too long): nothing to cut between,
        // unless the text is over twice the chunk size; then it is cut at lines, cells, blanks.
        pieces.push_back(table.text);
        pieces = bounded_pieces(std::move(pieces), {2 * size, size}, row_separators(table_format_, "\n"), "");
    } else {
        // The grid filled out to equal row lengths. A grid from a reader is one already; a ragged
        // one is filled where it stands in the table's metadata.
        const Value* rows = &raw_table_of(table.metadata);
        bool ragged = false;
        {
            const frame::RawTable view(*rows);
            const std::size_t max_column = view.widest();
            for (std::size_t r = 0; r < view.size() && !ragged; ++r) ragged = view.width(r) < max_column;
        }
        if (ragged) {
            Value& grid = *table.metadata.find("raw_table");
            if (PackedGrid::is_packed(grid)) grid = PackedGrid(grid).unpack();
            std::size_t max_column = 0;
            for (const auto& row : grid) max_column = std::max(max_column, row.size());
            for (auto& row : grid)
                while (row.size() < max_column) row.push_back("");
            rows = &grid;
        }
        const Value& grid_value = *rows;
        const frame::RawTable grid(grid_value);
        std::string().swap(table.text);  // re-rendered below; a big table's text is not held twice
        // Markdown is rendered from the grid in place; the other formats from its cells in one
        // buffer, made once for every layout, the first row as header.
        const bool markdown = table_format_ == tf::MARKDOWN;
        frame::Frame frame = markdown ? frame::Frame() : make_frame(grid, true);
        const std::vector<std::string> labels = grid.texts(0);
        const std::string upper_caption = caption_of(table.metadata, "upper_table_caption");
        const std::string lower_caption = caption_of(table.metadata, "lower_table_caption");
        // The table laid out for splitting: the caption and header repeated above each piece and
        // what closes it below, and the caption-framed text to split, rows guarded by the
        // sentinel (the table's text is that with the sentinel read as line breaks).
        struct Layout {
            std::string upper, lower, to_split, sentinel;
            Framed framed;
            std::int64_t repeated() const { return length_of(upper) + length_of(lower) + 2; }
            std::string text() const { return sentinel.empty() ? to_split : text::replace(to_split, sentinel, "\n"); }
            // Frees the texts (an empty Layout assigned over them would keep their buffers).
            void release() { Layout gone(std::move(*this)); }
        };
        auto lay_out = [&](bool pad_to_labels) {
            Layout out;
            std::string rendering;
            if (markdown) {
                frame::MarkdownOptions options{is_table_need_index};
                options.pad_to_labels = pad_to_labels;
                rendering = frame::grid_to_markdown(grid, true, options);
            } else {
                rendering = render(frame, grid_value, is_table_need_index, pad_to_labels);
            }
            std::tie(out.upper, out.lower) = repeated_parts(table, is_table_need_index, pad_to_labels, &rendering);
            if (table_format_ == tf::MARKDOWN || table_format_ == tf::CSV) {
                out.sentinel = sentinel_for({upper_caption, rendering, lower_caption});
                if (!out.sentinel.empty()) {
                    if (table_format_ == tf::CSV) rendering = protect_csv_rows(rendering, out.sentinel);
                    else protect_markdown_rows(rendering, grid, labels, out.sentinel);
                }
            }
            out.to_split = join_parts(upper_caption, std::move(rendering), lower_caption);
            // A re-rendering that fits stays one piece.
            if (static_cast<std::int64_t>(text::length(out.to_split)) > chunk_size_)
                out.framed = frame_body(out.to_split, out.upper, out.lower);
            return out;
        };
        // The header line holds every label with a blank and a border: labels that alone pass
        // chunk_size leave no room for rows under the padded layout, which need not be made first.
        // Under the padded layout the rule below the labels is as wide as they are, and each
        // column is at least two wider than its label: with ASCII labels the two lines' least
        // length tells as much, without a rendering of long labels over short cells.
        bool labels_too_long = false;
        if (table_format_ == tf::MARKDOWN) {
            std::int64_t least = length_of(upper_caption) + 6;
            std::int64_t padded_line = 1;
            bool single_line = true;
            bool ascii = true;
            for (const auto& label : labels) {
                single_line = single_line && label.find_first_of("\r\n") == std::string::npos;
                ascii = ascii && std::all_of(label.begin(), label.end(), [](char c) { return c >= ' ' && c < 0x7f; });
                least += length_of(label) + 3;
                padded_line += static_cast<std::int64_t>(text::strip(label).size()) + 5;
            }
            labels_too_long = single_line && (least > size || (ascii && 2 * padded_line + 1 > size));
        }
        // One line a row and no captions: cut as it is written, when the padded header repeats.
        if (markdown && !labels_too_long && chunk_overlap_ == 0 && upper_caption.empty() && lower_caption.empty() &&
            tallest(labels) == 1 && every_row_one_line(grid, labels.size())) {
            std::vector<Element> chunks;
            if (split_as_written(grid, is_table_need_index, size, table_splitter_.separators(), base_metadata, chunks))
                return chunks;
        }
        Layout layout = labels_too_long ? Layout() : lay_out(true);
        // The caption and header are repeated only while they leave room for rows: longer than
        // chunk_size, they are the table's first rows, cut like any row, and nothing repeats.
        if (labels_too_long || (table_format_ == tf::MARKDOWN && layout.framed.ok && layout.repeated() > size)) {
            // Long labels over short cells (a survey export's questions over one-digit answers)
            // pad every row to the labels' width, and the header leaves no room for them: laid
            // out to the cells instead, the labels take one line and the chunks keep them. The
            // padded text goes first (it is the larger) and is laid out again if it stays.
            layout.release();
            Layout narrow = lay_out(false);
            const bool fits = !narrow.framed.ok && static_cast<std::int64_t>(text::length(narrow.to_split)) <= size;
            if (fits || (narrow.framed.ok && narrow.repeated() <= size)) layout = std::move(narrow);
            else {
                narrow.release();
                layout = lay_out(true);
            }
        }
        { frame::Frame gone(std::move(frame)); }  // laid out: the cells are not read again
        upper = std::move(layout.upper);
        lower = std::move(layout.lower);
        const std::string sentinel = layout.sentinel;
        const Framed framed = layout.framed;
        auto repeated = [&] { return length_of(upper) + length_of(lower) + 2; };
        const bool repeat = framed.ok && repeated() <= size;
        const std::vector<std::string> cuts = row_separators(table_format_, sentinel);
        if (repeat) {
            // Every chunk repeats the caption and header above its rows and what closes the table
            // below them: the rows get what is left of chunk_size, so a chunk is longer than
            // chunk_size only where one row alone is, and then at most twice; a longer row is cut
            // into fragments that leave the chunk within chunk_size (or half of it for the row,
            // under a header that takes more than half).
            std::int64_t budget = std::max<std::int64_t>(size - repeated(), 1);
            RecursiveCharacterTextSplitter rows(table_splitter_.separators(), budget,
                                                std::min(chunk_overlap_, budget - 1));
            pieces = rows.split_text(framed.body(layout.to_split));
            for (auto& piece : pieces) piece = strip_line_breaks(std::move(piece));  // a row too long alone keeps its separator
            pieces = bounded_pieces(std::move(pieces), {2 * size - repeated(), std::max(budget, size / 2)}, cuts,
                                    sentinel);
        } else {
            pieces = bounded_pieces(table_splitter_.split_text(layout.to_split), {2 * size, size}, cuts, sentinel);
        }
        if (repeat && pieces.size() <= 1) pieces = {layout.text()};
        layout.release();
        if (!sentinel.empty())
            for (auto& piece : pieces) piece = text::replace(piece, sentinel, "\n");
        if (repeat && pieces.size() > 1) {
            std::vector<Element> chunks;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                bool closing = i + 1 < pieces.size() || framed.closed;
                chunks.emplace_back(framed_piece(upper, pieces[i], closing ? &lower : nullptr),
                                    base_metadata, std::string(model::element::TABLE));
                std::string().swap(pieces[i]);  // the table is held once, as pieces or as chunks
            }
            return chunks;
        }
        bare = framed.ok && !repeat;
    }

    std::vector<Element> chunks;
    const std::size_t last = pieces.empty() ? 0 : pieces.size() - 1;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string chunk_text;
        if (last == 0 || bare)
            chunk_text = std::move(pieces[i]);
        else if (i == 0)
            chunk_text = text::strip(pieces[i] + "\n" + lower);
        else if (i == last)
            chunk_text = framed_piece(upper, pieces[i], nullptr);
        else
            chunk_text = framed_piece(upper, pieces[i], &lower);
        chunks.emplace_back(std::move(chunk_text), base_metadata, std::string(model::element::TABLE));
        std::string().swap(pieces[i]);
    }
    return chunks;
}

std::pair<std::string, std::string> TableChunker::update_upper_lower_caption(const Element& table,
                                                                             bool is_table_need_index) const {
    return repeated_parts(table, is_table_need_index, true);
}

std::pair<std::string, std::string> TableChunker::repeated_parts(const Element& table, bool is_table_need_index,
                                                                 bool pad_to_labels,
                                                                 const std::string* rendering) const {
    const Value& grid_value = raw_table_of(table.metadata);
    const frame::RawTable grid(grid_value);
    std::string upper = caption_of(table.metadata, "upper_table_caption");
    std::string lower = caption_of(table.metadata, "lower_table_caption");
    std::vector<std::string> header = grid.empty() ? std::vector<std::string>{} : grid.texts(0);

    if (table_format_ == tf::YAML) return {upper + "\n\n", lower};
    if (table_format_ == tf::MARKDOWN) {
        // The header's lines and the rule below them, from the start of the rendering.
        std::string made;
        if (rendering == nullptr) {
            made = render(make_frame(grid, true), grid_value, is_table_need_index, pad_to_labels);
            rendering = &made;
        }
        std::size_t end = 0;
        for (std::size_t line = 0; line < max_line_breaks(header) + 2 && end != std::string::npos; ++line)
            end = rendering->find('\n', line == 0 ? 0 : end + 1);
        return {upper + "\n\n" + rendering->substr(0, end), "\n" + lower};
    }
    frame::Frame empty(header, {});
    if (table_format_ == tf::CSV)
        return {upper + "\n\n" + text::strip(frame::to_csv(empty, is_table_need_index)), "\n" + lower};
    if (table_format_ == tf::HTML) {
        std::string html = frame::to_html(empty, is_table_need_index);
        std::string head = text::rstrip(html.substr(0, html.find("</tbody>")));
        return {upper + "\n\n" + head, "</tbody>\n</table>\n\n" + lower};
    }
    throw ValueError("Unsupported table format: " + table_format_);
}

void TableChunker::add_chunks_relation_metadata(std::vector<Element>& chunked_elements,
                                                const ElementMetadata& table_element_metadata) const {
    const frame::RawTable grid(raw_table_of(table_element_metadata));
    std::string file_id = framed_digest(grid, caption_of(table_element_metadata, "upper_table_caption"),
                                        caption_of(table_element_metadata, "lower_table_caption"));
    std::string base_chunk_id = file_id + "-TableChunker-" + std::to_string(chunk_size_) + "-" +
                                std::to_string(chunk_overlap_) + "-" + table_format_;
    link_chunks(chunked_elements, file_id, base_chunk_id);
}

}  // namespace zanth_tessel::chunker
