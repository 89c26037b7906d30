#pragma once
// The lookups by name that the registries share over their entries (structs with a `name`).
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.hpp"
#include "zanth_tessel/registry/unknown_name.hpp"

namespace zanth_tessel::registry {

template <class Entry>
std::vector<std::string> entry_names(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

// The entry named `name`, or null.
template <class Entry>
const Entry* find_entry(const std::vector<Entry>& entries, const std::string& name) {
    for (const auto& entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

// The entry named `name`; ValueError (unknown_name, of `kind`) when there is none.
template <class Entry>
const Entry& named_entry(const std::vector<Entry>& entries, const std::string& name, std::string_view kind) {
    if (const Entry* entry = find_entry(entries, name)) return *entry;
    throw ValueError(unknown_name(kind, name, entry_names(entries)));
}

}  // namespace zanth_tessel::registry
