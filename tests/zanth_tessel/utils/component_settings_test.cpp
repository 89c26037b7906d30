// Every constructor option of a component must reach its settings(), or a result cache hands
// one configuration's result to another. One row per option: two instances that differ only in
// that option must have different identifiers. A component that gains an option gains a row.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/zanth_datastore/in_memory_cache.hpp"
#include "zanth_tessel/chunker/recursive_character_text_splitter.hpp"
#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"
#include "zanth_tessel/chunker/table/table_chunker.hpp"
#include "zanth_tessel/downloader/html/playwright_downloader.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"
#include "zanth_tessel/loader/docx/docx2python_loader.hpp"
#include "zanth_tessel/loader/google/google_docs_json_loader.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"
#include "zanth_tessel/loader/pptx/python_pptx_loader.hpp"
#include "zanth_tessel/loader/txt/txt_loader.hpp"

namespace zanth_tessel {
namespace {

using loader::PipelineLoader;
using Factory = std::function<std::unique_ptr<Component>(int variant)>;

std::unique_ptr<Component> chunker_with(int variant, void (*set)(chunker::StructuredElementChunker::Options&)) {
    chunker::StructuredElementChunker::Options options;
    if (variant) set(options);
    return std::make_unique<chunker::StructuredElementChunker>(options);
}

std::unique_ptr<Component> pipeline_with(int variant, bool cached) {
    auto pipeline = std::make_unique<PipelineLoader>(
        cached ? std::make_shared<zanth_datastore::InMemoryHybridCache>() : nullptr);
    pipeline->add_loader(std::make_shared<loader::PythonPPTXLoader>(variant == 1));
    return pipeline;
}

TEST(ComponentSettings, EveryConstructorOptionChangesTheIdentifier) {
    using chunker::StructuredElementChunker;
    using indexer::vector::VectorDBIndexer;
    struct Row {
        const char* option;
        Factory make;
    } rows[] = {
        {"PythonPPTXLoader.include_hidden_slides",
         [](int v) { return std::make_unique<loader::PythonPPTXLoader>(v == 1); }},
        {"DOCX2PythonLoader.duplicate_merged_cells",
         [](int v) { return std::make_unique<loader::DOCX2PythonLoader>(v == 0); }},
        {"TXTLoader.supported_prefix_mime_types",
         [](int v) {
             return std::make_unique<loader::TXTLoader>(v ? std::vector<std::string>{"text/"}
                                                          : std::vector<std::string>{});
         }},
        {"GoogleDocsJSONLoader.sheets_base_url",
         [](int v) {
             loader::GoogleDocsJSONLoader::Options options;
             if (v) options.sheets_base_url = "http://127.0.0.1:1";
             return std::make_unique<loader::GoogleDocsJSONLoader>(options);
         }},
        {"PipelineLoader.loaders", [](int v) { return pipeline_with(v, false); }},
        {"PipelineLoader.cache_data_store", [](int v) { return pipeline_with(0, v == 1); }},
        {"TableChunker.chunk_size", [](int v) { return std::make_unique<chunker::TableChunker>(v ? 100 : 4000); }},
        {"TableChunker.chunk_overlap", [](int v) { return std::make_unique<chunker::TableChunker>(4000, v); }},
        {"TableChunker.table_format",
         [](int v) { return std::make_unique<chunker::TableChunker>(4000, 0, v ? "html" : "markdown"); }},
        {"StructuredElementChunker.text_splitter",
         [](int v) {
             return chunker_with(v, [](StructuredElementChunker::Options& o) {
                 o.text_splitter = std::make_shared<chunker::RecursiveCharacterTextSplitter>(
                     std::vector<std::string>{"\n"}, 1800, 360);
             });
         }},
        {"StructuredElementChunker.table_chunker",
         [](int v) {
             return chunker_with(v, [](StructuredElementChunker::Options& o) {
                 o.table_chunker = std::make_shared<chunker::TableChunker>(10);
             });
         }},
        {"StructuredElementChunker.is_parent_structure_info_included",
         [](int v) {
             return chunker_with(v, [](StructuredElementChunker::Options& o) { o.is_parent_structure_info_included = false; });
         }},
        {"StructuredElementChunker.enable_smart_bypass",
         [](int v) {
             return chunker_with(v, [](StructuredElementChunker::Options& o) { o.enable_smart_bypass = true; });
         }},
        {"StructuredElementChunker.small_document_threshold_chars",
         [](int v) {
             return chunker_with(v, [](StructuredElementChunker::Options& o) { o.small_document_threshold_chars = 1; });
         }},
        {"StructuredElementChunker.medium_document_threshold_chars",
         [](int v) {
             return chunker_with(v, [](StructuredElementChunker::Options& o) { o.medium_document_threshold_chars = 1; });
         }},
        {"VectorDBIndexer.data_store_map",
         [](int v) {
             auto map = std::make_shared<indexer::vector::DataStoreMap>(*indexer::vector::default_data_store_map());
             if (v) map->erase(map->begin());
             return std::make_unique<VectorDBIndexer>(map);
         }},
        {"VectorDBIndexer.em_invoker_map",
         [](int v) {
             auto map = std::make_shared<indexer::vector::EMInvokerMap>(*indexer::vector::default_em_invoker_map());
             if (v) map->erase(map->begin());
             return std::make_unique<VectorDBIndexer>(nullptr, map);
         }},
        {"VectorDBIndexer.cache_size",
         [](int v) { return std::make_unique<VectorDBIndexer>(nullptr, nullptr, v ? 3 : 5); }},
        {"VectorDBIndexer.retryable_exceptions",
         [](int v) {
             std::vector<indexer::vector::ErrorType> errors;
             if (v) errors.push_back(indexer::vector::error_type<std::runtime_error>("RuntimeError"));
             return std::make_unique<VectorDBIndexer>(nullptr, nullptr, 5, errors);
         }},
        {"PlaywrightDownloader.headless",
         [](int v) { return std::make_unique<downloader::html::PlaywrightDownloader>(v == 0); }},
        {"PlaywrightDownloader.timeout",
         [](int v) { return std::make_unique<downloader::html::PlaywrightDownloader>(true, v ? 1 : 5000); }},
        {"PlaywrightDownloader.wait_until",
         [](int v) { return std::make_unique<downloader::html::PlaywrightDownloader>(true, 5000, v ? "load" : "networkidle"); }},
        {"PlaywrightDownloader.user_agent",
         [](int v) {
             return std::make_unique<downloader::html::PlaywrightDownloader>(
                 true, 5000, "networkidle", v ? std::optional<std::string>("ua") : std::nullopt);
         }},
        {"PlaywrightDownloader.max_retries",
         [](int v) { return std::make_unique<downloader::html::PlaywrightDownloader>(true, 5000, "networkidle", std::nullopt, v); }},
        {"PlaywrightDownloader.backoff_factor",
         [](int v) {
             return std::make_unique<downloader::html::PlaywrightDownloader>(true, 5000, "networkidle", std::nullopt, 2, v ? 0.5 : 1.0);
         }},
    };
    for (const auto& row : rows) {
        std::string first = PipelineLoader::loader_identifier(*row.make(0));
        EXPECT_EQ(first, PipelineLoader::loader_identifier(*row.make(0))) << row.option << " is not deterministic";
        EXPECT_NE(first, PipelineLoader::loader_identifier(*row.make(1))) << row.option << " is missing from settings()";
    }
}

}  // namespace
}  // namespace zanth_tessel
