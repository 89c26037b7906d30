#pragma once
// TripletExtractor: asks a chat model for the (head, relation, tail) triplets of a text and turns
// its answer into entities and relations. The prompt asks for JSON:
//   {"triplets": [{"head": "...", "head_type": "...", "relation": "...", "tail": "...", "tail_type": "..."}]}
// (a bare list of such objects, or the same inside a ``` fence, is read too). An answer that is
// not JSON, a triplet of the wrong shape, or a name or label over kMaxLabelBytes is a ValueError;
// at most `max_triplets_per_chunk` triplets are kept. In strict mode only the allowed types, and
// the relations the schema allows for a head type, are kept; otherwise the allowed types are hints
// in the prompt. extract_all() runs at most `num_workers` model calls at a time.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_datastore/graph_data_store/property_graph_store.hpp"
#include "support/value.hpp"

namespace zanth_inference {
class LMInvoker;
}

namespace zanth_datastore {

struct ExtractorOptions {
    int max_triplets_per_chunk = 10;
    int num_workers = 4;
    std::optional<std::vector<std::string>> allowed_entity_types;
    std::optional<std::vector<std::string>> allowed_relation_types;
    bool strict = false;
    zanth_tessel::Value kg_validation_schema;  // null, or {entity type: [relation types]}
};

struct Triplet {
    std::string head, head_type, relation, tail, tail_type;
};

struct Extraction {
    std::vector<GraphEntity> entities;  // each name once, in order of first appearance
    std::vector<GraphRelation> relations;
};

class TripletExtractor {
public:
    static constexpr std::size_t kMaxLabelBytes = 512;

    TripletExtractor(std::shared_ptr<zanth_inference::LMInvoker> lm, ExtractorOptions options = {});

    std::string system_prompt() const;
    std::string user_prompt(const std::string& text) const;
    // The triplets of one answer (ValueError as above).
    std::vector<Triplet> parse(const std::string& answer) const;
    // One model call.
    Extraction extract(const std::string& text) const;
    // The entities (label "entity" when the type is empty) and relations of parsed triplets.
    static Extraction graph_of(const std::vector<Triplet>& triplets);

    struct Outcome {
        Extraction extraction;
        std::exception_ptr error;  // set when the call or the parse failed
    };
    // One outcome per text, in input order.
    std::vector<Outcome> extract_all(const std::vector<std::string>& texts) const;

    const ExtractorOptions& options() const { return options_; }
    const std::shared_ptr<zanth_inference::LMInvoker>& lm() const { return lm_; }

private:
    bool keeps(const Triplet& t) const;

    std::shared_ptr<zanth_inference::LMInvoker> lm_;
    ExtractorOptions options_;
};

}  // namespace zanth_datastore
