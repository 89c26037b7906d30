/*
 * Builds each element's "html_tags" path in two stages: extend() records plain tags as links while
 * the walk climbs, and the closing methods later copy the tags of that chain into the paths.
 * links_ only grows, so an index from add() stays valid. Whole paths run innermost first until
 * finish() turns them, so it must come last and run once: a second run would turn them back.
 */
#include "zanth_tessel/loader/html/flat/tag_paths.hpp"

#include <algorithm>
#include <utility>

namespace zanth_tessel::loader {

Value TagPaths::of(Value tag) {
    Value path = Value::array();
    auto& tags = path.get_ref<Value::array_t&>();
    // Room for the link or tag the level above adds: most paths get one.
    tags.reserve(2);
    tags.push_back(std::move(tag));
    return path;
}

std::uint32_t TagPaths::add(Value tag) {
    links_.push_back(Link{std::move(tag)});
    return static_cast<std::uint32_t>(links_.size() - 1);
}

// With links 0 = "span" and 1 = "div", the own path ["a"] first becomes ["a", 0]; the next call
// leaves it alone and sets links_[0].outer to 1. `outer` must not already be in the chain, or
// closing would loop forever.
void TagPaths::extend(Part& part, std::uint32_t outer) {
    if (part.open != kNone) {
        // Every path of the part ends in the part's outermost link: linking it extends them all.
        links_[part.open].outer = outer;
    } else {
        for (model::Element& element : part.elements) extend(element, outer);
    }
    part.open = outer;
}

void TagPaths::extend(model::Element& element, std::uint32_t outer) {
    const Value first(static_cast<std::uint64_t>(outer));
    Value* tags = element.metadata.find("html_tags");
    if (tags != nullptr && tags->is_array()) {
        tags->push_back(first);
    } else {
        element.metadata.set("html_tags", of(first));
    }
}

void TagPaths::close(Part& part) const {
    if (part.open == kNone) return;
    for (model::Element& element : part.elements) close(element);
    part.open = kNone;
}

void TagPaths::close_pictures(Part& part) const {
    if (part.open == kNone) return;
    for (model::Element& element : part.elements) {
        const Value& own = std::as_const(element.metadata).at("html_tags").front();
        // An element without tags of its own starts with the link index, a number.
        if (!own.is_string()) continue;
        const std::string& tag = own.get_ref<const std::string&>();
        if (tag == "img" || tag == "svg") close(element);
    }
    // The other elements still end in a link index, so their paths must not be read as whole after
    // this.
    part.open = kNone;
}

void TagPaths::close(model::Element& element) const {
    // An open path ends in its first link (extend() put it there, and nothing else writes an
    // open path).
    auto& path = element.metadata.find("html_tags")->get_ref<Value::array_t&>();
    const auto first = static_cast<std::uint32_t>(path.back().get<std::uint64_t>());
    path.pop_back();
    std::size_t links = 0;
    for (std::uint32_t at = first; at != kNone; at = links_[at].outer) ++links;
    path.reserve(path.size() + links);
    // Copied, not moved: other elements may end in the same links.
    for (std::uint32_t at = first; at != kNone; at = links_[at].outer) path.push_back(links_[at].tag);
}

void TagPaths::close_outermost_first(Value::array_t& path, std::vector<std::uint32_t>& chain) const {
    const auto first = static_cast<std::uint32_t>(path.back().get<std::uint64_t>());
    path.pop_back();
    chain.clear();
    for (std::uint32_t at = first; at != kNone; at = links_[at].outer) chain.push_back(at);
    // Reading the chain and then the own tags backwards puts the outermost tag first: ["a", 0]
    // becomes ["div", "span", "a"].
    Value::array_t whole;
    whole.reserve(chain.size() + path.size());
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) whole.push_back(links_[*at].tag);
    for (auto own = path.rbegin(); own != path.rend(); ++own) whole.push_back(std::move(*own));
    path = std::move(whole);
}

void TagPaths::finish(Part& part) const {
    auto outermost_first = [](Value& metadata) {
        auto tags = metadata.find("html_tags");
        if (tags != metadata.end() && tags->is_array()) std::reverse(tags->begin(), tags->end());
    };
    std::vector<std::uint32_t> chain;
    for (model::Element& element : part.elements) {
        Value* tags = element.metadata.find("html_tags");
        if (part.open != kNone) {
            // No null check: extend() gave every element of an open part an array.
            close_outermost_first(tags->get_ref<Value::array_t&>(), chain);
        } else if (tags != nullptr && tags->is_array()) {
            std::reverse(tags->begin(), tags->end());
        }
        Value* cells = element.metadata.find("row_item");
        if (cells == nullptr || !cells->is_array()) continue;
        // Cells are only turned, not closed, so their paths must already be free of link indexes.
        for (Value& cell : *cells) {
            if (!cell.is_object()) continue;
            auto metadata = cell.find("metadata");
            if (metadata != cell.end() && metadata->is_object()) outermost_first(*metadata);
        }
    }
    part.open = kNone;
}

}  // namespace zanth_tessel::loader
