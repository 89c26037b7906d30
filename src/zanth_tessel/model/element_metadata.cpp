#include "zanth_tessel/model/element_metadata.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "support/errors.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::model {
namespace {

constexpr std::string_view kGrid = "raw_table";

constexpr std::array<const char*, 3> kDeclared = {"source", "source_type", "loaded_datetime"};

bool is_declared(std::string_view key) {
    for (const char* name : kDeclared)
        if (key == name) return true;
    return false;
}

std::string field_text(const Value& fields, const char* name) {
    const Value& value = fields.at(name);
    return value.is_string() ? value.get<std::string>() : py::str(value);
}

}  // namespace

ElementMetadata::ElementMetadata(std::string source, std::string source_type, std::string loaded_datetime) {
    Value& fields = *fields_;
    fields["source"] = std::move(source);
    fields["source_type"] = std::move(source_type);
    fields["loaded_datetime"] = std::move(loaded_datetime);
}

ElementMetadata::ElementMetadata(const ElementMetadata& other)
    : fields_(other.handed_out_ ? std::make_shared<Value>(*other.fields_) : other.fields_),
      grid_(other.handed_out_ && other.grid_ ? std::make_shared<Value>(*other.grid_) : other.grid_) {}

ElementMetadata& ElementMetadata::operator=(const ElementMetadata& other) {
    if (this != &other) {
        fields_ = other.handed_out_ ? std::make_shared<Value>(*other.fields_) : other.fields_;
        grid_ = other.handed_out_ && other.grid_ ? std::make_shared<Value>(*other.grid_) : other.grid_;
        handed_out_ = false;
    }
    return *this;
}

Value& ElementMetadata::own_fields() {
    if (fields_.use_count() > 1) fields_ = std::make_shared<Value>(*fields_);
    return *fields_;
}

Value& ElementMetadata::own_grid() {
    if (grid_.use_count() > 1) grid_ = std::make_shared<Value>(*grid_);
    return *grid_;
}

Value ElementMetadata::with_grid(Value fields) const {
    if (grid_) fields[std::string(kGrid)] = *grid_;
    return fields;
}

Value ElementMetadata::to_dict() const& { return with_grid(*fields_); }

Value ElementMetadata::to_dict() && {
    Value fields = fields_.use_count() > 1 ? *fields_ : std::move(*fields_);
    if (grid_) fields[std::string(kGrid)] = grid_.use_count() > 1 ? *grid_ : std::move(*grid_);
    return fields;
}

ElementMetadata ElementMetadata::from_dict(const Value& mapping) { return from_mapping(mapping); }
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
    std::string problems;
    for (const char* name : kDeclared) {
        auto it = mapping.find(name);
        if (it == mapping.end()) problems += std::string("\n") + name + ": field required";
        else if (!it->is_string()) problems += std::string("\n") + name + ": input should be a valid string";
    }
    if (!problems.empty()) throw ValidationError("validation error for ElementMetadata" + problems);
    // The mapping's keys are unique already: entries are appended without a lookup each.
    ElementMetadata metadata;
    auto& fields = metadata.fields_->get_ref<Value::object_t&>();
    fields.reserve(mapping.size());
    for (const char* name : kDeclared) fields.emplace_back(name, take(mapping.at(name)));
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

std::string ElementMetadata::source() const { return field_text(*fields_, "source"); }
std::string ElementMetadata::source_type() const { return field_text(*fields_, "source_type"); }
std::string ElementMetadata::loaded_datetime() const { return field_text(*fields_, "loaded_datetime"); }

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

// A scan of the few keys, compared as views: no key string is built for a lookup. Many keys
// share a length ("coordinates", "page_number", "source_type"), so the first character is
// compared before the rest.
namespace {
bool same_key(const std::string& name, std::string_view key) {
    return name.size() == key.size() && (key.empty() || (name[0] == key[0] && name.compare(key) == 0));
}
}  // namespace

const Value* ElementMetadata::find(std::string_view key) const {
    if (key == kGrid) return grid_.get();
    for (const auto& [name, value] : std::as_const(*fields_).get_ref<const Value::object_t&>())
        if (same_key(name, key)) return &value;
    return nullptr;
}

Value* ElementMetadata::find(std::string_view key) {
    if (!std::as_const(*this).find(key)) return nullptr;
    handed_out_ = true;
    if (key == kGrid) return &own_grid();
    for (auto& [name, value] : own_fields().get_ref<Value::object_t&>())
        if (same_key(name, key)) return &value;
    return nullptr;
}

void ElementMetadata::set(const std::string& key, Value value) {
    if (key == kGrid) {
        if (!grid_) own_fields()[key] = nullptr;
        grid_ = std::make_shared<Value>(std::move(value));
        return;
    }
    own_fields()[key] = std::move(value);
}

bool ElementMetadata::erase(std::string_view key) {
    if (is_declared(key)) throw KeyError("cannot remove the declared field '" + std::string(key) + "'");
    if (!contains(key)) return false;
    if (key == kGrid) grid_.reset();
    return own_fields().erase(std::string(key)) > 0;
}

Value ElementMetadata::declared_fields() const {
    Value out = Value::object();
    for (const char* name : kDeclared) out[name] = fields_->at(name);
    return out;
}

Value ElementMetadata::extra() const {
    Value out = Value::object();
    const Value& fields = *fields_;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        if (!is_declared(it.key())) out[it.key()] = it.value();
    return with_grid(std::move(out));
}

}  // namespace zanth_tessel::model
