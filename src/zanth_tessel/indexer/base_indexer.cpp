#include "zanth_tessel/indexer/base_indexer.hpp"

namespace zanth_tessel::indexer {
Value BaseIndexer::index_file_chunks(const Value&, const std::string&, const Kwargs&) { return nullptr; }
Value BaseIndexer::get_file_chunks(const std::string&, int, int, const Kwargs&) { return nullptr; }
Value BaseIndexer::delete_file_chunks(const std::string&, const Kwargs&) { return nullptr; }
Value BaseIndexer::index_chunks(const Value&, const Kwargs&) { return nullptr; }
Value BaseIndexer::index_chunk(const Value&, const Kwargs&) { return nullptr; }
Value BaseIndexer::get_chunk(const std::string&, const std::string&, const Kwargs&) { return nullptr; }
Value BaseIndexer::update_chunk(const Value&, const Kwargs&) { return nullptr; }
Value BaseIndexer::update_chunk_metadata(const std::string&, const std::string&, const Value&, const Kwargs&) { return nullptr; }
Value BaseIndexer::delete_chunk(const std::string&, const std::string&, const Kwargs&) { return nullptr; }
}  // namespace zanth_tessel::indexer
