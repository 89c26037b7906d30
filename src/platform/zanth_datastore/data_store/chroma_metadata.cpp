/*
 * Converts record metadata to the scalar values stored in Chroma and back. encode adds a layout
 * entry, a JSON text listing the keys in order, those whose values became JSON text and those that
 * were null; decode rebuilds the object from it. Metadata without a layout entry is returned as
 * stored.
 */
#include "platform/zanth_datastore/data_store/chroma_metadata.hpp"

#include <cmath>
#include <cstdint>
#include <set>

#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_datastore::chroma_metadata {

namespace {
zanth_tessel::json::DumpOptions unicode_text() {
    zanth_tessel::json::DumpOptions options;
    options.ensure_ascii = false;
    return options;
}
}  // namespace


using zanth_tessel::Value;

Value encode(const Value& metadata) {
    if (!metadata.is_object()) throw zanth_tessel::ValueError("Record metadata must be an object");
    Value out = Value::object();
    Value keys = Value::array();
    Value encoded = Value::array();
    Value nulls = Value::array();
    for (const auto& [key, value] : metadata.items()) {
        if (key == LAYOUT_KEY) throw zanth_tessel::ValueError("The metadata key 'zt_layout' is reserved");
        keys.push_back(key);
        if (value.is_null()) {
            out[key] = nullptr;  // clears a stored value; Chroma keeps no null
            nulls.push_back(key);
            continue;
        }
        bool plain = value.is_string() || value.is_boolean() || value.is_number_integer() ||
                     (value.is_number_float() && std::isfinite(value.get<double>()));
        // Chroma's integers are signed 64-bit, so 9223372036854775808, one above the maximum, is
        // stored as JSON text.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) plain = false;
        if (plain) {
            out[key] = value;
        } else {
            out[key] = zanth_tessel::json::dumps(value, unicode_text());
            encoded.push_back(key);
        }
    }
    // For {"n": null, "tags": ["a"]}, "keys" holds both names, "json" holds "tags" and "null"
    // holds "n".
    Value layout = {{"keys", keys}, {"json", encoded}};
    if (!nulls.empty()) layout["null"] = std::move(nulls);
    out[std::string(LAYOUT_KEY)] = zanth_tessel::json::dumps(layout);
    return out;
}

Value decode(const Value& stored) {
    if (!stored.is_object()) return Value::object();
    auto layout_it = stored.find(std::string(LAYOUT_KEY));
    if (layout_it == stored.end() || !layout_it->is_string()) return stored;
    Value layout = zanth_tessel::json::loads(layout_it->get<std::string>());
    std::set<std::string> encoded, nulls;
    for (const auto& k : layout["json"]) encoded.insert(k.get<std::string>());
    if (layout.contains("null"))
        for (const auto& k : layout["null"]) nulls.insert(k.get<std::string>());
    Value out = Value::object();
    auto put = [&](const std::string& key, const Value& value) {
        // Only a text is parsed; if another writer has put a number under such a key, it is taken
        // as it is.
        if (encoded.count(key) && value.is_string()) out[key] = zanth_tessel::json::loads(value.get<std::string>());
        else out[key] = value;
    };
    // A listed key that is gone from the stored record returns as null only if it was written as
    // null. Otherwise it was cleared later and is left out.
    for (const auto& k : layout["keys"]) {
        std::string key = k.get<std::string>();
        auto it = stored.find(key);
        if (it != stored.end() && !it->is_null()) put(key, *it);
        else if (nulls.count(key)) out[key] = nullptr;
    }
    // Keys set by another writer after ours come last.
    for (const auto& [key, value] : stored.items())
        if (key != LAYOUT_KEY && !out.contains(key)) out[key] = value;
    return out;
}

}  // namespace zanth_datastore::chroma_metadata
