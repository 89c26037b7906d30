#pragma once
// validate_kg_schema: checks a knowledge-graph validation schema {entity type: [relation types]}
// for its shape and, where allowed lists are given (not null), that it uses no other types.
// TypeError or ValueError at the first problem; nothing is returned and nothing changed.
#include "support/value.hpp"

namespace zanth_tessel::indexer::graph::utils {

void validate_kg_schema(const Value& kg_validation_schema, const Value& allowed_entity_types = nullptr,
                        const Value& allowed_relation_types = nullptr);

}  // namespace zanth_tessel::indexer::graph::utils
