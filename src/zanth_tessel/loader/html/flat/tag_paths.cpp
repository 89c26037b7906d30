#include "zanth_tessel/loader/html/flat/tag_paths.hpp"

#include <utility>

namespace zanth_tessel::loader {

std::uint32_t TagPaths::add(Value tag) {
    links_.push_back(Link{std::move(tag)});
    return static_cast<std::uint32_t>(links_.size() - 1);
}

void TagPaths::extend(Part& part, std::uint32_t outer) {
    if (part.open != kNone) {
        // Every path of the part ends in the part's outermost link: linking it extends them all.
        links_[part.open].outer = outer;
    } else {
        const Value first(static_cast<std::uint64_t>(outer));
        for (model::Element& element : part.elements) {
            Value* tags = element.metadata.find("html_tags");
            if (tags != nullptr && tags->is_array()) {
                tags->push_back(first);
            } else {
                element.metadata.set("html_tags", Value::array({first}));
            }
        }
    }
    part.open = outer;
}

void TagPaths::close(Part& part) const {
    if (part.open == kNone) return;
    for (model::Element& element : part.elements) close(element);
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
    for (std::uint32_t at = first; at != kNone; at = links_[at].outer) path.push_back(links_[at].tag);
}

}  // namespace zanth_tessel::loader
