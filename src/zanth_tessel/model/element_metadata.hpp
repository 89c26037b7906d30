#pragma once
// ElementMetadata: the three declared fields (source, source_type, loaded_datetime) followed by
// any extra keys in the order each was first set.
#include <string>
#include <utility>
#include <string_view>

#include "support/value.hpp"

namespace zanth_tessel::model {

namespace element_metadata {
inline constexpr std::string_view PDF = "pdf";
inline constexpr std::string_view DOCX = "docx";
inline constexpr std::string_view XLSX = "xlsx";
inline constexpr std::string_view PPTX = "pptx";
inline constexpr std::string_view CSV = "csv";
inline constexpr std::string_view TXT = "txt";
inline constexpr std::string_view HTML = "html";
inline constexpr std::string_view AUDIO = "audio";
inline constexpr std::string_view IMAGE = "image";
inline constexpr std::string_view VIDEO = "video";
inline constexpr std::string_view GOOGLE_DOCS = "google_docs";
inline constexpr std::string_view VETRA_CRAWL = "vetra_crawl";
}  // namespace element_metadata

class ElementMetadata {
public:
    ElementMetadata(std::string source, std::string source_type, std::string loaded_datetime);

    // Builds and validates a record from a mapping: TypeError when `mapping` is not an object,
    // ValidationError naming "ElementMetadata" and each missing or non-string declared field.
    static ElementMetadata from_dict(const Value& mapping);

    // Declared fields. After set() of a non-string value they read as that value's str().
    std::string source() const;
    std::string source_type() const;
    std::string loaded_datetime() const;

    bool contains(std::string_view key) const;
    // The value of `key`; AttributeError naming the key when absent.
    const Value& at(std::string_view key) const;
    // The value of `key`, or `fallback` when absent (a stored null is returned as null).
    Value get(std::string_view key, Value fallback = nullptr) const;
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Sets a declared field or extra key in place; a new key goes after all existing keys.
    void set(const std::string& key, Value value);
    // Removes an extra key; declared fields cannot be removed (KeyError). Returns false if absent.
    bool erase(std::string_view key);

    // Declared fields then extra keys, as a new object.
    Value to_dict() const& { return fields_; }
    // The same, taken from a record that is no longer needed: no copy.
    Value to_dict() && { return std::move(fields_); }
    // The three declared fields alone.
    Value declared_fields() const;
    // Extra keys alone, in their order.
    Value extra() const;

private:
    ElementMetadata() = default;
    Value fields_ = Value::object();
};

}  // namespace zanth_tessel::model
