/*
 * Keeps keyword options in two stores: values_, a JSON object, and objects_, a list of named
 * std::any entries with optional identity text. Lookups by name scan the store they concern, and
 * contains() asks both. Storing an object first clears its name from both stores, and erase() does
 * that clearing.
 */
#include "support/kwargs.hpp"

#include "support/errors.hpp"

namespace zanth_tessel {

Kwargs::Kwargs(std::initializer_list<std::pair<std::string, Value>> values) {
    for (const auto& [name, value] : values) set(name, value);
}

bool Kwargs::contains(std::string_view name) const { return has_value(name) || has_object(name); }

bool Kwargs::has_value(std::string_view name) const { return find(name) != nullptr; }

bool Kwargs::has_object(std::string_view name) const {
    for (const auto& entry : objects_)
        if (entry.name == name) return true;
    return false;
}

std::optional<std::string> Kwargs::object_identity(std::string_view name) const {
    for (const auto& entry : objects_)
        if (entry.name == name) return entry.identity;
    return std::nullopt;
}

Kwargs& Kwargs::put_object(const std::string& name, std::any object, std::optional<std::string> identity) {
    // Drops a value or object already under this name, so the new object replaces it and objects_
    // holds at most one entry per name.
    erase(name);
    objects_.push_back(Object{name, std::move(object), std::move(identity)});
    return *this;
}

const Value* Kwargs::find(std::string_view name) const {
    auto it = values_.find(std::string(name));
    // A present null gives a non-null pointer to a null Value. The pointer leads into values_, so
    // use it before the next set() or erase().
    return it == values_.end() ? nullptr : &*it;
}

Value Kwargs::get(std::string_view name, Value fallback) const {
    const Value* found = find(name);
    return found ? *found : fallback;
}

const Value& Kwargs::at(std::string_view name) const {
    const Value* found = find(name);
    if (!found) throw KeyError("'" + std::string(name) + "'");
    return *found;
}

Kwargs& Kwargs::set(const std::string& name, Value value) {
    values_[name] = std::move(value);
    return *this;
}

bool Kwargs::erase(std::string_view name) {
    bool erased = values_.erase(std::string(name)) > 0;
    for (auto it = objects_.begin(); it != objects_.end(); ++it) {
        if (it->name == name) {
            objects_.erase(it);
            // Returning here avoids using the iterator that the erase just invalidated.
            return true;
        }
    }
    return erased;
}

std::vector<std::string> Kwargs::names() const {
    std::vector<std::string> out;
    for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
    for (const auto& entry : objects_) out.push_back(entry.name);
    return out;
}

}  // namespace zanth_tessel
