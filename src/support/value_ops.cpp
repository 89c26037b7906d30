/*
 * Decides truthiness and equality of dynamic values by Python's rules. Equality takes numbers and
 * booleans first, then packed grids, and only after that demands equal types, so mixed kinds such
 * as true and 1.0, or a packed grid and plain rows, can still match. Arrays and objects recurse
 * through the same entry point, so these rules hold at every depth.
 */
#include "support/value_ops.hpp"

#include <cmath>
#include <cstdint>

#include "support/packed_grid.hpp"

namespace zanth_tessel::py {
namespace {

bool is_number(const Value& v) { return v.is_number() || v.is_boolean(); }

// An exact comparison of an integer with a float, as Python makes it (2**53 + 1 != 2.0**53).
bool equal_int_float(std::int64_t i, double d) {
    // NaN, infinities and fractions equal no integer, and ruling them out here leaves only whole
    // values for the cast below.
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The bounds are -2^63 and 2^63. The upper one is excluded because 2^63 does not fit in an
    // int64 and casting it would be undefined.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(d) == i;
}

bool equal_uint_float(std::uint64_t u, double d) {
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The excluded upper bound is 2^64. -0.0 is not below 0, so it passes and casts to 0, which
    // makes it equal to 0.
    if (d < 0 || d >= 18446744073709551616.0) return false;
    return static_cast<std::uint64_t>(d) == u;
}

bool equal_numbers(const Value& a, const Value& b) {
    using T = Value::value_t;
    auto as_int = [](const Value& v) -> std::int64_t {
        return v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<std::int64_t>();
    };
    // Booleans take part as the signed integers 0 and 1, so true equals both 1 and 1.0.
    T ta = a.is_boolean() ? T::number_integer : a.type();
    T tb = b.is_boolean() ? T::number_integer : b.type();
    if (ta == T::number_float && tb == T::number_float) return a.get<double>() == b.get<double>();
    // Swapping puts the integer first. This happens at most once, since two floats were settled on
    // the line before.
    if (ta == T::number_float) return equal_numbers(b, a);
    // a is an integer kind from here on.
    if (tb == T::number_float) {
        double d = b.get<double>();
        return ta == T::number_unsigned ? equal_uint_float(a.get<std::uint64_t>(), d) : equal_int_float(as_int(a), d);
    }
    if (ta == T::number_unsigned && tb == T::number_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // For mixed signedness the negative case is ruled out before the cast: -1 would otherwise turn
    // into 2^64 - 1 and match that unsigned value.
    if (ta == T::number_unsigned || tb == T::number_unsigned) {
        const Value& u = ta == T::number_unsigned ? a : b;
        const Value& i = ta == T::number_unsigned ? b : a;
        std::int64_t iv = as_int(i);
        return iv >= 0 && static_cast<std::uint64_t>(iv) == u.get<std::uint64_t>();
    }
    return as_int(a) == as_int(b);
}

// A packed grid equals the same rows of strings, packed or not.
bool equal_grids(const Value& a, const Value& b) {
    // At least one argument must be packed, as equal() ensures; with neither packed, the two would
    // be swapped without end.
    if (!PackedGrid::is_packed(a)) return equal_grids(b, a);
    const PackedGrid grid(a);
    if (PackedGrid::is_packed(b)) {
        const PackedGrid other(b);
        if (grid.size() != other.size()) return false;
        for (std::size_t r = 0; r < grid.size(); ++r) {
            if (grid.width(r) != other.width(r)) return false;
            for (std::size_t c = 0; c < grid.width(r); ++c)
                if (grid.cell(r, c) != other.cell(r, c)) return false;
        }
        return true;
    }
    if (!b.is_array() || b.size() != grid.size()) return false;
    for (std::size_t r = 0; r < grid.size(); ++r) {
        const Value& row = b[r];
        if (!row.is_array() || row.size() != grid.width(r)) return false;
        for (std::size_t c = 0; c < grid.width(r); ++c)
            if (!row[c].is_string() || row[c].get_ref<const std::string&>() != grid.cell(r, c)) return false;
    }
    return true;
}

}  // namespace

bool truthy(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            return false;
        case Value::value_t::boolean:
            return v.get<bool>();
        case Value::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Value::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Value::value_t::number_float:
            return v.get<double>() != 0.0;  // NaN is true, as in Python
        case Value::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Value::value_t::binary:
            // A packed grid is a binary value too, so it has to be recognised before the plain
            // byte count is used.
            if (PackedGrid::is_packed(v)) return !PackedGrid(v).empty();
            return !v.get_binary().empty();
        case Value::value_t::array:
        case Value::value_t::object:
            return !v.empty();
    }
    return false;
}

bool equal(const Value& a, const Value& b) {
    if (is_number(a) && is_number(b)) return equal_numbers(a, b);
    if (PackedGrid::is_packed(a) || PackedGrid::is_packed(b)) return equal_grids(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Value::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!equal(a[i], b[i])) return false;
            return true;
        }
        case Value::value_t::object: {
            // With equal sizes and unique keys, finding each key of a in b proves that the key
            // sets match, so no second pass over b is needed.
            if (a.size() != b.size()) return false;
            for (auto it = a.begin(); it != a.end(); ++it) {
                auto other = b.find(it.key());
                if (other == b.end() || !equal(it.value(), *other)) return false;
            }
            return true;
        }
        case Value::value_t::string:
            return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case Value::value_t::binary:
            return a.get_binary() == b.get_binary();
        default:
            return true;  // null == null
    }
}

}  // namespace zanth_tessel::py
