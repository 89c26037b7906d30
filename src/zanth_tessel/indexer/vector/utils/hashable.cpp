/*
 * Builds value trees whose hash is computed once, at construction, from the hashes their children
 * already store. Equality compares kind and hash first and walks the contents only when both
 * match.
 */
#include "zanth_tessel/indexer/vector/utils/hashable.hpp"

#include <functional>

#include "support/errors.hpp"

namespace zanth_tessel::indexer::vector::utils {
namespace {

std::size_t combine(std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

std::size_t scalar_hash(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return 0x5bd1e995;
        case Value::value_t::boolean: return std::hash<bool>{}(v.get<bool>());
        // Every number hashes as a double so that 1 and 1.0 agree. Large integers that round to
        // the same double merely collide, and operator== separates them.
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float: return std::hash<double>{}(v.get<double>());
        case Value::value_t::string: return std::hash<std::string>{}(v.get_ref<const std::string&>());
        default: throw TypeError(std::string("unhashable option value of type ") + v.type_name());
    }
}

}  // namespace

Hashable Hashable::scalar(Value value) {
    Hashable h;
    h.kind_ = Kind::scalar;
    // The hash must be taken before value is moved away below; an array or object throws TypeError
    // here.
    h.hash_ = scalar_hash(value);
    h.scalar_ = std::move(value);
    return h;
}

Hashable Hashable::sequence(std::vector<Hashable> items) {
    Hashable h;
    h.kind_ = Kind::sequence;
    std::size_t seed = 0x1234567;
    for (const auto& item : items) seed = combine(seed, item.hash());
    h.hash_ = seed;
    h.items_ = std::move(items);
    return h;
}

// Pairs are hashed and compared in the order given and are not sorted here, so equal mappings
// match only if the caller passes keys in ascending order.
Hashable Hashable::mapping(std::vector<std::pair<std::string, Hashable>> pairs) {
    Hashable h;
    h.kind_ = Kind::mapping;
    std::size_t seed = 0x7654321;
    for (const auto& [key, value] : pairs) seed = combine(combine(seed, std::hash<std::string>{}(key)), value.hash());
    h.hash_ = seed;
    h.pairs_ = std::move(pairs);
    return h;
}

bool Hashable::operator==(const Hashable& other) const {
    if (kind_ != other.kind_ || hash_ != other.hash_) return false;
    switch (kind_) {
        case Kind::scalar: return scalar_ == other.scalar_;
        case Kind::sequence: return items_ == other.items_;
        case Kind::mapping: return pairs_ == other.pairs_;
    }
    return false;
}

}  // namespace zanth_tessel::indexer::vector::utils
