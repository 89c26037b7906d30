#pragma once
// Kwargs: keyword options of a stage call. Named JSON values plus named typed objects
// (callables, clients) that JSON cannot hold. "Absent" and "present and null" stay distinct.
// Pipelines pass a Kwargs on unchanged; a component reads the names it knows and ignores the rest.
#include <any>
#include <concepts>
#include <initializer_list>
#include <optional>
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

    // An object has no text of its own, so a result cache cannot tell two of them apart. One that
    // declares a stable identity (a `std::string stable_identity() const` member, reached directly
    // or through a pointer, or the text given here) can enter a cache key by that text.
    template <class T>
    Kwargs& set_object(const std::string& name, T object) {
        std::optional<std::string> identity;
        if constexpr (requires { { object.stable_identity() } -> std::convertible_to<std::string>; })
            identity = object.stable_identity();
        else if constexpr (requires { { object->stable_identity() } -> std::convertible_to<std::string>; }) {
            if (object) identity = object->stable_identity();
        }
        return put_object(name, std::any(std::move(object)), std::move(identity));
    }
    template <class T>
    Kwargs& set_object(const std::string& name, T object, std::string stable_identity) {
        return put_object(name, std::any(std::move(object)), std::move(stable_identity));
    }
    // The object named `name` if it holds a T, else nullptr.
    template <class T>
    const T* object(std::string_view name) const {
        for (const auto& entry : objects_)
            if (entry.name == name) return std::any_cast<T>(&entry.object);
        return nullptr;
    }
    // The declared stable identity of the object named `name`; nullopt when it has none or is absent.
    std::optional<std::string> object_identity(std::string_view name) const;

    // All values as one JSON object, in the order they were set.
    const Value& values() const { return values_; }
    // Names of values then objects, each in setting order.
    std::vector<std::string> names() const;
    bool empty() const { return values_.empty() && objects_.empty(); }

private:
    struct Object {
        std::string name;
        std::any object;
        std::optional<std::string> identity;
    };
    Kwargs& put_object(const std::string& name, std::any object, std::optional<std::string> identity);

    Value values_ = Value::object();
    std::vector<Object> objects_;
};

}  // namespace zanth_tessel
