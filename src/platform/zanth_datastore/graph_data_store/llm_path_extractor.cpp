/*
 * Fills text nodes with entities and relations read from a chat model's answers. transform shares
 * the nodes out among workers, and extract_into asks the model, parses the answer and appends the
 * resulting graph to the node. Unreadable answers come back as messages and are reported once the
 * workers have finished, while other errors stop the work and are rethrown. The two derived
 * classes only turn their arguments into ExtractorOptions.
 */
#include "platform/zanth_datastore/graph_data_store/llm_path_extractor.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_inference/lm_invoker.hpp"
#include "support/errors.hpp"

namespace zanth_datastore {

namespace {

const std::shared_ptr<zanth_tessel::logging::Logger>& logger() {
    static const auto instance = zanth_core::LoggerManager().get_logger("zanth_datastore.graph_data_store.llm_path_extractor");
    return instance;
}

ExtractorOptions dynamic_options(int max_triplets_per_chunk, int num_workers,
                                 std::optional<std::vector<std::string>> entities,
                                 std::optional<std::vector<std::string>> relations) {
    ExtractorOptions options;
    options.max_triplets_per_chunk = max_triplets_per_chunk;
    options.num_workers = num_workers;
    options.allowed_entity_types = std::move(entities);
    options.allowed_relation_types = std::move(relations);
    return options;
}

}  // namespace

LLMPathExtractor::LLMPathExtractor(std::shared_ptr<zanth_inference::LMInvoker> llm, ExtractorOptions options)
    : extractor_(std::move(llm), std::move(options)) {}

std::optional<std::string> LLMPathExtractor::extract_into(TextNode& node) const {
    // Outside the try, so an error from the model call, even a ValueError, leaves this method and
    // ends the whole step instead of counting as an unreadable answer.
    const auto output = extractor_.lm()->invoke(extractor_.system_prompt(), extractor_.user_prompt(node.text));
    std::vector<Triplet> triplets;
    try {
        if (!output.text) throw zanth_tessel::ValueError("the model gave no answer");
        // Parsing is complete before the node is touched, so an unreadable answer leaves none of
        // its triplets behind.
        triplets = extractor_.parse(*output.text);
    } catch (const zanth_tessel::ValueError& e) {
        return "extraction failed for node " + node.id_ + ": " + e.what();
    }
    Extraction graph = TripletExtractor::graph_of(triplets);
    for (GraphEntity& entity : graph.entities) {
        entity.properties = node.metadata;
        node.kg_nodes.push_back(std::move(entity));
    }
    for (GraphRelation& relation : graph.relations) {
        relation.properties = node.metadata;
        node.kg_relations.push_back(std::move(relation));
    }
    return std::nullopt;
}

void LLMPathExtractor::transform(std::vector<TextNode>& nodes, TransformReport& report) const {
    const std::size_t n = nodes.size();
    if (n == 0) return;
    // One slot per node: a worker writes only the slot and the node whose index it drew from
    // `next`, so neither needs the mutex, and the messages come out in node order however the
    // threads interleave.
    std::vector<std::optional<std::string>> failures(n);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::exception_ptr error;
    std::size_t error_index = n;
    auto work = [&] {
        while (!stop.load()) {
            const std::size_t i = next++;
            if (i >= n) return;
            try {
                failures[i] = extract_into(nodes[i]);
            } catch (...) {
                std::lock_guard lock(mutex);
                // Of several errors the one with the lowest node index is kept: if node 5 fails
                // and then node 3, 3 replaces 5. `error_index` starts at n, above every index, so
                // the first error is taken.
                if (i < error_index) {
                    error = std::current_exception();
                    error_index = i;
                }
                // The other workers finish the node they are on and then leave; nodes already done
                // keep what was added to them.
                stop = true;
            }
        }
    };
    // No more threads than nodes: 4 workers and 2 nodes give 2 threads. A single worker runs on
    // the calling thread.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(options().num_workers), n);
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    }
    // The jthreads joined at the end of their block, so `error` and `failures` can be read here
    // without the lock. A rethrow skips the report, including unreadable answers found before it.
    if (error) std::rethrow_exception(error);
    report.extractions += n;
    for (auto& failure : failures)
        if (failure) {
            logger()->warning(*failure);
            ++failed_;
            report.failures.push_back(std::move(*failure));
        }
}

DynamicLLMPathExtractor::DynamicLLMPathExtractor(std::shared_ptr<zanth_inference::LMInvoker> llm,
                                                 int max_triplets_per_chunk, int num_workers,
                                                 std::optional<std::vector<std::string>> allowed_entity_types,
                                                 std::optional<std::vector<std::string>> allowed_relation_types)
    : LLMPathExtractor(std::move(llm), dynamic_options(max_triplets_per_chunk, num_workers,
                                                       std::move(allowed_entity_types),
                                                       std::move(allowed_relation_types))) {}

SchemaLLMPathExtractor::SchemaLLMPathExtractor(std::shared_ptr<zanth_inference::LMInvoker> llm,
                                               std::optional<std::vector<std::string>> possible_entities,
                                               std::optional<std::vector<std::string>> possible_relations,
                                               zanth_tessel::Value kg_validation_schema, bool strict, int num_workers,
                                               int max_triplets_per_chunk)
    : LLMPathExtractor(std::move(llm), [&] {
          // Built in a lambda because the base class needs the finished options before this
          // constructor's body can run.
          ExtractorOptions options = dynamic_options(max_triplets_per_chunk, num_workers, std::move(possible_entities),
                                                     std::move(possible_relations));
          options.strict = strict;
          options.kg_validation_schema = std::move(kg_validation_schema);
          return options;
      }()) {}

}  // namespace zanth_datastore
