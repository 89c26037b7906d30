#pragma once
// The vector and fulltext capabilities of a ChromaDataStore: thin views of the store.
#include "platform/zanth_datastore/core/base_fulltext_capability.hpp"
#include "platform/zanth_datastore/core/base_vector_capability.hpp"

namespace zanth_datastore {

class ChromaDataStore;

class ChromaVectorCapability : public BaseVectorCapability {
public:
    explicit ChromaVectorCapability(ChromaDataStore& store) : store_(store) {}
    using BaseVectorCapability::create;
    void create(const std::vector<zanth_core::Chunk>& records) override;
    void create_new(const std::vector<zanth_core::Chunk>& records) override;
    void create_apart(const std::vector<zanth_core::Chunk>& records) override;
    // Chroma reports no count; the reply is empty.
    zanth_tessel::Value remove(const Filter& filters, const std::optional<std::string>& conflicts = {}) override;
    zanth_tessel::Value remove_found(const Filter& filters, const std::vector<std::string>& ids,
                                     const std::optional<std::string>& conflicts = {}) override;
    void update(const zanth_tessel::Value& update_values, const Filter& filters) override;
    // An upsert is one write of the collection's log.
    bool applies_write_whole() const override { return true; }

private:
    ChromaDataStore& store_;
};

class ChromaFulltextCapability : public BaseFulltextCapability {
public:
    explicit ChromaFulltextCapability(ChromaDataStore& store) : store_(store) {}
    std::vector<zanth_core::Chunk> retrieve(const Filter& filters,
                                            const std::optional<QueryOptions>& options = {}) override;
    std::vector<zanth_core::Chunk> retrieve_metadata(const Filter& filters) override;

private:
    ChromaDataStore& store_;
};

}  // namespace zanth_datastore
