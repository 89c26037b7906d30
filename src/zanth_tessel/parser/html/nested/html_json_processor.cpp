/*
 * Flattens a page's nested HTML tree into an ordered list of numbered elements. A depth-first walk
 * sends each node to the handler for its kind: tables, media, plain text or containers. Containers
 * add what their tag means to the inherited metadata and pass a copy to each child; the other
 * handlers produce elements, which add_result numbers and appends. The running id, the result list
 * and the depth counter are members shared by the whole walk, so one instance handles one item at
 * a time.
 */
#include "zanth_tessel/parser/html/nested/html_json_processor.hpp"

#include <algorithm>

#include "formats/html/table_grid.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "zanth_tessel/utils/html_constants.hpp"
#include "zanth_tessel/utils/table_texts.hpp"

namespace zanth_tessel::parser {
namespace {

using namespace utils::html_constants;

const Value& key(const Value& node, std::string_view name) {
    if (!node.is_object()) throw TypeError("a nested HTML node must be a mapping");
    auto it = node.find(std::string(name));
    if (it == node.end()) throw KeyError("'" + std::string(name) + "'");
    return *it;
}

std::string tag_of(const Value& node) {
    const Value& tag = key(node, ContentDataKeys::TAG);
    if (!tag.is_string()) throw TypeError("a node's tag must be text");
    return tag.get<std::string>();
}

std::string text_of(const Value& value) { return value.is_string() ? value.get<std::string>() : py::str(value); }

bool is_media_tag(std::string_view tag) {
    return std::find(HTMLTags::MEDIA_TAGS.begin(), HTMLTags::MEDIA_TAGS.end(), tag) != HTMLTags::MEDIA_TAGS.end();
}

bool is_formatting_tag(std::string_view tag) {
    return std::any_of(FORMATTING_TAGS.begin(), FORMATTING_TAGS.end(), [&](const auto& entry) { return entry.first == tag; });
}

// Appends `item` to the list under `name` (a new list when absent).
void push(model::ElementMetadata& metadata, const std::string& name, Value item) {
    // Works on a copy of the held list and stores it back. A value that is not a list is replaced
    // by a new list.
    const Value* held = metadata.find(name);
    Value list = held != nullptr && held->is_array() ? *held : Value::array();
    list.push_back(std::move(item));
    metadata.set(name, std::move(list));
}

// A key that holds null counts as absent here, unlike with `contains`.
bool present(const model::ElementMetadata& metadata, std::string_view name) {
    const Value* value = metadata.find(name);
    return value != nullptr && !value->is_null();
}

// Counts one level of recursion for as long as it lives, so the counter also falls back when a
// handler throws.
struct DepthGuard {
    explicit DepthGuard(int& depth) : depth_(depth) {
        if (++depth_ > HTMLJsonProcessor::kMaxDepth) {
            // A constructor that throws gets no destructor call, so the count is taken back by
            // hand.
            --depth_;
            throw RuntimeError("maximum recursion depth exceeded");
        }
    }
    ~DepthGuard() { --depth_; }
    int& depth_;
};

}  // namespace

HTMLJsonProcessor::HTMLJsonProcessor() : logger_(zanth_core::LoggerManager().get_logger("HTMLJsonProcessor")) {}

// Returns the elements of one page, or an empty list when the walk fails: elements gathered before
// the failure are dropped with it. Cancellation is passed on to the caller.
std::vector<model::Element> HTMLJsonProcessor::process_item(const Value& item) {
    std::vector<model::Element> result;
    try {
        element_id_ = 1;
        processor_result_.clear();
        depth_ = 0;
        // Comes first so that the title gets id 1. It handles its own failures, so an item of the
        // wrong shape is still reported by the checks that follow.
        add_title_element(item);
        if (!item.is_array()) throw TypeError("the nested HTML JSON must be a list");
        if (item.empty()) throw IndexError("list index out of range");
        const Value& first = item[0];
        Value head = first.is_object() && first.contains("metadata") ? first["metadata"] : Value();
        model::ElementMetadata metadata = model::ElementMetadata::from_dict(head);
        for (const Value& node : item) {
            // A new record per top-level node keeps the structure, list and link data collected in
            // one node out of the next.
            NestedElement data("", "", metadata);
            extract_data(node, data);
        }
        result = std::move(processor_result_);
        processor_result_.clear();
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        // The failure report itself never fails: a page without a readable source says so.
        std::string source(ErrorMessage::ERROR_UNKNOWN_SOURCE);
        if (item.is_array() && !item.empty() && item[0].is_object() && item[0].contains("metadata") &&
            item[0]["metadata"].is_object() && item[0]["metadata"].contains("source"))
            source = text_of(item[0]["metadata"]["source"]);
        logger_->error_exc("%s %s", std::string(ErrorMessage::ERROR_FAILED_TO_PROCESS_ITEM), source);
        processor_result_.clear();
        result.clear();
    }
    return result;
}

// The title is optional: when metadata or title is missing or not text, this is logged, no id is
// used up and the walk goes on.
void HTMLJsonProcessor::add_title_element(const Value& item) {
    try {
        const Value& metadata = key(item.at(0), MetaDataKeys::METADATA);
        const Value& title = key(metadata, MetaDataKeys::TITLE);
        if (!title.is_string()) throw TypeError("the title is not text");
        NestedElement data(title.get<std::string>(), std::string(model::element::TITLE),
                           model::ElementMetadata::from_dict(metadata));
        add_result(data);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        logger_->info("Failed to add title element");
    }
}

void HTMLJsonProcessor::extract_data(const Value& current, NestedElement& data) {
    DepthGuard guard(depth_);
    std::string tag = tag_of(current);
    // Tables and media are matched before the content is looked up, because `key` throws when
    // content is missing and a media node such as an image may have none. An svg's content would
    // otherwise be taken for ordinary text.
    if (tag == HTMLTags::TABLE) {
        handle_table_data(current, data);
    } else if (is_media_tag(tag)) {
        handle_media_data(current, data);
    } else if (const Value& content = key(current, ContentDataKeys::CONTENT); content.is_string()) {
        handle_string_content(current, data);
    } else {
        handle_other_cases(current, data);
    }
}

void HTMLJsonProcessor::handle_table_data(const Value& current, NestedElement& data) {
    for (NestedElement& element : handle_table(current, data)) add_result(element);
}

void HTMLJsonProcessor::handle_media_data(const Value& current, NestedElement& data) {
    // The link is applied before the list marker, so the marker stays outside the brackets, as in
    // "- [text](target)".
    add_result(add_index(add_link(handle_media(current, data))));
}

void HTMLJsonProcessor::handle_string_content(const Value& current, NestedElement& data) {
    // A structure set by an enclosing tag is kept; text without one becomes a paragraph.
    if (data.structure.empty()) data.structure = std::string(model::element::PARAGRAPH);
    data.text = key(current, ContentDataKeys::CONTENT).get<std::string>();
    add_result(add_index(add_link(data)));
}

void HTMLJsonProcessor::handle_other_cases(const Value& current, NestedElement& data) {
    Value args = handle_current_tag(current, data);
    handle_content(current, data, args);
}

// Writes the tag's meaning into `data`, which the children then inherit, and returns the state its
// children share: a list's item counter starting at 1, or an empty object for other tags.
Value HTMLJsonProcessor::handle_current_tag(const Value& current, NestedElement& data) {
    Value args = Value::object();
    std::string tag = tag_of(current);
    // Filled in while still empty, so the outermost tag that names a structure decides for
    // everything nested in it, media and tables aside.
    if (auto structure = Structure::get_structure(tag); structure && data.structure.empty())
        data.structure = std::string(*structure);
    if (tag == HTMLTags::UL || tag == HTMLTags::OL) {
        // Each nested list adds an entry, so an unordered list inside an ordered one has the types
        // ["ol", "ul"].
        push(data.metadata, std::string(ItemDataKeys::LIST_TYPE), tag);
        push(data.metadata, std::string(ItemDataKeys::GROUP_ID), digest::uuid4());
        args["list_number"] = 1;
    } else if (tag == HTMLTags::P) {
        const Value& content = key(current, ContentDataKeys::CONTENT);
        // A paragraph with a single child has no parts to hold together, so it gets no group id.
        if (content.is_array() && content.size() > 1) push(data.metadata, std::string(ItemDataKeys::GROUP_ID), digest::uuid4());
    } else if (tag == HTMLTags::A) {
        // A link without a target stores null, which add_link treats as no link.
        Value href = current.is_object() && current.contains("href") ? current["href"] : Value();
        data.metadata.set(std::string(ItemDataKeys::LINK), std::move(href));
    }
    return args;
}

void HTMLJsonProcessor::handle_content(const Value& current, const NestedElement& data, Value& args) {
    const Value& children = key(current, ContentDataKeys::CONTENT);
    if (!children.is_array()) throw TypeError("a node's content must be text or a list");
    std::string tag = tag_of(current);
    const std::string combine_prev(ItemDataKeys::COMBINE_PREV);
    const std::string first_item(ItemDataKeys::IS_LIST_FIRST_ITEM);
    for (std::size_t idx = 0; idx < children.size(); ++idx) {
        const Value& child = children[idx];
        std::string child_tag = tag_of(child);
        // Each child gets its own copy, so marks set for one child do not reach its siblings. What
        // siblings share is the counter in `args`.
        NestedElement item_data = data;
        if (args.contains("list_number")) {
            if (child_tag == HTMLTags::LI) {
                // The number is added behind those of the outer lists: the first item of a list
                // nested in item 2 has the index [2, 1].
                std::int64_t number = args["list_number"].get<std::int64_t>();
                push(item_data.metadata, std::string(ItemDataKeys::INDEX), number);
                args["list_number"] = number + 1;
            } else {
                item_data.metadata.set(combine_prev, true);
            }
        }
        // A line break makes no element of its own; it takes effect on the following child, which
        // looks back at its previous sibling below.
        if (child_tag == HTMLTags::BR) continue;
        if (idx == 0 && tag == HTMLTags::LI) item_data.metadata.set(first_item, true);
        if ((tag == HTMLTags::LI || tag == HTMLTags::P) && idx != 0) item_data.metadata.set(combine_prev, true);
        // The first-item mark can be inherited from a list item further out. When that item's
        // first child holds several parts, the first part keeps the mark and gets the marker, and
        // the later ones are joined to what precedes them instead.
        if (idx != 0 && item_data.metadata.contains(first_item)) {
            item_data.metadata.erase(first_item);
            item_data.metadata.set(combine_prev, true);
        }
        if (is_formatting_tag(child_tag)) push(item_data.metadata, std::string(ItemDataKeys::FORMATS), child_tag);
        if (idx > 0 && tag_of(children[idx - 1]) == HTMLTags::BR) {
            // Inside a list, text after a break stays with its item and gets a newline in front.
            // Elsewhere it starts afresh: it loses the innermost group id and the mark that would
            // join it to the element before.
            if (item_data.metadata.contains(ItemDataKeys::LIST_TYPE)) {
                item_data.metadata.set(std::string(ItemDataKeys::LINE_BREAK), true);
            } else {
                Value* groups = item_data.metadata.find(ItemDataKeys::GROUP_ID);
                if (groups != nullptr && groups->is_array() && !groups->empty()) groups->erase(groups->end() - 1);
                item_data.metadata.erase(combine_prev);
            }
        }
        extract_data(child, item_data);
    }
}

void HTMLJsonProcessor::add_result(NestedElement& data) {
    if (data.metadata.contains(ItemDataKeys::COMBINE_PREV)) {
        // `element_id_` is the next id to give out, so one less is the element added last. If a
        // paragraph's first part has id 2, its second part gets id 3 and parent 2. The two marks
        // tested here are working notes and are erased before the element is stored.
        data.metadata.set(std::string(ItemDataKeys::PARENT_ID), element_id_ - 1);
        data.metadata.erase(ItemDataKeys::COMBINE_PREV);
    }
    if (data.metadata.contains(ItemDataKeys::LINE_BREAK)) {
        data.metadata.erase(ItemDataKeys::LINE_BREAK);
        data.text = "\n" + data.text;
    }
    data.element_id = element_id_++;
    processor_result_.push_back(data.to_element());
}

NestedElement& HTMLJsonProcessor::add_link(NestedElement& data) {
    const Value* link = data.metadata.find(ItemDataKeys::LINK);
    if (link != nullptr && !link->is_null()) data.text = "[" + data.text + "](" + text_of(*link) + ")";
    return data;
}

// Puts a list marker before the text of an item's first part; elements lacking the index, the list
// type or the first-item mark pass through unchanged.
NestedElement& HTMLJsonProcessor::add_index(NestedElement& data) {
    const model::ElementMetadata& m = data.metadata;
    if (!present(m, ItemDataKeys::INDEX) || !present(m, ItemDataKeys::LIST_TYPE) || !present(m, ItemDataKeys::IS_LIST_FIRST_ITEM))
        return data;
    const Value& index = m.at(ItemDataKeys::INDEX);
    const Value& list_type = m.at(ItemDataKeys::LIST_TYPE);
    if (!index.is_array() || index.empty() || !list_type.is_array() || list_type.empty())
        throw TypeError("list index and list type must be non-empty lists");
    std::string marker;
    // Starts at 1 so that the outermost level is not indented. Index [3] in an ordered list gives
    // "3. text"; index [2, 1] with an unordered inner list gives one unit of spacing and "- text".
    for (std::size_t i = 1; i < index.size(); ++i) marker += SPACING;
    marker += list_type.back() == HTMLTags::OL ? text_of(index.back()) + "." : "-";
    data.text = marker + " " + data.text;
    return data;
}

NestedElement& HTMLJsonProcessor::handle_media(const Value& current, NestedElement& data) {
    std::string tag = tag_of(current);
    std::optional<std::string> source;
    if (current.contains("src") && !current["src"].is_null()) source = text_of(current["src"]);
    auto structure = Structure::get_structure(tag);
    // Replaces an inherited structure, unlike handle_current_tag, so an image inside a heading is
    // not labelled as a heading.
    data.structure = std::string(structure ? *structure : model::element::PARAGRAPH);
    std::string alt_label;
    if (current.contains("alt")) alt_label = "[alt " + text_of(current["alt"]) + "]";
    if (tag == HTMLTags::SVG) {
        // An svg has its markup as the source, so its content is required here.
        source = text_of(key(current, ContentDataKeys::CONTENT));
    } else if (tag == HTMLTags::AUDIO || tag == HTMLTags::VIDEO) {
        if (current.contains("content") && !current["content"].is_null()) {
            const Value& first = current["content"].at(0);
            if (!first.is_object()) throw TypeError("a media child must be a mapping");
            // When audio or video has content, its first child decides the source. The tag's own
            // `src` is cleared, so a child without one leads to the unknown-source text.
            source.reset();
            if (first.contains("src") && !first["src"].is_null()) source = text_of(first["src"]);
        }
    }
    // Alt text "logo" with source "a.png" gives "[alt logo](a.png)"; without alt text just the
    // bracketed source remains.
    data.text = alt_label + "(" + source.value_or(std::string(ErrorMessage::ERROR_UNKNOWN_SOURCE)) + ")";
    return data;
}

// Turns one table node into one element per text table, in order. They share the inherited
// metadata and differ in text and `raw_table`.
std::vector<NestedElement> HTMLJsonProcessor::handle_table(const Value& current, NestedElement& data) {
    data.structure = std::string(model::element::TABLE);
    // The first content entry holds the table's data. An empty list throws here, which makes
    // process_item return no elements for the page.
    Value leaf = key(current, ContentDataKeys::CONTENT).at(0);
    std::vector<NestedElement> table_data;
    // The nested loader's result for a table it could not read: one empty table, the page kept.
    const Value& meta = key(leaf, TableConstants::TABLE_META_KEY);
    std::vector<utils::TextTable> tables;
    if (meta.is_object() && meta.empty()) {
        tables.push_back(utils::TextTable{"", Value::array()});
    } else {
        tables = utils::text_tables(leaf);
    }
    // Each element carries its rows as `raw_table`, which the table chunker renders: without
    // them its chunk would hold no row.
    for (std::size_t i = 0; i + 1 < tables.size(); ++i) {
        NestedElement copy = data;
        copy.text = std::move(tables[i].text);
        copy.metadata.set("raw_table", std::move(tables[i].rows));
        table_data.push_back(std::move(copy));
    }
    // The last table reuses `data` itself: with three tables the loop makes two copies and the
    // third is written here. The inherited metadata must stay untouched until the copies are made.
    data.text = std::move(tables.back().text);
    data.metadata.set("raw_table", std::move(tables.back().rows));
    table_data.push_back(data);
    return table_data;
}

// Row and separator layout are left to TableGrid, so a change of format belongs there.
std::string HTMLJsonProcessor::print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size) {
    return html::TableGrid::print_row(row, col_size);
}

std::string HTMLJsonProcessor::print_table_separator(const std::vector<std::int64_t>& row) {
    return html::TableGrid::print_table_separator(row);
}

}  // namespace zanth_tessel::parser
