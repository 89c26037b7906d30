#pragma once
// Store filters and query options. A Filter is a conjunction of conditions on record fields,
// addressed by path: "id", "content", or "metadata.<key>". Stores translate it into their own
// query language (Chroma "where" clauses, Elasticsearch bool queries).
#include <optional>
#include <string>
#include <vector>

#include "support/value.hpp"

namespace zanth_datastore {

struct Condition {
    enum class Op { eq, not_in, lt, gte };
    std::string field;
    Op op = Op::eq;
    zanth_tessel::Value value;  // a scalar for eq, an array of scalars for not_in, a number for lt and gte
};

struct Filter {
    std::vector<Condition> conditions;  // all must hold; none: every record
};

// Paging and ordering of a retrieve. order_by names a field path, ascending.
struct QueryOptions {
    std::optional<long> limit;
    long offset = 0;
    std::optional<std::string> order_by;
};

namespace F {
Filter eq(std::string field, zanth_tessel::Value value);
// Records whose field holds none of `values`; a record without the field matches.
Filter not_in(std::string field, zanth_tessel::Value values);
// Records whose field holds a number below / at least `value`; a record without it never matches.
Filter lt(std::string field, zanth_tessel::Value value);
Filter gte(std::string field, zanth_tessel::Value value);
Filter and_(Filter a, Filter b);
}  // namespace F

// The metadata key a field path names ("metadata.file_id" -> "file_id"); ValueError for any
// other path.
std::string metadata_key(const std::string& field);

}  // namespace zanth_datastore
