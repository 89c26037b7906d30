/*
 * Gives callers a write side and a read side of one search store: the vector capability adds,
 * patches and deletes records, the full-text capability retrieves them. Both hold nothing but a
 * reference to the store, so neither may be used after that store is gone.
 */
#pragma once
// Capabilities of the Elasticsearch-style stores: thin views of a SearchDataStore. The two
// engines' vector capabilities are distinct classes so callers can tell which engine they hold.
#include "platform/zanth_datastore/core/base_fulltext_capability.hpp"
#include "platform/zanth_datastore/core/base_vector_capability.hpp"

namespace zanth_datastore {

// A forward declaration is enough because only references are kept here; the code that calls the
// store includes its full definition.
class SearchDataStore;

class SearchVectorCapability : public BaseVectorCapability {
public:
    explicit SearchVectorCapability(SearchDataStore& store) : store_(store) {}
    using BaseVectorCapability::create;
    // The using-declaration above keeps the base class's other `create` overloads callable, since
    // this override would otherwise hide them.
    void create(const std::vector<zanth_core::Chunk>& records) override;
    zanth_tessel::Value remove(const Filter& filters, const std::optional<std::string>& conflicts = {}) override;
    zanth_tessel::Value remove_found(const Filter& filters, const std::vector<std::string>& ids,
                                     const std::optional<std::string>& conflicts = {}) override;
    void update(const zanth_tessel::Value& update_values, const Filter& filters) override;

private:
    SearchDataStore& store_;
};

class ElasticsearchVectorCapability : public SearchVectorCapability {
    using SearchVectorCapability::SearchVectorCapability;
};

class OpenSearchVectorCapability : public SearchVectorCapability {
    using SearchVectorCapability::SearchVectorCapability;
};

class SearchFulltextCapability : public BaseFulltextCapability {
public:
    explicit SearchFulltextCapability(SearchDataStore& store) : store_(store) {}
    std::vector<zanth_core::Chunk> retrieve(const Filter& filters,
                                            const std::optional<QueryOptions>& options = {}) override;

private:
    SearchDataStore& store_;
};

}  // namespace zanth_datastore
