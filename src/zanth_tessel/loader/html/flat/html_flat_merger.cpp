#include "zanth_tessel/loader/html/flat/html_flat_merger.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "formats/frame/markdown.hpp"
#include "support/text.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/html/flat/tag_paths.hpp"
#include "zanth_tessel/loader/html/flat/text_join.hpp"
#include "zanth_tessel/loader/html/utils/flat_table_utils.hpp"
#include "zanth_tessel/loader/html/utils/heading_permalink.hpp"
#include "zanth_tessel/loader/html/utils/table_utils.hpp"

namespace zanth_tessel::loader::html_flat_merger {
namespace {

const Value kEmptyList = Value::array();

std::optional<std::string> name_of(Selection selection) {
    if (selection.empty()) return std::nullopt;
    return selection.front().name();
}

// The element's tag path; an empty list when it has none.
const Value& tags_of(const model::Element& element) {
    const Value* tags = element.metadata.find("html_tags");
    return tags != nullptr && tags->is_array() ? *tags : kEmptyList;
}

// The element's own tag: the first of its path while the walk runs (innermost first).
bool last_tag_is(const model::Element& element, std::initializer_list<std::string_view> names) {
    const Value& tags = tags_of(element);
    if (tags.empty() || !tags.front().is_string()) return false;
    const std::string& last = tags.front().get_ref<const std::string&>();
    return std::find(names.begin(), names.end(), last) != names.end();
}

bool is_image_tag(const Value& tag) { return tag.is_string() && (tag == "img" || tag == "svg"); }

// A picture element carrying its media item. Only these make a merged node "all media": a merged
// link that carries a picture's item still has text of its own to keep.
bool is_carried_picture(const model::Element& element) {
    const Value* media = element.metadata.find("media");
    return media != nullptr && py::truthy(*media) && last_tag_is(element, {"img", "svg"});
}

// The media ids registered by merged children whose pictures must not be repeated.
class MediaFilter {
public:
    // False when `child` repeats a picture an earlier child already carries.
    bool admit(const model::Element& child) {
        const Value* media = child.metadata.find("media");
        if (media == nullptr || !media->is_array() || media->empty()) return true;
        const Value& tags = tags_of(child);
        for (const Value& item : *media) {
            Value id = item.is_object() && item.contains("media_id") ? item["media_id"] : Value();
            if (!tags.empty() && !is_image_tag(tags.front())) {
                registered_.push_back(std::move(id));
            } else if (std::any_of(registered_.begin(), registered_.end(),
                                   [&](const Value& seen) { return py::equal(seen, id); })) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<Value> registered_;
};

// Folds the metadata of one child (taken) into `extra` by the rules of combine_metadata, leaving
// out the head's keys: the head's own values replace them in the merged record in any case, so
// combining them would only build lists to throw away.
// With `tags_replaced` the merged record's own tag path is set afterwards: the children's paths
// would only be collected to be thrown away, so only the place of the key is kept.
void combine_extra(Value& extra, Value child_fields, const model::ElementMetadata& html_head, bool tags_replaced) {
    for (auto it = child_fields.begin(); it != child_fields.end(); ++it) {
        const std::string& key = it.key();
        if (html_head.contains(key)) continue;
        Value& incoming = it.value();
        auto found = extra.find(key);
        if (tags_replaced && key == "html_tags") {
            if (found == extra.end()) extra[std::string_view(key)] = nullptr;
            continue;
        }
        if (found == extra.end()) {
            extra[std::string_view(key)] = std::move(incoming);
            continue;
        }
        Value& existing = *found;
        if (existing.is_object() && incoming.is_object()) {
            for (auto sub = incoming.begin(); sub != incoming.end(); ++sub) existing[sub.key()] = std::move(sub.value());
        } else if (existing.is_array() && incoming.is_array()) {
            for (Value& item : incoming) existing.push_back(std::move(item));
        } else if (existing.is_array()) {
            existing.push_back(std::move(incoming));
        } else {
            Value list = Value::array();
            list.push_back(std::move(existing));  // an initializer list would copy it
            if (incoming.is_array()) {
                for (Value& item : incoming) list.push_back(std::move(item));
            } else {
                list.push_back(std::move(incoming));
            }
            existing = std::move(list);
        }
    }
}

// The head's record with the combined keys of the children after its own: the record that
// combining everything and then writing the head over it gives.
model::ElementMetadata merged_metadata(const model::ElementMetadata& html_head, Value extra) {
    model::ElementMetadata metadata = html_head;
    metadata.update(std::move(extra));
    return metadata;
}

void set_tags(model::Element& element, std::string tag) { element.metadata.set("html_tags", TagPaths::of(std::move(tag))); }

// The first media item of each picked picture element, in order.
void set_media(model::Element& element, const Elements& contents, const std::vector<std::size_t>& picked) {
    if (picked.empty()) return;
    Value media = Value::array();
    for (std::size_t i : picked) media.push_back(contents[i].metadata.at("media")[0]);
    element.metadata.set("media", std::move(media));
}

// The merged element followed by the picked pictures, moved out of `contents`.
Elements with_media(model::Element merged, Elements& contents, const std::vector<std::size_t>& picked) {
    Elements out;
    out.reserve(picked.size() + 1);
    out.push_back(std::move(merged));
    for (std::size_t i : picked) out.push_back(std::move(contents[i]));
    return out;
}

model::Element flatten(Elements& contents, const model::ElementMetadata& html_head, std::string_view separator,
                       const std::vector<std::size_t>& keep, const Spacing* spacing, bool tags_replaced);

// Links, paragraphs and headings: one element of the children's text, then their pictures.
Elements merge_inline(Elements& contents, const model::ElementMetadata& html_head, const std::string& tag,
                      std::optional<std::string> link, const Spacing* spacing = nullptr) {
    if (contents.empty()) return {};
    std::vector<std::size_t> picked = extract_media_elements(contents, tag);
    if (link)
        for (std::size_t i : picked) contents[i].metadata.set("href", *link);
    if (std::all_of(contents.begin(), contents.end(), is_carried_picture)) {
        Elements out;
        for (std::size_t i : picked) out.push_back(std::move(contents[i]));
        return out;
    }
    model::Element merged = flatten(contents, html_head, " ", picked, spacing, true);
    if (link) {
        std::string text;
        text.reserve(merged.text.size() + link->size() + 4);
        text += '[';
        text += merged.text;
        text += "](";
        text += *link;
        text += ')';
        merged.text = std::move(text);
        merged.metadata.set("href", std::move(*link));
    }
    set_tags(merged, tag);
    set_media(merged, contents, picked);
    return with_media(std::move(merged), contents, picked);
}

// A data cell for the table text: an empty cell counts as missing, so that a column of numbers
// with blanks still reads as numeric.
std::vector<std::vector<Value>> data_rows(const FlatTableUtils::Grid& table) {
    std::vector<std::vector<Value>> rows;
    for (std::size_t r = 1; r < table.size(); ++r) {
        std::vector<Value> row;
        row.reserve(table[r].size());
        for (const std::string& cell : table[r]) row.push_back(cell.empty() ? Value() : Value(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::size_t grid_bytes(const FlatTableUtils::Grid& table) {
    std::size_t bytes = 0;
    for (const auto& row : table)
        for (const std::string& cell : row) bytes += cell.size();
    return bytes;
}

// Calls `line(column, bytes)` for every line of every cell of `table`; returns the table's lines
// (a row has as many as its tallest cell).
template <class Line>
std::size_t for_each_cell_line(const FlatTableUtils::Grid& table, Line&& line) {
    std::size_t lines = 0;
    for (const auto& row : table) {
        std::size_t row_lines = 1;
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::size_t cell_lines = 0;
            for (std::size_t start = 0; start <= row[c].size(); ++cell_lines) {
                std::size_t end = row[c].find('\n', start);
                if (end == std::string::npos) end = row[c].size();
                line(c, end - start);
                start = end + 1;
            }
            row_lines = std::max(row_lines, cell_lines);
        }
        lines += row_lines;
    }
    return lines;
}

// The size of the pipe table of `table`: a cell with line breaks spreads over several lines, and
// every line is padded as the renderer pads its column (the widest line within the width cap; a
// longer line overflows by its own length). Bytes stand in for code points: never less.
std::size_t rendered_size(const FlatTableUtils::Grid& table) {
    std::vector<frame::RenderBudget::PaddedWidth> padded;
    std::vector<std::size_t> widest;
    const std::size_t lines = for_each_cell_line(table, [&](std::size_t c, std::size_t bytes) {
        if (padded.size() <= c) {
            padded.resize(c + 1);
            widest.resize(c + 1, 0);
        }
        padded[c].add(bytes);
        widest[c] = std::max(widest[c], bytes);
    });
    std::vector<std::int64_t> widths;
    bool overflows = false;
    for (std::size_t c = 0; c < padded.size(); ++c) {
        widths.push_back(static_cast<std::int64_t>(padded[c].width()));
        overflows = overflows || widest[c] > padded[c].width();
    }
    std::size_t overflow = 0;
    if (overflows)
        for_each_cell_line(table, [&](std::size_t c, std::size_t bytes) {
            if (bytes > padded[c].width()) overflow += bytes - padded[c].width();
        });
    return TableUtils::rendered_size(lines, widths) + overflow;
}

// `text` with every run of white space that holds a line break made one blank: the line breaks
// and lists of a cell part their neighbours without ending the row. Most cells have none.
void on_one_line(std::string& text) {
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    if (std::none_of(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; })) return;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t blank = std::min(text.find_first_of(kBlanks, i), text.size());
        out.append(text, i, blank - i);
        const std::size_t end = std::min(text.find_first_not_of(kBlanks, blank), text.size());
        const std::string_view blanks(text.data() + blank, end - blank);
        if (blanks.find_first_of("\n\r") != std::string_view::npos) out += ' ';
        else out += blanks;
        i = end;
    }
    text = std::move(out);
}

bool is_named(const html::Node& node, std::string_view name) { return node.is_element() && node.tag_name() == name; }

// The table in one of whose cells `table` lies (its text becomes that cell's text), or an empty
// handle: the nearest "td" or "th" above it, in a row, in a table, with no table between.
html::Node enclosing_table(const html::Node& table) {
    html::Node up = table.parent();
    while (!up.empty() && !is_named(up, "td") && !is_named(up, "th")) {
        if (is_named(up, "table")) return {};
        up = up.parent();
    }
    bool in_row = false;
    for (up = up.empty() ? up : up.parent(); !up.empty(); up = up.parent()) {
        if (is_named(up, "tr")) in_row = true;
        if (is_named(up, "table")) return in_row ? up : html::Node();
    }
    return {};
}

Value grid_value(const FlatTableUtils::Grid& table) {
    Value out = Value::array();
    for (const auto& row : table) {
        Value cells = Value::array();
        for (const auto& cell : row) cells.push_back(cell);
        out.push_back(std::move(cells));
    }
    return out;
}

bool same_element(const model::Element& a, const model::Element& b) {
    return a.text == b.text && a.structure == b.structure && py::equal(a.metadata.to_dict(), b.metadata.to_dict());
}

// Inline markup whose inside is not looked at: pictures, breaks and code are one piece each.
bool is_inline_leaf(std::string_view tag) {
    return tag == "img" || tag == "svg" || tag == "br" || tag == "wbr" || tag == "code";
}

// Elements a page never shows (the loaders' default rules leave the first two out).
bool is_never_shown(std::string_view tag) {
    return tag == "script" || tag == "style" || tag == "template" || tag == "noscript";
}

// Whether everything inside `node` is text and inline markup (beside what is never shown).
bool holds_inline_only(const html::Node& node) {
    for (html::Node child = node.first_child(); !child.empty(); child = child.next_sibling()) {
        if (!child.is_element()) continue;
        const std::string_view name = child.tag_name();
        if (is_never_shown(name)) continue;
        if (!is_inline_tag(name)) return false;
        if (!is_inline_leaf(name) && !holds_inline_only(child)) return false;
    }
    return true;
}

Elements merge_link(Selection content_selector, Elements& contents, const model::ElementMetadata& html_head,
                    const Spacing* spacing) {
    if (contents.empty()) return {};
    if (!content_selector.empty() && HeadingPermalink::is_permalink(content_selector.front())) return {};
    if (!content_selector.empty() && HeadingPermalink::is_self_link(content_selector.front()))
        return merge_inline(contents, html_head, "a", std::nullopt, spacing);
    std::optional<std::string> href = content_selector.empty() ? std::nullopt : content_selector.front().attribute("href");
    std::string resolved = html_flat_base_handler::resolve_on_page(href.value_or(""), html_head);
    return merge_inline(contents, html_head, "a", std::move(resolved), spacing);
}

Elements merge_list_item(Selection content_selector, Elements& contents, const model::ElementMetadata& html_head,
                         const Spacing* spacing) {
    if (contents.empty()) return {};
    std::string tag = name_of(content_selector).value_or("");
    std::vector<std::size_t> picked = extract_media_elements(contents, tag);
    model::Element merged = flatten(contents, html_head, " ", picked, spacing, true);
    set_tags(merged, tag);
    set_media(merged, contents, picked);
    return with_media(std::move(merged), contents, picked);
}

Elements merge_table_item(Selection content_selector, Elements& contents, const model::ElementMetadata& html_head,
                          const Spacing* spacing) {
    std::vector<std::size_t> picked = extract_media_elements(contents);
    model::Element cell = flatten(contents, html_head, " ", picked, spacing, true);
    make_cell(cell, content_selector);
    set_media(cell, contents, picked);
    return with_media(std::move(cell), contents, picked);
}

}  // namespace

bool holds_walk_keys(const model::ElementMetadata& metadata) {
    static constexpr std::array<std::string_view, 8> kWalkKeys = {
        "html_tags", "media", "alternate_text", "href", "row_item", "rowspan", "colspan", "raw_table"};
    return std::any_of(kWalkKeys.begin(), kWalkKeys.end(), [&](std::string_view key) { return metadata.contains(key); });
}

MergeHandler get_handler(const std::optional<std::string>& tag) {
    return tag ? handler_of_tag(*tag) : handle_other_tag;
}

namespace {

// `t`, whose length the caller has checked, spelled `name`: compared as bytes of a known count,
// which the compiler does in place.
template <std::size_t N>
bool same(std::string_view t, const char (&name)[N]) {
    return std::memcmp(t.data(), name, N - 1) == 0;
}

}  // namespace

MergeHandler handler_of_tag(std::string_view t) {
    // Asked of every element of the page: the names are told apart by length first.
    switch (t.size()) {
        case 1:
            if (same(t, "a")) return handle_a;
            if (same(t, "p")) return handle_p;
            break;
        case 2:
            if (t[0] == 'h' && t[1] >= '1' && t[1] <= '6') return handle_h;
            if (same(t, "ul") || same(t, "ol")) return handle_list;
            if (same(t, "li")) return handle_list_item;
            if (same(t, "td") || same(t, "th")) return handle_table_item;
            if (same(t, "tr")) return handle_table_row;
            break;
        case 5:
            if (same(t, "table")) return handle_table;
            break;
        default:
            break;
    }
    return handle_other_tag;
}

bool gives_own_path(MergeHandler handler) {
    return handler == handle_a || handler == handle_p || handler == handle_h || handler == handle_inline_run ||
           handler == handle_list || handler == handle_list_item || handler == handle_table_item;
}

namespace {

bool is_inline_name(std::string_view t) {
    switch (t.size()) {
        case 1:
            return same(t, "a") || same(t, "b") || same(t, "i") || same(t, "q") || same(t, "s") || same(t, "u");
        case 2:
            return same(t, "br") || same(t, "em") || same(t, "tt");
        case 3:
            return same(t, "bdi") || same(t, "bdo") || same(t, "big") || same(t, "del") || same(t, "dfn") || same(t, "img") || same(t, "ins") ||
                   same(t, "kbd") || same(t, "sub") || same(t, "sup") || same(t, "svg") || same(t, "var") || same(t, "wbr");
        case 4:
            return same(t, "abbr") || same(t, "cite") || same(t, "code") || same(t, "data") || same(t, "font") || same(t, "mark") ||
                   same(t, "nobr") || same(t, "samp") || same(t, "span") || same(t, "time");
        case 5:
            return same(t, "label") || same(t, "small");
        case 6:
            return same(t, "strike") || same(t, "strong");
        default:
            return false;
    }
}

}  // namespace

bool is_inline_tag(std::string_view tag) {
    // Asked of most elements of a page, several times: the names are told apart by length first.
    // A custom element (a name with a hyphen) is inline, as a browser shows it.
    return is_inline_name(tag) || tag.find('-') != std::string_view::npos;
}

namespace {

// The blocks whose content may be a run of text and inline markup alone, read as one element.
bool may_hold_inline_run(std::string_view t) {
    switch (t.size()) {
        case 2:
            return same(t, "dt") || same(t, "dd");
        case 3:
            return same(t, "div");
        case 4:
            return same(t, "body") || same(t, "main");
        case 5:
            return same(t, "aside");
        case 6:
            return same(t, "legend") || same(t, "header");
        case 7:
            return same(t, "section") || same(t, "article") || same(t, "caption") || same(t, "summary") || same(t, "address");
        case 10:
            return same(t, "blockquote") || same(t, "figcaption");
        default:
            return false;
    }
}

}  // namespace

MergeHandler handler_of(Selection content_selector) {
    if (content_selector.empty() || !content_selector.front().is_element()) return handle_other_tag;
    const std::string_view name = content_selector.front().tag_name();
    if (may_hold_inline_run(name) && holds_inline_only(content_selector.front()))
        return handle_inline_run;
    return handler_of_tag(name);
}

Elements merge_html_elements(Selection content_selector, Elements contents, const model::ElementMetadata& html_head) {
    return handler_of(content_selector)(content_selector, std::move(contents), html_head);
}

Elements merge_spaced(MergeHandler handler, Selection content_selector, Elements contents, Spacing& spacing,
                      const model::ElementMetadata& html_head) {
    const auto outer = static_cast<std::uint8_t>(spacing.empty() ? kLead | kTrail
                                                                 : (spacing.front() & kLead) | (spacing.back() & kTrail));
    if (spacing.size() != contents.size()) spacing.assign(contents.size(), kLead | kTrail);
    Elements out;
    if (handler == handle_a) {
        out = merge_link(content_selector, contents, html_head, &spacing);
    } else if (handler == handle_p || handler == handle_h || handler == handle_inline_run) {
        std::string tag = handler == handle_p ? "p" : name_of(content_selector).value_or("");
        out = merge_inline(contents, html_head, tag, std::nullopt, &spacing);
    } else if (handler == handle_list_item) {
        out = merge_list_item(content_selector, contents, html_head, &spacing);
    } else if (handler == handle_table_item) {
        out = merge_table_item(content_selector, contents, html_head, &spacing);
    } else {
        out = handler(content_selector, std::move(contents), html_head);
    }
    // Only a link flows on with the text around it; every other merged element is a block.
    spacing.assign(out.size(), kLead | kTrail);
    if (handler == handle_a && !out.empty() && !is_carried_picture(out.front())) {
        spacing.front() = outer;
        // The pictures the link carries follow it; the white space after the link goes with
        // them, and the text after it is spaced by that alone.
        for (std::size_t i = 1; i < out.size() && is_carried_picture(out[i]); ++i)
            spacing[i] = static_cast<std::uint8_t>(outer & kTrail);
    }
    return out;
}

Elements handle_other_tag(Selection content_selector, Elements contents, const model::ElementMetadata&) {
    std::optional<std::string> name = name_of(content_selector);
    for (model::Element& child : contents) {
        Value* tags = child.metadata.find("html_tags");
        if (tags != nullptr && tags->is_array()) {
            tags->push_back(name ? Value(*name) : Value());  // the path is innermost first until the walk ends
        } else {
            child.metadata.set("html_tags", TagPaths::of(name ? Value(*name) : Value()));
        }
    }
    return contents;
}

void combine_metadata(Value& combined, const Value& content_metadata) {
    for (const auto& [key, incoming] : content_metadata.items()) {
        auto it = combined.find(key);
        if (it == combined.end()) {
            combined[key] = incoming;
            continue;
        }
        Value& existing = *it;
        if (existing.is_object() && incoming.is_object()) {
            for (const auto& [sub, value] : incoming.items()) existing[sub] = value;
        } else if (existing.is_array() && incoming.is_array()) {
            for (const Value& item : incoming) existing.push_back(item);
        } else if (existing.is_array()) {
            existing.push_back(incoming);
        } else {
            Value list = Value::array();
            list.push_back(std::move(existing));  // an initializer list would copy it
            if (incoming.is_array()) {
                for (const Value& item : incoming) list.push_back(item);
            } else {
                list.push_back(incoming);
            }
            existing = std::move(list);
        }
    }
}

void make_cell(model::Element& cell, Selection content_selector) {
    // A cell is one line of the table: its pieces (text, inline markup, links) flow on it as in
    // a paragraph. Pieces on lines of their own made a row of the text table for every piece.
    on_one_line(cell.text);
    set_tags(cell, name_of(content_selector).value_or(""));
    if (content_selector.empty()) return;
    std::optional<std::string> colspan = content_selector.front().attribute("colspan");
    std::optional<std::string> rowspan = content_selector.front().attribute("rowspan");
    if (colspan && !colspan->empty()) cell.metadata.set("colspan", std::move(*colspan));
    if (rowspan && !rowspan->empty()) cell.metadata.set("rowspan", std::move(*rowspan));
}

model::Element flatten_elements(Elements& contents, const model::ElementMetadata& html_head, std::string_view separator,
                                const std::vector<std::size_t>& keep, const Spacing* spacing) {
    return flatten(contents, html_head, separator, keep, spacing, false);
}

namespace {

model::Element flatten(Elements& contents, const model::ElementMetadata& html_head, std::string_view separator,
                       const std::vector<std::size_t>& keep, const Spacing* spacing, bool tags_replaced) {
    Value extra = Value::object();
    TextJoin text(separator);
    MediaFilter filter_media;
    if (spacing != nullptr && spacing->size() != contents.size()) spacing = nullptr;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        model::Element& child = contents[i];
        const std::uint8_t around = spacing != nullptr ? (*spacing)[i] : page_spacing::kApart;
        if (!filter_media.admit(child)) {
            text.skip(around);
            continue;
        }
        if (child.text != "\n" && last_tag_is(child, {"ul", "ol"})) {
            text.add_block(child.text, around);
        } else {
            text.add(child.text, around);
        }
        bool kept = std::find(keep.begin(), keep.end(), i) != keep.end();
        combine_extra(extra, kept ? child.metadata.extra() : std::move(child.metadata).extra(), html_head, tags_replaced);
    }
    std::string flatten_text = std::move(text).take();
    return model::Element(std::move(flatten_text), merged_metadata(html_head, std::move(extra)));
}

}  // namespace

std::vector<std::size_t> extract_media_elements(Elements& contents, const std::optional<std::string>& parent_tag,
                                                const Value& additional_attributes) {
    std::vector<std::size_t> picked;
    std::vector<Value> taken;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const model::Element& child = contents[i];
        if (!last_tag_is(child, {"img", "svg"})) continue;
        const Value* media = child.metadata.find("media");
        if (media == nullptr || !media->is_array() || media->empty() || !(*media)[0].is_object()) continue;
        const Value& first = (*media)[0];
        if (!first.contains("media_id") || !py::truthy(first["media_id"])) continue;
        const Value& id = first["media_id"];
        if (std::any_of(taken.begin(), taken.end(), [&](const Value& seen) { return py::equal(seen, id); })) continue;
        taken.push_back(id);
        picked.push_back(i);
    }
    for (std::size_t i : picked) {
        model::Element& element = contents[i];
        if (parent_tag && !parent_tag->empty()) {
            Value* tags = element.metadata.find("html_tags");
            if (tags != nullptr && tags->is_array()) tags->push_back(*parent_tag);
            else element.metadata.set("html_tags", TagPaths::of(*parent_tag));
        }
        if (additional_attributes.is_object())
            for (const auto& [key, value] : additional_attributes.items()) element.metadata.set(key, value);
    }
    return picked;
}

Elements handle_a(Selection content_selector, Elements contents, const model::ElementMetadata& html_head) {
    return merge_link(content_selector, contents, html_head, nullptr);
}

Elements handle_p(Selection, Elements contents, const model::ElementMetadata& html_head) {
    return merge_inline(contents, html_head, "p", std::nullopt);
}

Elements handle_h(Selection content_selector, Elements contents, const model::ElementMetadata& html_head) {
    return merge_inline(contents, html_head, name_of(content_selector).value_or(""), std::nullopt);
}

Elements handle_inline_run(Selection content_selector, Elements contents, const model::ElementMetadata& html_head) {
    return merge_inline(contents, html_head, name_of(content_selector).value_or(""), std::nullopt);
}

Elements handle_list(Selection content_selector, Elements contents, const model::ElementMetadata& html_head) {
    std::string tag = name_of(content_selector).value_or("");
    // Picking first changes only the tag paths of the pictures, which the merged record's own
    // tags replace; the others' records can then be taken rather than copied.
    std::vector<std::size_t> picked = extract_media_elements(contents, tag);
    std::string list_text;
    Value extra = Value::object();
    int index = 1;
    MediaFilter filter_media;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        model::Element& child = contents[i];
        if (!filter_media.admit(child)) continue;
        std::string point = tag == "ul" ? "-" : std::to_string(index++) + ".";
        std::string indent(point.size() + 2, ' ');
        indent[0] = '\n';
        list_text += point;
        list_text += ' ';
        list_text += text::replace(child.text, "\n", indent);
        list_text += '\n';
        bool kept = std::find(picked.begin(), picked.end(), i) != picked.end();
        combine_extra(extra, kept ? child.metadata.extra() : std::move(child.metadata).extra(), html_head, true);
    }
    text::strip_in_place(list_text);
    model::Element merged(std::move(list_text), merged_metadata(html_head, std::move(extra)));
    set_tags(merged, tag);
    set_media(merged, contents, picked);
    return with_media(std::move(merged), contents, picked);
}

Elements handle_list_item(Selection content_selector, Elements contents, const model::ElementMetadata& html_head) {
    return merge_list_item(content_selector, contents, html_head, nullptr);
}

Elements handle_table_item(Selection content_selector, Elements contents, const model::ElementMetadata& html_head) {
    return merge_table_item(content_selector, contents, html_head, nullptr);
}

Elements handle_table_row(Selection content_selector, Elements contents, const model::ElementMetadata& html_head) {
    std::string tag = name_of(content_selector).value_or("");
    if (contents.empty()) return {};
    std::vector<std::size_t> picked = extract_media_elements(contents);
    model::Element row("", html_head);
    Value cells = Value::array();
    // Cells are never pictures, so they can be taken.
    for (model::Element& child : contents)
        if (last_tag_is(child, {"td", "th"})) cells.push_back(std::move(child).to_dict());
    row.metadata.set("row_item", std::move(cells));
    set_tags(row, tag);
    set_media(row, contents, picked);
    return with_media(std::move(row), contents, picked);
}

Elements handle_table(Selection content_selector, Elements contents, const model::ElementMetadata& html_head) {
    html::PageBudget* budget = content_selector.empty() ? nullptr : content_selector.front().budget();
    const std::size_t nested = budget != nullptr ? budget->take_nested_table_text(content_selector.front().raw()) : 0;
    FlatTableUtils table_utils(budget, nested);
    auto [rows, remaining] = table_utils.filter_table(std::move(contents));
    std::vector<FlatTableUtils::Grid> tables;
    std::vector<std::string> texts;
    try {
        tables = table_utils.generate_tables(rows);
        for (const FlatTableUtils::Grid& table : tables) {
            // The padded text and the raw grid come on top of the grid's own text.
            table_utils.charge_rendering(rendered_size(table), grid_bytes(table));
            texts.push_back(frame::pipe_table(table.front(), data_rows(table)));
        }
    } catch (const TableTooLargeError& e) {
        // Over a bound, the table is left out alone; what else the page holds (and what the table
        // held that is not a cell) is kept.
        if (content_selector.empty()) throw;
        TableUtils::leave_out(content_selector.front(), e);
        return std::move(remaining);
    }
    Elements result;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const FlatTableUtils::Grid& table = tables[t];
        model::Element element(std::move(texts[t]), html_head, "table");
        set_tags(element, "table");
        element.metadata.set("raw_table", grid_value(table));
        for (const char* key : {"row_item", "rowspan", "colspan"}) element.metadata.erase(key);
        auto [updated, images] = table_utils.find_and_update_table_media(element, remaining);
        std::erase_if(remaining, [&](const model::Element& candidate) {
            return std::any_of(images.begin(), images.end(),
                               [&](const model::Element& image) { return same_element(candidate, image); });
        });
        result.push_back(std::move(updated));
        for (model::Element& image : images) result.push_back(std::move(image));
    }
    if (budget != nullptr && !result.empty()) {
        // An enclosing table holds these texts as its cell text and would count them again.
        html::Node enclosing = enclosing_table(content_selector.front());
        std::size_t produced = 0;
        for (const model::Element& element : result)
            if (element.structure == "table") produced += element.text.size();
        if (!enclosing.empty()) budget->add_nested_table_text(enclosing.raw(), produced);
    }
    for (model::Element& element : remaining) result.push_back(std::move(element));
    return result;
}

}  // namespace zanth_tessel::loader::html_flat_merger
