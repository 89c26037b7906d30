#pragma once
// ElementMetadata: the three declared fields (source, source_type, loaded_datetime) followed by
// any extra keys in the order each was first set.
//
// Copies share their fields until either is changed (copy on write): a loader that gives every
// line of a file the same metadata holds it once, not once per element. The fields are held in
// three blocks, each shared and copied on its own: the declared fields, the extra keys, and a
// table's grid ("raw_table"). A record made from a shared one plus a key of its own (a tag path,
// a merged record's keys) then copies only its extra keys, never the declared fields (the load
// time, the source address) nor a table's cells. A copy taken after the record handed out a
// writable pointer (find() on a non-const record) copies the block that pointer points into, so
// that pointer never writes into another record.
#include <array>
#include <cstdint>
#include <memory>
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
    ElementMetadata(const ElementMetadata& other);
    ElementMetadata& operator=(const ElementMetadata& other);
    ElementMetadata(ElementMetadata&&) noexcept = default;
    ElementMetadata& operator=(ElementMetadata&&) noexcept = default;

    // Builds and validates a record from a mapping: TypeError when `mapping` is not an object,
    // ValidationError naming "ElementMetadata" and each missing or non-string declared field.
    static ElementMetadata from_dict(const Value& mapping);
    // The same, moving the values out of a mapping that is no longer needed (a table's grid).
    static ElementMetadata from_dict(Value&& mapping);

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
    // Sets each key of the object `entries` in its order, as set() does one by one.
    void update(Value entries);
    // Removes an extra key; declared fields cannot be removed (KeyError). Returns false if absent.
    bool erase(std::string_view key);

    // Declared fields then extra keys, as a new object.
    Value to_dict() const&;
    // The same, taken from a record that is no longer needed: no copy unless another record
    // shares the fields.
    Value to_dict() &&;
    // The three declared fields alone.
    Value declared_fields() const;
    // Extra keys alone, in their order.
    Value extra() const&;
    // The same, taken from a record that is no longer needed.
    Value extra() &&;

private:
    using Declared = std::array<Value, 3>;
    enum HandedOut : std::uint8_t { kDeclaredOut = 1, kExtraOut = 2, kGridOut = 4 };

    template <class Mapping>
    static ElementMetadata from_mapping(Mapping& mapping);
    ElementMetadata() = default;

    // Each block, unshared first when another record holds it too.
    Declared& own_declared();
    Value& own_extra();
    Value& own_grid();
    // The extra keys with the grid in its place, appended to `out`.
    void append_extra(Value::object_t& out) const;
    void take_extra(Value::object_t& out);

    std::shared_ptr<Declared> declared_;
    // The extra keys in first-set order; null while there are none. "raw_table", when set, holds
    // a null here that keeps its place among the keys; its value is `grid_`.
    std::shared_ptr<Value> extra_;
    std::shared_ptr<Value> grid_;
    // The blocks a writable pointer was handed out into: copies must not share them.
    std::uint8_t handed_out_ = 0;
};

}  // namespace zanth_tessel::model
