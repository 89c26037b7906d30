#pragma once
#include <string>

#include "support/value.hpp"

namespace zanth_tessel::loader {

class DictionaryUtils {
public:
    // Sets `key` unless `value` is null (a present key keeps its place).
    static Value& add_or_skip_value(Value& dictionary, const std::string& key, const Value& value);
    // Appends to the list under `key`, or starts one when the key is absent or null; TypeError when
    // the stored value is not a list.
    static Value& append_value(Value& dictionary, const std::string& key, const Value& value);
    // Moves `key`, when present, to the end.
    static Value& put_key_to_bottom(Value& dictionary, const std::string& key);
};

}  // namespace zanth_tessel::loader
