#pragma once
// ChromaFilter: the store's filters as Chroma takes them, in one place: rendered as a Chroma
// "where" clause, and matched against a record's metadata as Chroma decides it (so that a reply
// asked for more broadly can be narrowed here to what the filter names).
#include <optional>

#include "platform/zanth_datastore/core/filters.hpp"
#include "support/value.hpp"

namespace zanth_datastore {

class ChromaFilter {
public:
    // The "where" clause of `filters`; null for an empty filter. ValueError for an equality with
    // a value Chroma cannot compare (a list, an object, null).
    static zanth_tessel::Value where(const Filter& filters);

    // Whether `filters` holds for a record with Chroma metadata `metadata`, as Chroma decides it;
    // none when Chroma's answer is not certain from here. Chroma keeps texts, booleans, integers
    // and reals apart; a record without the field matches an exclusion only.
    static std::optional<bool> matches(const Filter& filters, const zanth_tessel::Value& metadata);

    // The kinds of scalar Chroma keeps apart.
    enum class ScalarKind { text, boolean, integer, real, other };
    static ScalarKind kind_of(const zanth_tessel::Value& value);
};

}  // namespace zanth_datastore
