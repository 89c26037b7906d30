/*
 * Builds a client for each load, checks the options, reads the whole file into one request and
 * returns the finished analysis. No state is kept between loads beyond the endpoint, key and
 * options given at construction.
 */
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_raw_loader.hpp"

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::loader {

AzureAIDocumentIntelligenceRawLoader::AzureAIDocumentIntelligenceRawLoader(std::string endpoint, std::string key,
                                                                           azure_docintel::ClientOptions options)
    : endpoint_(std::move(endpoint)), key_(std::move(key)), options_(std::move(options)) {}

Value AzureAIDocumentIntelligenceRawLoader::settings() const { return {{"endpoint", endpoint_}}; }

Value AzureAIDocumentIntelligenceRawLoader::load(const std::string& source, const Value&, const Kwargs& kwargs) {
    validate_file_extension(source, std::string_view("PDF"), "Azure AI Document Intelligence Raw Loader");
    auto client = azure_docintel::DocumentIntelligenceClient::create(
        endpoint_, azure_docintel::AzureKeyCredential(key_), options_);
    // An option that is present but null is not replaced by its default: a null `model_id` throws
    // TypeError, as does a null `features`.
    Value model_id = kwargs.contains("model_id") ? kwargs.get("model_id") : Value("prebuilt-layout");
    if (!model_id.is_string()) throw TypeError("model_id must be a string");
    std::vector<std::string> features;
    if (kwargs.contains("features")) {
        Value given = kwargs.get("features");
        if (!given.is_array()) throw TypeError("features must be a list of strings");
        for (const Value& f : given) {
            if (!f.is_string()) throw TypeError("features must be a list of strings");
            features.push_back(f.get<std::string>());
        }
    }
    // Read only after the options have been checked, so a bad option fails before the file is
    // loaded or the analysis begun.
    azure_docintel::AnalyzeDocumentRequest request{fs::read_file(source)};
    auto poller = client->begin_analyze_document(model_id.get<std::string>(), request, features);
    return poller.result().as_dict();
}

}  // namespace zanth_tessel::loader
