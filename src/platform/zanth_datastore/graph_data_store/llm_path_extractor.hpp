#pragma once
// LLMPathExtractor: asks the chat model for the triplets of each node's text (the prompt and the
// answer format of TripletExtractor) and adds them to the node as entities and relations, each
// carrying the node's metadata as properties. At most `num_workers` model calls run at a time.
// A failed model call ends the step with its error; an answer that cannot be read (not JSON, a
// triplet of the wrong shape, a name that is too long) leaves that node without entities, is
// logged as a warning and is counted in the report and in failed_extractions().
#include <atomic>
#include <memory>
#include <optional>

#include "platform/zanth_datastore/graph_data_store/transform_component.hpp"
#include "platform/zanth_datastore/graph_data_store/triplet_extractor.hpp"

namespace zanth_datastore {

class LLMPathExtractor : public TransformComponent {
public:
    // ValueError without a model, or with num_workers or max_triplets_per_chunk below 1.
    LLMPathExtractor(std::shared_ptr<zanth_inference::LMInvoker> llm, ExtractorOptions options);

    void transform(std::vector<TextNode>& nodes, TransformReport& report) const override;

    const ExtractorOptions& options() const { return extractor_.options(); }
    const std::shared_ptr<zanth_inference::LMInvoker>& llm() const { return extractor_.lm(); }
    // Extractions whose answer could not be read, over the extractor's life.
    std::size_t failed_extractions() const { return failed_.load(); }

private:
    // The failure message when the answer could not be read.
    std::optional<std::string> extract_into(TextNode& node) const;

    TripletExtractor extractor_;
    mutable std::atomic<std::size_t> failed_{0};
};

// Free extraction: the allowed types are hints in the prompt.
class DynamicLLMPathExtractor : public LLMPathExtractor {
public:
    DynamicLLMPathExtractor(std::shared_ptr<zanth_inference::LMInvoker> llm, int max_triplets_per_chunk = 10,
                            int num_workers = 4,
                            std::optional<std::vector<std::string>> allowed_entity_types = std::nullopt,
                            std::optional<std::vector<std::string>> allowed_relation_types = std::nullopt);
    std::string class_name() const override { return "DynamicLLMPathExtractor"; }
};

// Schema-bound extraction: with `strict`, only triplets whose types are among the possible ones
// (when given) and whose relation the schema allows for the head type (when given) are kept.
class SchemaLLMPathExtractor : public LLMPathExtractor {
public:
    SchemaLLMPathExtractor(std::shared_ptr<zanth_inference::LMInvoker> llm,
                           std::optional<std::vector<std::string>> possible_entities,
                           std::optional<std::vector<std::string>> possible_relations,
                           zanth_tessel::Value kg_validation_schema = nullptr, bool strict = true, int num_workers = 4,
                           int max_triplets_per_chunk = 10);
    std::string class_name() const override { return "SchemaLLMPathExtractor"; }
};

}  // namespace zanth_datastore
