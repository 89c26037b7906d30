/*
 * Builds filters of one condition, joins them, and extracts metadata keys from field paths. Where
 * an operator needs an array or a number, its builder checks the value at once, so the error
 * arises where the filter is made.
 */
#include "platform/zanth_datastore/core/filters.hpp"

#include "support/errors.hpp"

namespace zanth_datastore {

namespace F {

Filter eq(std::string field, zanth_tessel::Value value) {
    return Filter{{Condition{std::move(field), Condition::Op::eq, std::move(value)}}};
}

Filter not_in(std::string field, zanth_tessel::Value values) {
    if (!values.is_array()) throw zanth_tessel::TypeError("not_in takes an array of values");
    return Filter{{Condition{std::move(field), Condition::Op::not_in, std::move(values)}}};
}

Filter lt(std::string field, zanth_tessel::Value value) {
    if (!value.is_number()) throw zanth_tessel::TypeError("lt takes a number");
    return Filter{{Condition{std::move(field), Condition::Op::lt, std::move(value)}}};
}

Filter gte(std::string field, zanth_tessel::Value value) {
    if (!value.is_number()) throw zanth_tessel::TypeError("gte takes a number");
    return Filter{{Condition{std::move(field), Condition::Op::gte, std::move(value)}}};
}

// The conditions of `b` follow those of `a`; an empty filter on either side adds no restriction.
Filter and_(Filter a, Filter b) {
    for (auto& c : b.conditions) a.conditions.push_back(std::move(c));
    return a;
}

}  // namespace F

std::string metadata_key(const std::string& field) {
    constexpr std::string_view prefix = "metadata.";
    // The size test also refuses a bare "metadata.", which would name an empty key.
    if (field.size() <= prefix.size() || field.compare(0, prefix.size(), prefix) != 0)
        throw zanth_tessel::ValueError("Unsupported filter field: " + field);
    return field.substr(prefix.size());
}

}  // namespace zanth_datastore
