#pragma once
// Kwargs: keyword options of a stage call. Named JSON values plus named typed objects
// (callables, clients) that JSON cannot hold. "Absent" and "present and null" stay distinct.
// Pipelines pass a Kwargs on unchanged; a component reads the names it knows and ignores the rest.
#include <any>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel {

class Kwargs {
public:
    Kwargs() = default;
    Kwargs(std::initializer_list<std::pair<std::string, Value>> values);

    // True when `name` is present as a value or as an object.
    bool contains(std::string_view name) const;
    bool has_value(std::string_view name) const;
    bool has_object(std::string_view name) const;

    // The value named `name`, or nullptr when absent.
    const Value* find(std::string_view name) const;
    // The value, or `fallback` when absent (a present null is returned as null).
    Value get(std::string_view name, Value fallback = nullptr) const;
    // The value; throws KeyError when absent.
    const Value& at(std::string_view name) const;

    Kwargs& set(const std::string& name, Value value);
    bool erase(std::string_view name);

    template <class T>
    Kwargs& set_object(const std::string& name, T object) {
        erase(name);
        objects_.emplace_back(name, std::any(std::move(object)));
        return *this;
    }
    // The object named `name` if it holds a T, else nullptr.
    template <class T>
    const T* object(std::string_view name) const {
        for (const auto& [key, held] : objects_)
            if (key == name) return std::any_cast<T>(&held);
        return nullptr;
    }

    // All values as one JSON object, in the order they were set.
    const Value& values() const { return values_; }
    // Names of values then objects, each in setting order.
    std::vector<std::string> names() const;
    bool empty() const { return values_.empty() && objects_.empty(); }

private:
    Value values_ = Value::object();
    std::vector<std::pair<std::string, std::any>> objects_;
};

}  // namespace zanth_tessel
