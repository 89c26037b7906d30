#pragma once
// AzureAIDocumentIntelligenceRawLoader: one PDF sent to the Document Intelligence service for
// layout analysis; the analyze result comes back unchanged, as a dictionary.
#include <string>

#include "platform/azure_docintel/document_intelligence_client.hpp"
#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {

class AzureAIDocumentIntelligenceRawLoader : public BaseLoader {
public:
    AzureAIDocumentIntelligenceRawLoader(std::string endpoint, std::string key,
                                         azure_docintel::ClientOptions options = {});

    // Options: `model_id` (default "prebuilt-layout"), `features` (list of strings, default
    // none). `loaded_elements` is ignored.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    // The endpoint only: the key is a secret and no part of a cache key.
    Value settings() const override;

    const std::string& endpoint() const { return endpoint_; }

private:
    std::string endpoint_;
    std::string key_;
    azure_docintel::ClientOptions options_;
};

}  // namespace zanth_tessel::loader
