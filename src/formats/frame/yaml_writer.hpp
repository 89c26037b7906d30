#pragma once
// YAML text as yaml.dump(data, default_flow_style=False, allow_unicode=True, sort_keys=False)
// writes it: block style, keys in the order given, non-ASCII text unescaped, lines folded at 80
// columns. libyaml's emitter writes the text; a string is quoted exactly when YAML 1.1's implicit
// types (null, bool, int, float, timestamp, merge, value) would read it back as something else
// or when its characters do not allow a plain scalar.
#include <string>
#include <utility>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel::frame {

// A mapping whose keys need not be strings (a record keyed by column positions has int keys).
using YamlMapping = std::vector<std::pair<Value, Value>>;

// A sequence of mappings ("[]" for none).
std::string yaml_dump(const std::vector<YamlMapping>& records);
// Any value: objects become mappings, arrays sequences, scalars as their YAML types.
std::string yaml_dump(const Value& value);

// True when the plain text `value` would load as a string (no implicit type claims it).
bool yaml_plain_is_string(const std::string& value);

}  // namespace zanth_tessel::frame
