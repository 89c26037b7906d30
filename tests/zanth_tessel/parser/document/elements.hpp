#pragma once
// Element dictionaries as the loaders write them, for the parser tests.
#include <string>
#include <vector>

#include "support/value.hpp"

namespace zt_test {

using zanth_tessel::Value;

// Base metadata of a loaded element, plus `extra` keys in their order.
inline Value metadata(const std::string& source_type, const Value& extra = Value::object()) {
    Value m = {{"source", "sample." + source_type}, {"source_type", source_type},
               {"loaded_datetime", "2026-01-02 03:04:05"}};
    for (const auto& [key, value] : extra.items()) m[key] = value;
    return m;
}

inline Value element(const std::string& text, const std::string& structure, const Value& meta) {
    return {{"text", text}, {"structure", structure}, {"metadata", meta}};
}

// The structure of every element dictionary, in order.
inline std::vector<std::string> structures(const Value& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e.at("structure").get<std::string>());
    return out;
}

inline std::vector<std::string> texts(const Value& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e.at("text").get<std::string>());
    return out;
}

}  // namespace zt_test
