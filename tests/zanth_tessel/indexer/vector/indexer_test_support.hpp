/*
 * Builds the inputs of an indexer test: chunk JSON, call options and the embedder map. The
 * provider name given to options() becomes the prefix of the model string and has to match a key
 * of test_providers(). With "failing", a chunk whose text contains "FAIL" makes the embedding call
 * throw, so a test picks the failing chunk by its text.
 */
#pragma once
// Shared set-up of the vector indexer tests: chunk dictionaries, store options, and a provider
// map holding the local embedder and one that fails on demand.
#include <atomic>
#include <string>

#include "platform/zanth_inference/em_invoker_class.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/errors.hpp"
#include "support/kwargs.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

namespace indexer_test {

using zanth_tessel::Kwargs;
using zanth_tessel::Value;
namespace vec = zanth_tessel::indexer::vector;

// Embeds like the local embedder but throws for any text containing "FAIL".
class FailingInvoker : public zanth_inference::LocalEMInvoker {
public:
    using LocalEMInvoker::LocalEMInvoker;
    // All texts are checked before any is embedded, so one "FAIL" text fails the whole call and no
    // partial result comes back.
    std::vector<zanth_inference::Embedding> embed(const std::vector<std::string>& texts) override {
        for (const auto& t : texts)
            if (t.find("FAIL") != std::string::npos) throw zanth_tessel::RuntimeError("embedding service failed");
        return LocalEMInvoker::embed(texts);
    }
};

inline std::shared_ptr<const vec::EMInvokerMap> test_providers() {
    using namespace zanth_inference;
    auto map = std::make_shared<vec::EMInvokerMap>();
    (*map)["local"] = em_invoker_class<LocalEMInvoker>();
    (*map)["failing"] = EMInvokerClass{"FailingInvoker", LocalEMInvoker::parameters(),
                                       [](const Kwargs& k) { return std::make_shared<FailingInvoker>(k); }};
    return map;
}

inline Value chunk(const std::string& file_id, int position, const std::string& text = "", Value extra = Value::object()) {
    // The id depends only on file_id and position: chunk("f", 2) gives
    // "f-StructuredElementChunker-1800-360-2", so repeating both repeats the id whatever the text.
    std::string chunk_id = file_id + "-StructuredElementChunker-1800-360-" + std::to_string(position);
    Value metadata = {{"source", file_id + ".pdf"},
                      {"source_type", "pdf"},
                      {"loaded_datetime", "2026-01-02 03:04:05"},
                      {"file_id", file_id},
                      {"chunk_id", chunk_id}};
    // Written last, so extra replaces defaults of the same key; overriding file_id leaves source
    // and chunk_id built from the argument.
    for (auto it = extra.begin(); it != extra.end(); ++it) metadata[it.key()] = it.value();
    // An empty text is replaced by a generated one, such as "Chunk 2 of f".
    return Value{{"text", text.empty() ? "Chunk " + std::to_string(position) + " of " + file_id : text},
                 {"structure", "paragraph"},
                 {"metadata", metadata}};
}

// Positions run from first: chunks("f", 2, 4) gives 4 and 5, and a count of 0 an empty array.
inline Value chunks(const std::string& file_id, int count, int first = 1) {
    Value out = Value::array();
    for (int i = first; i < first + count; ++i) out.push_back(chunk(file_id, i));
    return out;
}

inline Kwargs options(const std::string& engine, Value db_config, const std::string& provider = "local") {
    Kwargs k;
    k.set("vectorizer_kwargs", {{"model", provider + "/test"}, {"dimensions", 32}});
    k.set("db_engine", engine);
    k.set("db_config", std::move(db_config));
    return k;
}

inline Kwargs with(Kwargs k, const std::string& name, Value value) {
    k.set(name, std::move(value));
    return k;
}

}  // namespace indexer_test
