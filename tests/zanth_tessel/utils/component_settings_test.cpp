// Every constructor option of a component must reach its settings(), or a result cache hands
// one configuration's result to another. One row per option: two instances that differ only in
// that option must have different identifiers. A component that gains an option gains a row.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "common/temp_dir.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"
#include "platform/zanth_datastore/in_memory_cache.hpp"
#include "platform/zanth_inference/lm_invoker.hpp"
#include "zanth_tessel/chunker/recursive_character_text_splitter.hpp"
#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"
#include "zanth_tessel/chunker/table/table_chunker.hpp"
#include "zanth_tessel/downloader/html/firecrawl_downloader.hpp"
#include "zanth_tessel/downloader/html/playwright_downloader.hpp"
#include "zanth_tessel/downloader/html/requests_downloader.hpp"
#include "zanth_tessel/downloader/vetra_crawl_downloader.hpp"
#include "zanth_tessel/downloader/vetra_search_downloader.hpp"
#include "zanth_tessel/indexer/graph.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"
#include "zanth_tessel/loader/docx/docx2python_loader.hpp"
#include "zanth_tessel/loader/google/google_docs_json_loader.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_page_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_span_loader.hpp"
#include "zanth_tessel/loader/pptx/python_pptx_loader.hpp"
#include "zanth_tessel/loader/txt/txt_loader.hpp"
#include "zanth_tessel/parser/image.hpp"
#include "zanth_tessel/validator.hpp"

namespace zanth_tessel {
namespace {

using loader::PipelineLoader;
using Factory = std::function<std::unique_ptr<Component>(int variant)>;
using GoogleDocsOptions = loader::GoogleDocsJSONLoader::Options;

// A Google Docs loader whose size cap `cap` depends on the variant.
Factory google_docs_cap(std::size_t GoogleDocsOptions::*cap) {
    // Variants 0 and 1 get caps of 1000 and 1001. The pointer to member lets one helper serve
    // every size cap of the loader, and the caps not chosen keep their defaults. It is captured by
    // value because the returned function outlives this call.
    return [cap](int v) {
        GoogleDocsOptions options;
        options.*cap = 1000 + static_cast<std::size_t>(v);
        return std::make_unique<loader::GoogleDocsJSONLoader>(options);
    };
}

// Variant 0 keeps the default options and variant 1 has set applied to them. The setter is a plain
// function pointer, so the lambdas passed in cannot capture anything. Each setter has to move its
// option away from the default, or both variants come out equal and the row fails.
std::unique_ptr<Component> chunker_with(int variant, void (*set)(chunker::StructuredElementChunker::Options&)) {
    chunker::StructuredElementChunker::Options options;
    if (variant) set(options);
    return std::make_unique<chunker::StructuredElementChunker>(options);
}

// Serves two rows that each move one argument: one changes variant with no cache, the other holds
// variant at 0 and changes cached. Changing both in one row would hide which of them reached the
// identifier.
std::unique_ptr<Component> pipeline_with(int variant, bool cached) {
    auto pipeline = std::make_unique<PipelineLoader>(
        cached ? std::make_shared<zanth_datastore::InMemoryHybridCache>() : nullptr);
    // Both variants hold one loader of the same class that differs only in its own flag. The
    // pipeline's identifier therefore has to take in the settings of its loaders, not just their
    // number or class.
    pipeline->add_loader(std::make_shared<loader::PythonPPTXLoader>(variant == 1));
    return pipeline;
}

using LlamaOptions = indexer::graph::LlamaIndexGraphRAGIndexer::Options;
// Builds an indexer over a new store on each call, with a common set of options that variant 1
// then changes through set.
std::unique_ptr<Component> llama_index_with(int variant, void (*set)(LlamaOptions&)) {
    // Created on the first call and kept until the program ends, so each store built here opens
    // the same path and the path cannot become a difference between two instances.
    static const zt_test::TempDir dir;
    auto store = std::make_shared<zanth_datastore::LlamaIndexGraphRAGDataStore>(
        zanth_datastore::open_sqlite_graph_store(dir.file("graph.db")),
        std::make_shared<zanth_inference::LMInvoker>("openai", "m", "http://127.0.0.1:9/v1", "none"));
    LlamaOptions options;
    // Set in both variants, so it is no difference in itself. The allowed_entity_types row appends
    // to this list through the optional, which must already hold a value by then; for that row
    // variant 1 ends up with PERSON and ORG.
    options.allowed_entity_types = std::vector<std::string>{"PERSON"};
    if (variant) set(options);
    return std::make_unique<indexer::graph::LlamaIndexGraphRAGIndexer>(store, options);
}

// Walks a table of factories, each able to build two variants of one component, and compares the
// identifiers taken from them. Many options are positional constructor arguments, so a row spells
// out the arguments before its own and gives them the same values in both variants. A new row has
// to do the same, or it may pass because of a difference in some other option.
TEST(ComponentSettings, EveryConstructorOptionChangesTheIdentifier) {
    using chunker::StructuredElementChunker;
    using indexer::vector::VectorDBIndexer;
    struct Row {
        // Only a label for failure messages; nothing looks it up, so it must be kept in step with
        // the option by hand.
        const char* option;
        // Called twice with 0 and once with 1, so it must build a new, equally configured instance
        // each time and keep nothing between calls.
        Factory make;
    } rows[] = {
        {"PythonPPTXLoader.include_hidden_slides",
         [](int v) { return std::make_unique<loader::PythonPPTXLoader>(v == 1); }},
        {"DOCX2PythonLoader.duplicate_merged_cells",
         [](int v) { return std::make_unique<loader::DOCX2PythonLoader>(v == 0); }},
        {"TXTLoader.supported_prefix_mime_types",
         [](int v) {
             // Variant 0 passes an explicit empty list, so the comparison is between no prefixes
             // and one prefix.
             return std::make_unique<loader::TXTLoader>(v ? std::vector<std::string>{"text/"}
                                                          : std::vector<std::string>{});
         }},
        {"GoogleDocsJSONLoader.sheets_base_url",
         [](int v) {
             // Variant 0 keeps the default base URL and variant 1 overrides it. The loop asks only
             // for the loader's identifier and loads no document.
             loader::GoogleDocsJSONLoader::Options options;
             if (v) options.sheets_base_url = "http://127.0.0.1:1";
             return std::make_unique<loader::GoogleDocsJSONLoader>(options);
         }},
        {"PyMuPDFLoader.fallback_to_image", [](int v) { return std::make_unique<loader::PyMuPDFLoader>(v == 0); }},
        {"PyMuPDFLoader.page_dpi", [](int v) { return std::make_unique<loader::PyMuPDFLoader>(true, 150 + v); }},
        {"PyMuPDFSpanLoader.fallback_to_image",
         [](int v) { return std::make_unique<loader::PyMuPDFSpanLoader>(v == 0); }},
        {"PyMuPDFSpanLoader.page_dpi", [](int v) { return std::make_unique<loader::PyMuPDFSpanLoader>(true, 150 + v); }},
        {"PyMuPDFLoader.max_page_pixels",
         [](int v) { return std::make_unique<loader::PyMuPDFLoader>(true, 150, 1000 + v); }},
        {"PyMuPDFLoader.max_file_pixels",
         [](int v) { return std::make_unique<loader::PyMuPDFLoader>(true, 150, 1000, 1000 + v); }},
        {"PyMuPDFSpanLoader.max_page_pixels",
         [](int v) { return std::make_unique<loader::PyMuPDFSpanLoader>(true, 150, 1000 + v); }},
        {"PyMuPDFSpanLoader.max_file_pixels",
         [](int v) { return std::make_unique<loader::PyMuPDFSpanLoader>(true, 150, 1000, 1000 + v); }},
        {"GoogleDocsJSONLoader.max_table_positions", google_docs_cap(&GoogleDocsOptions::max_table_positions)},
        {"GoogleDocsJSONLoader.max_document_table_positions", google_docs_cap(&GoogleDocsOptions::max_document_table_positions)},
        {"GoogleDocsJSONLoader.max_table_text_bytes", google_docs_cap(&GoogleDocsOptions::max_table_text_bytes)},
        {"GoogleDocsJSONLoader.max_document_table_text_bytes", google_docs_cap(&GoogleDocsOptions::max_document_table_text_bytes)},
        {"PDFPageLoader.dpi", [](int v) { return std::make_unique<loader::PDFPageLoader>(150 + v); }},
        {"PipelineLoader.loaders", [](int v) { return pipeline_with(v, false); }},
        {"PipelineLoader.cache_data_store", [](int v) { return pipeline_with(0, v == 1); }},
        {"TableChunker.chunk_size", [](int v) { return std::make_unique<chunker::TableChunker>(v ? 100 : 4000); }},
        {"TableChunker.chunk_overlap", [](int v) { return std::make_unique<chunker::TableChunker>(4000, v); }},
        {"TableChunker.table_format",
         [](int v) { return std::make_unique<chunker::TableChunker>(4000, 0, v ? "html" : "markdown"); }},
        {"StructuredElementChunker.text_splitter",
         [](int v) {
             // Swaps the splitter object as a whole, so the chunker's identifier has to take in
             // the nested splitter and not only the chunker's own plain values.
             return chunker_with(v, [](StructuredElementChunker::Options& o) {
                 o.text_splitter = std::make_shared<chunker::RecursiveCharacterTextSplitter>(
                     std::vector<std::string>{"\n"}, 1800, 360);
             });
         }},
        {"StructuredElementChunker.table_chunker",
         [](int v) {
             return chunker_with(v, [](StructuredElementChunker::Options& o) {
                 // The nested table chunker counts in the same way: the chunk size of 10 sits
                 // inside it, not in a field of the outer options.
                 o.table_chunker = std::make_shared<chunker::TableChunker>(10);
             });
         }},
        {"StructuredElementChunker.is_parent_structure_info_included",
         [](int v) {
             // This setter turns its flag off while the next row turns one on, because each has to
             // leave the default. If a default is ever changed to the value set here, the row
             // fails until the setter is turned round.
             return chunker_with(v, [](StructuredElementChunker::Options& o) { o.is_parent_structure_info_included = false; });
         }},
        {"StructuredElementChunker.enable_smart_bypass",
         [](int v) {
             return chunker_with(v, [](StructuredElementChunker::Options& o) { o.enable_smart_bypass = true; });
         }},
        {"StructuredElementChunker.small_document_threshold_chars",
         [](int v) {
             // The bypass flag is left at its default here, so the threshold has to show in the
             // identifier on its own, without another option being set along with it.
             return chunker_with(v, [](StructuredElementChunker::Options& o) { o.small_document_threshold_chars = 1; });
         }},
        {"StructuredElementChunker.medium_document_threshold_chars",
         [](int v) {
             return chunker_with(v, [](StructuredElementChunker::Options& o) { o.medium_document_threshold_chars = 1; });
         }},
        {"VectorDBIndexer.data_store_map",
         [](int v) {
             // Works on a copy, so the erase touches this row's map and not the one the default
             // function returned. Dropping the first entry makes the two variants differ by one
             // entry. The default map must not be empty, since erasing begin() of an empty map is
             // undefined.
             auto map = std::make_shared<indexer::vector::DataStoreMap>(*indexer::vector::default_data_store_map());
             if (v) map->erase(map->begin());
             return std::make_unique<VectorDBIndexer>(map);
         }},
        {"VectorDBIndexer.em_invoker_map",
         [](int v) {
             // Copied before the erase for the same reason as the data store map. That map's
             // position is null in both variants, which leaves the invoker map as the only
             // difference.
             auto map = std::make_shared<indexer::vector::EMInvokerMap>(*indexer::vector::default_em_invoker_map());
             if (v) map->erase(map->begin());
             return std::make_unique<VectorDBIndexer>(nullptr, map);
         }},
        {"LlamaIndexGraphRAGIndexer.allowed_entity_types",
         [](int v) { return llama_index_with(v, [](LlamaOptions& o) { o.allowed_entity_types->push_back("ORG"); }); }},
        {"LlamaIndexGraphRAGIndexer.allowed_relation_types",
         [](int v) { return llama_index_with(v, [](LlamaOptions& o) { o.allowed_relation_types = std::vector<std::string>{"R"}; }); }},
        {"LlamaIndexGraphRAGIndexer.kg_validation_schema", [](int v) {
             // One entity type with an empty list is enough: the schema only has to differ from
             // the default, as nothing is indexed here.
             return llama_index_with(v, [](LlamaOptions& o) { o.kg_validation_schema = Value{{"PERSON", Value::array()}}; });
         }},
        {"LlamaIndexGraphRAGIndexer.strict_mode",
         [](int v) { return llama_index_with(v, [](LlamaOptions& o) { o.strict_mode = true; }); }},
        {"LlamaIndexGraphRAGIndexer.kg_extractors", [](int v) {
             // emplace() without arguments gives the optional a default-constructed value, so the
             // identifier has to tell that state from the default one.
             return llama_index_with(v, [](LlamaOptions& o) { o.kg_extractors.emplace(); });
         }},
        {"LlamaIndexGraphRAGIndexer.max_triplets_per_chunk",
         [](int v) { return llama_index_with(v, [](LlamaOptions& o) { o.max_triplets_per_chunk = 3; }); }},
        {"LlamaIndexGraphRAGIndexer.num_workers",
         [](int v) { return llama_index_with(v, [](LlamaOptions& o) { o.num_workers = 2; }); }},
        {"VectorDBIndexer.cache_size",
         [](int v) { return std::make_unique<VectorDBIndexer>(nullptr, nullptr, v ? 3 : 5); }},
        {"VectorDBIndexer.retryable_exceptions",
         [](int v) {
             // Compares an empty list with one that holds a single error type. The cache size
             // before it is pinned at 5, the same value the cache_size row uses for its variant 0.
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
             // Compares no user agent with a set one. The string is wrapped in an optional by hand
             // because both branches of the conditional need a common type, which a string literal
             // and std::nullopt do not have.
             return std::make_unique<downloader::html::PlaywrightDownloader>(
                 true, 5000, "networkidle", v ? std::optional<std::string>("ua") : std::nullopt);
         }},
        {"PlaywrightDownloader.max_retries",
         [](int v) { return std::make_unique<downloader::html::PlaywrightDownloader>(true, 5000, "networkidle", std::nullopt, v); }},
        {"PlaywrightDownloader.backoff_factor",
         [](int v) {
             // The backoff factor comes after five other arguments, all written out with equal
             // values; the retry count, which the row above varies, is held at 2.
             return std::make_unique<downloader::html::PlaywrightDownloader>(true, 5000, "networkidle", std::nullopt, 2, v ? 0.5 : 1.0);
         }},
        {"ImageMIMENormalizationParser.target_mime_type",
         [](int v) { return std::make_unique<parser::ImageMIMENormalizationParser>(v ? "image/jpeg" : "image/png"); }},
        {"ImageMIMENormalizationParser.supported_mime_types",
         [](int v) {
             // Compares an unset list of types with a list of one. The target type stays image/png
             // in both variants, so it cannot account for a difference.
             return std::make_unique<parser::ImageMIMENormalizationParser>(
                 "image/png", v ? std::optional<std::set<std::string>>({"image/gif"}) : std::nullopt);
         }},
        {"ImagePlainSmallFilterParser.min_width",
         [](int v) { return std::make_unique<parser::ImagePlainSmallFilterParser>(4 + v); }},
        {"ImagePlainSmallFilterParser.min_height",
         [](int v) { return std::make_unique<parser::ImagePlainSmallFilterParser>(4, 4 + v); }},
        {"ImagePlainSmallFilterParser.contrast_threshold",
         [](int v) { return std::make_unique<parser::ImagePlainSmallFilterParser>(4, 4, v ? 0.1 : 0.05); }},
        {"FileSizeValidator.max_file_size", [](int v) { return std::make_unique<validator::FileSizeValidator>(10 + v); }},
        {"FileSizeValidator.stop_on_failure",
         [](int v) { return std::make_unique<validator::FileSizeValidator>(10, v == 1); }},
        {"FileSizeValidator.applicable_extensions",
         [](int v) {
             // The size limit of 10 and the stop flag are the same in both variants; only the
             // extension list changes, from unset to pdf alone.
             return std::make_unique<validator::FileSizeValidator>(
                 10, true, v ? std::optional<std::vector<std::string>>({"pdf"}) : std::nullopt);
         }},
        {"CharacterCountValidator.max_character_length",
         [](int v) { return std::make_unique<validator::CharacterCountValidator>(10 + v); }},
        {"PageCountValidator.max_pages", [](int v) { return std::make_unique<validator::PageCountValidator>(10 + v); }},
        {"MediaDurationValidator.max_duration_seconds",
         [](int v) { return std::make_unique<validator::MediaDurationValidator>(1.0 + v); }},
        {"RequestsDownloader.max_retries", [](int v) { return std::make_unique<downloader::html::RequestsDownloader>(v ? 1 : 3); }},
        {"RequestsDownloader.timeout",
         [](int v) { return std::make_unique<downloader::html::RequestsDownloader>(3, v ? std::optional<double>(2.0) : std::nullopt); }},
        {"RequestsDownloader.proxies",
         [](int v) {
             // Starts out unset, which is variant 0; variant 1 fills in a single proxy. The
             // timeout before it is unset in both.
             std::optional<downloader::html::Proxies> proxies;
             if (v) proxies = downloader::html::Proxies{{"http", "http://proxy:3128"}};
             return std::make_unique<downloader::html::RequestsDownloader>(3, std::nullopt, proxies);
         }},
        {"RequestsDownloader.max_body_bytes",
         [](int v) { return std::make_unique<downloader::html::RequestsDownloader>(3, std::nullopt, std::nullopt, v ? 10 : 20); }},
        {"VetraCrawlDownloader.endpoint_url",
         [](int v) { return std::make_unique<downloader::VetraCrawlDownloader>(v ? "http://a/api/v1/data" : "http://b/api/v1/data"); }},
        {"VetraCrawlDownloader.retry_config",
         [](int v) { return std::make_unique<downloader::VetraCrawlDownloader>("http://a/", Value{{"max_retries", v}}); }},
        {"VetraCrawlDownloader.max_body_bytes",
         [](int v) { return std::make_unique<downloader::VetraCrawlDownloader>("http://a/", downloader::RetryConfigArg{}, v ? 10 : 20); }},
        {"VetraSearchDownloader.base_url",
         [](int v) { return std::make_unique<downloader::VetraSearchDownloader>(v ? "http://a" : "http://b", "t"); }},
        {"VetraSearchDownloader.retry_config",
         [](int v) { return std::make_unique<downloader::VetraSearchDownloader>("http://a", "t", Value{{"timeout", v ? 1.0 : 2.0}}); }},
        {"VetraSearchDownloader.max_body_bytes",
         [](int v) { return std::make_unique<downloader::VetraSearchDownloader>("http://a", "t", downloader::RetryConfigArg{}, v ? 10 : 20); }},
        {"HTMLFirecrawlDownloader.api_url",
         [](int v) { return std::make_unique<downloader::html::HTMLFirecrawlDownloader>("k", v ? "http://a" : ""); }},
    };
    // Each row costs three instances: two of variant 0 whose identifiers must match, then one of
    // variant 1 whose identifier must not.
    for (const auto& row : rows) {
        // The component is a temporary that lives until the end of this statement, long enough for
        // its identifier to be computed. The string is kept as a value, so it can be compared
        // after the component is gone.
        std::string first = PipelineLoader::loader_identifier(*row.make(0));
        // Guards the check below. If an identifier held something that changes with each instance,
        // such as a counter, two variants would differ whatever their options, and an option left
        // out of settings() would go unseen.
        EXPECT_EQ(first, PipelineLoader::loader_identifier(*row.make(0))) << row.option << " is not deterministic";
        // For PyMuPDFLoader.page_dpi the variants are built with 150 and 151; if settings() left
        // the value out, both identifiers would be equal and the message would name that row. An
        // EXPECT does not end the test, so one run reports each option that is missing.
        EXPECT_NE(first, PipelineLoader::loader_identifier(*row.make(1))) << row.option << " is missing from settings()";
    }
}

}  // namespace
}  // namespace zanth_tessel
