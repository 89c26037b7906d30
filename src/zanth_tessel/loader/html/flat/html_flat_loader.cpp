#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "formats/html/html_document.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_merger.hpp"
#include "zanth_tessel/loader/html/flat/inline_content.hpp"
#include "zanth_tessel/loader/html/flat/page_spacing.hpp"
#include "zanth_tessel/loader/html/utils/html_utils.hpp"
#include "zanth_tessel/loader/html/utils/string_utils.hpp"
#include "zanth_tessel/loader/html/utils/table_utils.hpp"

namespace zanth_tessel::loader {
namespace {

// A head holding none of the walk's keys can stay out of the walk: the walk's records start from
// the declared fields alone, and each finished record gets the head in front once (below). With
// a walk key in the head, the records must carry the whole head, as the walk reads them back.
bool head_stays_out(const model::ElementMetadata& html_head) { return !html_flat_merger::holds_walk_keys(html_head); }

bool is_declared(std::string_view key) { return key == "source" || key == "source_type" || key == "loaded_datetime"; }

// The metadata of a record begun from the declared fields, with the head's entries in front: the
// record it would have been had it started from the whole head. `record` holds the record's own
// keys, or (for cells kept in "row_item") its whole dictionary.
Value with_head(const Value& head, Value record) {
    // The record's own object becomes the result: its entries are taken out and put back after
    // the head's.
    Value out = std::move(record);
    auto& entries = out.get_ref<Value::object_t&>();
    Value::object_t own;
    own.swap(entries);
    entries.reserve(head.size() + own.size());
    for (const auto& [key, value] : head.get_ref<const Value::object_t&>()) entries.emplace_back(key, value);
    for (auto& [key, value] : own) {
        if (is_declared(key)) continue;
        if (key == "row_item" && value.is_array()) {
            for (Value& cell : value) {
                if (!cell.is_object()) continue;
                auto metadata = cell.find("metadata");
                if (metadata != cell.end() && metadata->is_object()) *metadata = with_head(head, std::move(*metadata));
            }
        }
        entries.emplace_back(key, std::move(value));
    }
    return out;
}

Value element_dict(model::Element&& element, const Value& head) {
    Value out = Value::object();
    auto& entries = out.get_ref<Value::object_t&>();
    entries.reserve(3);
    entries.emplace_back("text", std::move(element.text));
    entries.emplace_back("structure", std::move(element.structure));
    entries.emplace_back("metadata", with_head(head, std::move(element.metadata).extra()));
    return out;
}

// A page whose tables were left out and which holds nothing else fails, as the table would have.
void require_page_content(const html::HtmlDocument& page, const std::vector<model::Element>& walked) {
    try {
        TableUtils::require_content(&page.budget(), !walked.empty());
    } catch (const TableTooLargeError&) {
        rethrow_as_html_load_exception("Failed to process HTML tag <table>: ");
    }
}

}  // namespace

HTMLFlatLoader::HTMLFlatLoader() : HTMLBaseLoader(load_from_html_string) {}

Value HTMLFlatLoader::load_from_html_string(const std::string& url, const std::string& html_content,
                                            const std::shared_ptr<const RemovedComponents>& removed_components,
                                            const Value& element_metadata) {
    std::optional<html::HtmlDocument> response;
    try {
        response.emplace(html_utils::parse_page(html_content, url, element_metadata));
    } catch (const html::NestingTooDeepError&) {
        // Deeper than the walk can follow: the walk's own failure, at its first level.
        rethrow_as_html_load_exception("Failed to process HTML tag <body>: ");
    }
    RemovedComponents defaults;
    const RemovedComponents* policy = removed_components ? removed_components.get() : &defaults;
    model::ElementMetadata html_head = html_utils::extract_html_head(*response, element_metadata);
    std::vector<model::Element> elements = html_utils::extract_html_title_tag(html_head);
    const html::NodeList& body = response->landmarks().bodies;
    if (!head_stays_out(html_head)) {
        std::vector<model::Element> walked = extract_html_element(body, html_head, policy);
        require_page_content(*response, walked);
        for (model::Element& element : walked) elements.push_back(std::move(element));
        return model::Element::to_list_dict(std::move(elements));
    }
    // Each record of the walk is copied, merged and dropped many times over: it carries only the
    // declared fields until it is done.
    const model::ElementMetadata record_start(html_head.source(), html_head.source_type(), html_head.loaded_datetime());
    std::vector<model::Element> walked = extract_html_element(body, record_start, policy);
    require_page_content(*response, walked);
    const Value head = html_head.to_dict();
    Value out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    items.reserve(elements.size() + walked.size());
    // The page's tree goes before the records are made, which take the room of its nodes: the
    // load then peaks lower.
    response.reset();
    for (model::Element& element : elements) items.push_back(std::move(element).to_dict());
    for (model::Element& element : walked) items.push_back(element_dict(std::move(element), head));
    return out;
}

std::vector<model::Element> HTMLFlatLoader::extract_html_element(html_flat_base_handler::Selection content_selector,
                                                                 const model::ElementMetadata& html_head,
                                                                 const RemovalRules& removed_components) {
    // The walk holds tag paths innermost first; a head's own path, which leaves start from, is
    // reversed for it, so that turning every path at the end gives each in its order.
    const Value* head_tags = html_head.find("html_tags");
    TagPaths paths;
    TagPaths::Part walked;
    if (head_tags != nullptr && head_tags->is_array() && head_tags->size() > 1) {
        model::ElementMetadata head = html_head;
        Value reversed = *head_tags;
        std::reverse(reversed.begin(), reversed.end());
        head.set("html_tags", std::move(reversed));
        walked = walk(content_selector, head, removed_components, paths);
    } else {
        walked = walk(content_selector, html_head, removed_components, paths);
    }
    paths.finish(walked);
    return std::move(walked.elements);
}

TagPaths::Part HTMLFlatLoader::walk(html_flat_base_handler::Selection content_selector,
                                    const model::ElementMetadata& html_head,
                                    const RemovalRules& removed_components, TagPaths& paths) {
    try {
        if (html_flat_base_handler::is_base_element(content_selector, removed_components)) {
            TagPaths::Part leaf;
            leaf.elements = html_flat_base_handler::handle_base_element(content_selector, html_head, removed_components);
            if (!leaf.elements.empty()) leaf.spacing.assign(leaf.elements.size(), page_spacing::of_leaf(content_selector));
            return leaf;
        }
        const bool named = !content_selector.empty() && content_selector.front().is_element();
        const std::string_view name = named ? content_selector.front().tag_name() : std::string_view();
        // A plain tag only adds its name to the paths below it: they stay open through it. A
        // tag that merges reads its children's paths, so those are made whole first.
        const html_flat_merger::MergeHandler handler = html_flat_merger::handler_of(content_selector);
        if (content_selector.size() == 1) {
            std::optional<TagPaths::Part> read =
                InlineContent::merge(handler, content_selector.front(), html_head, removed_components);
            if (read) return std::move(*read);
        }
        const bool plain = handler == html_flat_merger::handle_other_tag;
        const bool own_path = html_flat_merger::gives_own_path(handler);
        std::uint32_t link = TagPaths::kNone;
        TagPaths::Part result;
        bool space_before = false;  // white space met before the first element
        // White space between two pieces gives no element (nor does markup that holds only white
        // space: <span class="w"> </span>); the pieces keep it.
        auto keep_blank = [&](const html::Node& child) {
            if (!page_spacing::is_blank(child)) return;
            if (result.elements.empty()) space_before = true;
            else result.spacing.back() |= html_flat_merger::kTrail;
        };
        auto plain_link = [&] {
            if (link == TagPaths::kNone) link = paths.add(named ? Value(name) : Value());
            return link;
        };
        for (const html::Node& node : content_selector) {
            for (html::Node child = node.first_child(); !child.empty(); child = child.next_sibling()) {
                if (child.is_text()) {
                    // The commonest leaf joins the result in place, without a part of its own.
                    std::string cleaned = StringUtils::clean_text(child.own_text());
                    if (cleaned.empty()) {
                        keep_blank(child);
                        continue;
                    }
                    std::uint8_t spacing = page_spacing::of_leaf(html_flat_base_handler::Selection(&child, 1));
                    if (space_before) {
                        spacing |= html_flat_merger::kLead;
                        space_before = false;
                    }
                    result.elements.push_back(html_flat_base_handler::create_text_dict(std::move(cleaned), html_head));
                    result.spacing.push_back(spacing);
                    if (plain) paths.extend(result.elements.back(), plain_link());
                    continue;
                }
                TagPaths::Part part = walk(html_flat_base_handler::Selection(&child, 1), html_head, removed_components, paths);
                if (part.elements.empty()) {
                    keep_blank(child);
                    continue;
                }
                if (space_before || page_spacing::stands_apart(child)) {
                    part.spacing.front() |= html_flat_merger::kLead;
                    space_before = false;
                }
                if (plain) {
                    paths.extend(part, plain_link());
                } else if (own_path) {
                    paths.close_pictures(part);
                } else {
                    paths.close(part);
                }
                // The first child's list is taken whole: a chain of single children then passes one
                // list up, not a copy of it per level.
                if (result.elements.empty()) {
                    result.elements = std::move(part.elements);
                    result.spacing = std::move(part.spacing);
                } else {
                    result.elements.insert(result.elements.end(), std::make_move_iterator(part.elements.begin()),
                                           std::make_move_iterator(part.elements.end()));
                    result.spacing.insert(result.spacing.end(), part.spacing.begin(), part.spacing.end());
                }
            }
        }
        if (plain) {
            // A block's edges part its text from what stands beside it.
            if (!result.elements.empty() && !(named && html_flat_merger::is_inline_tag(name))) {
                result.spacing.front() |= html_flat_merger::kLead;
                result.spacing.back() |= html_flat_merger::kTrail;
            }
            result.open = link;
            return result;
        }
        TagPaths::Part merged;
        merged.elements = html_flat_merger::merge_spaced(handler, content_selector, std::move(result.elements),
                                                         result.spacing, html_head);
        merged.spacing = std::move(result.spacing);
        return merged;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        std::string tag_name = "unknown";
        try {
            if (!content_selector.empty()) {
                std::optional<std::string> name = content_selector.front().name();
                if (name && !name->empty()) tag_name = *name;
            }
        } catch (const std::exception&) {
        }
        rethrow_as_html_load_exception("Failed to process HTML tag <" + tag_name + ">: ");
    }
}

}  // namespace zanth_tessel::loader
