/*
 * Looks a key up by linear search and overwrites its value in place; a new key is appended, after
 * the values move to larger storage if there is no room.
 */
#include "support/object_entries.hpp"

#include <algorithm>
#include <utility>

namespace zanth_tessel::object_entries {

void reserve(Value::object_t& entries, std::size_t count) {
    if (count <= entries.capacity()) return;
    Value::object_t grown;
    grown.reserve(count);
    for (auto& [key, value] : entries) grown.emplace_back(key, std::move(value));
    entries.swap(grown);
}

Value& set(Value& object, std::string_view key, Value value) {
    auto& entries = object.get_ref<Value::object_t&>();
    for (auto& [name, existing] : entries) {
        if (name == key) {
            existing = std::move(value);
            return existing;
        }
    }
    // Capacity goes 0 to 4, then 8, then 16, so the append below never reallocates; growth
    // invalidates references returned earlier.
    if (entries.size() == entries.capacity()) reserve(entries, std::max<std::size_t>(4, 2 * entries.capacity()));
    entries.emplace_back(key, std::move(value));
    return entries.back().second;
}

}  // namespace zanth_tessel::object_entries
