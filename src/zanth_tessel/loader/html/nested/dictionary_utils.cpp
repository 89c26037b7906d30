/*
 * Edits the ordered maps of the nested tree in place and hands back a reference to the same map,
 * so calls can be chained without copying.
 */
#include "zanth_tessel/loader/html/nested/dictionary_utils.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::loader {

Value& DictionaryUtils::add_or_skip_value(Value& dictionary, const std::string& key, const Value& value) {
    if (!value.is_null()) dictionary[key] = value;
    return dictionary;
}

Value& DictionaryUtils::append_value(Value& dictionary, const std::string& key, const Value& value) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || it->is_null()) {
        dictionary[key] = Value::array({value});
    } else {
        if (!it->is_array()) throw TypeError("the value under '" + key + "' is not a list");
        it->push_back(value);
    }
    return dictionary;
}

Value& DictionaryUtils::put_key_to_bottom(Value& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return dictionary;
    // The value is moved out before the erase, which destroys the entry; writing the key anew then
    // puts it last: {a, b} becomes {b, a} for key "a".
    Value value = std::move(*it);
    dictionary.erase(key);
    dictionary[key] = std::move(value);
    return dictionary;
}

}  // namespace zanth_tessel::loader
