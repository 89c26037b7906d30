/*
 * Stores a metadata record in up to three shared blocks and separates a block from its other
 * holders only when it is about to change. Reads go through the const find(), which tries the
 * grid, then the declared fields, then the extra keys. A write either unshares the block through
 * an own_ method or, for the grid, replaces it whole. Handing out a writable pointer also sets a
 * bit in handed_out_, and later copies of the record clone that block instead of sharing it. The
 * dictionary conversions join the blocks again, with the grid back in its place among the extra
 * keys.
 */
#include "zanth_tessel/model/element_metadata.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "support/errors.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::model {
namespace {

constexpr std::string_view kGrid = "raw_table";

// Views of literals: data() is a terminated name.
constexpr std::array<std::string_view, 3> kDeclared = {"source", "source_type", "loaded_datetime"};

// A scan of the few keys, compared as views: no key string is built for a lookup. Many keys
// share a length ("coordinates", "page_number", "source_type"), so the first character is
// compared before the rest.
bool same_key(std::string_view name, std::string_view key) {
    // The empty check comes before name[0], so two empty strings match without reading a first
    // character.
    return name.size() == key.size() && (key.empty() || (name[0] == key[0] && name.compare(key) == 0));
}

// The place of a declared field, or kDeclared.size().
std::size_t declared_index(std::string_view key) {
    // "source_type" gives 1, while "page" runs to the end and gives 3; callers compare the result
    // with the size before indexing.
    std::size_t i = 0;
    while (i < kDeclared.size() && !same_key(kDeclared[i], key)) ++i;
    return i;
}

bool is_declared(std::string_view key) { return declared_index(key) < kDeclared.size(); }

std::string field_text(const Value& value) {
    return value.is_string() ? value.get<std::string>() : py::str(value);
}

template <class T>
std::shared_ptr<T> copied_if(bool copy, const std::shared_ptr<T>& block) {
    // A null block stays null whatever the flag says, so a record without extra keys or grid
    // passes that state on.
    return copy && block ? std::make_shared<T>(*block) : block;
}

}  // namespace

// extra_ and grid_ start null, but declared_ is set here and in from_mapping(), because the
// readers dereference it without a check.
ElementMetadata::ElementMetadata(std::string source, std::string source_type, std::string loaded_datetime)
    : declared_(std::make_shared<Declared>(Declared{Value(std::move(source)), Value(std::move(source_type)),
                                                    Value(std::move(loaded_datetime))})) {}

// The new record's handed_out_ starts at 0, since no pointer leads into it yet. If other has
// handed out only its grid, its flags are 4: the grid is cloned and the other two blocks are
// shared.
ElementMetadata::ElementMetadata(const ElementMetadata& other)
    : declared_(copied_if(other.handed_out_ & kDeclaredOut, other.declared_)),
      extra_(copied_if(other.handed_out_ & kExtraOut, other.extra_)),
      grid_(copied_if(other.handed_out_ & kGridOut, other.grid_)) {}

ElementMetadata& ElementMetadata::operator=(const ElementMetadata& other) {
    // Self-assignment must change nothing: clearing handed_out_ while pointers into the blocks are
    // still out would let the next copy share them.
    if (this != &other) {
        declared_ = copied_if(other.handed_out_ & kDeclaredOut, other.declared_);
        extra_ = copied_if(other.handed_out_ & kExtraOut, other.extra_);
        grid_ = copied_if(other.handed_out_ & kGridOut, other.grid_);
        handed_out_ = 0;
    }
    return *this;
}

ElementMetadata::Declared& ElementMetadata::own_declared() {
    // With a count of 1 this record is the only holder and is written in place, which also keeps
    // pointers handed out earlier valid.
    if (declared_.use_count() > 1) declared_ = std::make_shared<Declared>(*declared_);
    return *declared_;
}

Value& ElementMetadata::own_extra() {
    // The block is created on the first write, so extra_ can stay null in a record that never had
    // extra keys.
    if (!extra_) extra_ = std::make_shared<Value>(Value::object());
    else if (extra_.use_count() > 1) extra_ = std::make_shared<Value>(*extra_);
    return *extra_;
}

// Needs a non-null grid_; find() calls it only after its const lookup has found a grid.
Value& ElementMetadata::own_grid() {
    if (grid_.use_count() > 1) grid_ = std::make_shared<Value>(*grid_);
    return *grid_;
}

// The keys are distinct in each block and between blocks: entries are appended without a lookup.
void ElementMetadata::append_extra(Value::object_t& out) const {
    if (!extra_) return;
    for (const auto& [key, value] : std::as_const(*extra_).get_ref<const Value::object_t&>()) {
        // The value stored under this key is only a placeholder, so the real grid goes out in its
        // position.
        if (grid_ && key == kGrid) out.emplace_back(key, *grid_);
        else out.emplace_back(key, value);
    }
}

void ElementMetadata::take_extra(Value::object_t& out) {
    if (!extra_) return;
    // Moving values out of a block that another record still holds would empty that record too, so
    // a shared block is copied.
    if (extra_.use_count() > 1) {
        append_extra(out);
        return;
    }
    for (auto& [key, value] : extra_->get_ref<Value::object_t&>()) {
        // The grid has its own holder count: extra_ may be unshared while the cells are still
        // shared, and then the cells are copied.
        if (grid_ && key == kGrid) out.emplace_back(key, grid_.use_count() > 1 ? *grid_ : std::move(*grid_));
        else out.emplace_back(key, std::move(value));
    }
}

Value ElementMetadata::to_dict() const& {
    Value out = Value::object();
    auto& entries = out.get_ref<Value::object_t&>();
    // The grid's placeholder counts as one extra key, so the size is exact: with "page" and
    // "raw_table" set it is 3 + 2 = 5.
    entries.reserve(kDeclared.size() + (extra_ ? extra_->size() : 0));
    for (std::size_t i = 0; i < kDeclared.size(); ++i) entries.emplace_back(kDeclared[i], (*declared_)[i]);
    append_extra(entries);
    return out;
}

Value ElementMetadata::to_dict() && {
    Value out = Value::object();
    auto& entries = out.get_ref<Value::object_t&>();
    entries.reserve(kDeclared.size() + (extra_ ? extra_->size() : 0));
    const bool shared = declared_.use_count() > 1;
    for (std::size_t i = 0; i < kDeclared.size(); ++i)
        entries.emplace_back(kDeclared[i], shared ? (*declared_)[i] : std::move((*declared_)[i]));
    take_extra(entries);
    return out;
}

ElementMetadata ElementMetadata::from_dict(const Value& mapping) { return from_mapping(mapping); }
// The named parameter is an lvalue, so Mapping is deduced as plain Value and its values are moved;
// the overload above deduces const Value.
ElementMetadata ElementMetadata::from_dict(Value&& mapping) { return from_mapping(mapping); }

// A const mapping's values are copied, a mutable one's moved.
template <class Mapping>
ElementMetadata ElementMetadata::from_mapping(Mapping& mapping) {
    constexpr bool kMove = !std::is_const_v<Mapping>;
    auto take = [](auto& value) -> Value {
        if constexpr (kMove) return std::move(value);
        else return value;
    };
    if (!mapping.is_object()) throw TypeError("ElementMetadata expects a mapping, got " + std::string(mapping.type_name()));
    // Failing fields are gathered before throwing, and nothing is moved until the check has
    // passed, so a rejected mapping keeps its values.
    std::string problems;
    for (std::string_view name : kDeclared) {
        auto it = mapping.find(name.data());
        if (it == mapping.end()) problems += std::string("\n") + std::string(name) + ": field required";
        else if (!it->is_string()) problems += std::string("\n") + std::string(name) + ": input should be a valid string";
    }
    if (!problems.empty()) throw ValidationError("validation error for ElementMetadata" + problems);
    ElementMetadata metadata;
    metadata.declared_ = std::make_shared<Declared>();
    // Moving takes the values but leaves the keys in the mapping, so the size test and the key
    // checks below still work.
    for (std::size_t i = 0; i < kDeclared.size(); ++i) (*metadata.declared_)[i] = take(*mapping.find(kDeclared[i].data()));
    // The three declared keys are known to be present, so a size of 3 means no extra keys, and
    // extra_ stays null.
    if (mapping.size() == kDeclared.size()) return metadata;
    // The mapping's keys are unique already: entries are appended without a lookup each.
    metadata.extra_ = std::make_shared<Value>(Value::object());
    auto& fields = metadata.extra_->template get_ref<Value::object_t&>();
    fields.reserve(mapping.size() - kDeclared.size());
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        if (is_declared(it.key())) continue;
        if (it.key() == kGrid) {
            fields.emplace_back(it.key(), nullptr);
            metadata.grid_ = std::make_shared<Value>(take(it.value()));
        } else {
            fields.emplace_back(it.key(), take(it.value()));
        }
    }
    return metadata;
}

std::string ElementMetadata::source() const { return field_text((*declared_)[0]); }
std::string ElementMetadata::source_type() const { return field_text((*declared_)[1]); }
std::string ElementMetadata::loaded_datetime() const { return field_text((*declared_)[2]); }

bool ElementMetadata::contains(std::string_view key) const { return find(key) != nullptr; }

const Value& ElementMetadata::at(std::string_view key) const {
    const Value* value = find(key);
    if (!value) throw AttributeError("'ElementMetadata' object has no attribute '" + std::string(key) + "'");
    return *value;
}

Value ElementMetadata::get(std::string_view key, Value fallback) const {
    const Value* value = find(key);
    return value ? *value : fallback;
}

const Value* ElementMetadata::find(std::string_view key) const {
    // Answers from grid_ alone, so the null placeholder in extra_ is not mistaken for the value.
    if (key == kGrid) return grid_.get();
    if (const std::size_t i = declared_index(key); i < kDeclared.size()) return &(*declared_)[i];
    if (!extra_) return nullptr;
    for (const auto& [name, value] : std::as_const(*extra_).get_ref<const Value::object_t&>())
        if (same_key(name, key)) return &value;
    return nullptr;
}

Value* ElementMetadata::find(std::string_view key) {
    // The read-only lookup comes first, so a miss neither copies a shared block nor sets a flag.
    if (!std::as_const(*this).find(key)) return nullptr;
    if (key == kGrid) {
        handed_out_ |= kGridOut;
        return &own_grid();
    }
    if (const std::size_t i = declared_index(key); i < kDeclared.size()) {
        handed_out_ |= kDeclaredOut;
        return &own_declared()[i];
    }
    handed_out_ |= kExtraOut;
    // Searches again, because own_extra() may have replaced the block that the first lookup saw.
    for (auto& [name, value] : own_extra().get_ref<Value::object_t&>())
        if (same_key(name, key)) return &value;
    return nullptr;
}

void ElementMetadata::set(const std::string& key, Value value) {
    if (key == kGrid) {
        // The placeholder is added only when there is no grid yet; setting the grid again keeps
        // its position among the keys.
        if (!grid_) own_extra()[std::string_view(key)] = nullptr;
        // A fresh block replaces the old one, so records sharing the old grid keep it and no cells
        // are copied.
        grid_ = std::make_shared<Value>(std::move(value));
        return;
    }
    if (const std::size_t i = declared_index(key); i < kDeclared.size()) {
        own_declared()[i] = std::move(value);
        return;
    }
    own_extra()[std::string_view(key)] = std::move(value);  // the key copied only when it is new
}

void ElementMetadata::update(Value entries) {
    if (!entries.is_object()) throw TypeError("update expects a mapping, got " + std::string(entries.type_name()));
    // A record without extra keys takes the entries as they are, when none is a declared field
    // or the grid (both held apart).
    bool adopt = !extra_;
    // On a record without extra keys, {"page": 1, "lang": "en"} becomes the block itself; with
    // "source" added, all three entries go through set() instead.
    for (auto it = entries.begin(); adopt && it != entries.end(); ++it)
        adopt = it.key() != kGrid && !is_declared(it.key());
    if (adopt) {
        // An empty object leaves extra_ null rather than creating an empty block.
        if (!entries.empty()) extra_ = std::make_shared<Value>(std::move(entries));
        return;
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) set(it.key(), std::move(it.value()));
}

bool ElementMetadata::erase(std::string_view key) {
    if (is_declared(key)) throw KeyError("cannot remove the declared field '" + std::string(key) + "'");
    // Returns before own_extra(), which would create or copy a block for nothing.
    if (!contains(key)) return false;
    // The grid and its placeholder must both go: a placeholder left behind would still come out of
    // to_dict() as a null entry.
    if (key == kGrid) grid_.reset();
    return own_extra().erase(std::string(key)) > 0;
}

Value ElementMetadata::declared_fields() const {
    Value out = Value::object();
    auto& entries = out.get_ref<Value::object_t&>();
    entries.reserve(kDeclared.size());
    for (std::size_t i = 0; i < kDeclared.size(); ++i) entries.emplace_back(kDeclared[i], (*declared_)[i]);
    return out;
}

Value ElementMetadata::extra() const& {
    Value out = Value::object();
    append_extra(out.get_ref<Value::object_t&>());
    return out;
}

Value ElementMetadata::extra() && {
    // Held by this record alone and without the grid: the block itself is the answer.
    if (extra_ && !grid_ && extra_.use_count() == 1) {
        Value out = std::move(*extra_);
        // The moved-from Value is no longer an object, which the readers expect whenever extra_ is
        // set, so the block is dropped.
        extra_.reset();
        return out;
    }
    Value out = Value::object();
    take_extra(out.get_ref<Value::object_t&>());
    return out;
}

}  // namespace zanth_tessel::model
