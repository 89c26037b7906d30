#pragma once
// The service loaders of examples/ingest: each takes its endpoint and credentials from
// environment variables (never from the command line, where every user of the machine can read
// them in the process list). Where the service's own client libraries name a variable, the same
// name is used. A missing variable is a ValueError naming it. The library cannot make these
// loaders without their settings, so ingest adds them to its loader registry itself.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/environment.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/registry/loader_registry.hpp"
#include "zanth_tessel/loader/pdf/adobe_pdf_extract_loader.hpp"
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_raw_loader.hpp"
#include "zanth_tessel/loader/pdf/ostra_vision_ocr_loader.hpp"

namespace ingest {

struct EnvironmentVariable {
    const char* name;
    const char* role;       // what it holds, for --help
    bool required = true;  // optional ones have a default
};

namespace service_env {
inline const std::vector<EnvironmentVariable> kAzure = {
    {"DOCUMENTINTELLIGENCE_ENDPOINT", "the resource's endpoint (https://NAME.cognitiveservices.azure.com)"},
    {"DOCUMENTINTELLIGENCE_API_KEY", "its key"},
};
inline const std::vector<EnvironmentVariable> kAdobe = {
    {"PDF_SERVICES_CLIENT_ID", "the client id"},
    {"PDF_SERVICES_CLIENT_SECRET", "the client secret"},
    {"PDF_SERVICES_BASE_URL", "the service's address (default https://pdf-services.adobe.io)", false},
};
inline const std::vector<EnvironmentVariable> kOstra = {
    {"OSTRA_VISION_USERNAME", "the user name"},
    {"OSTRA_VISION_PASSWORD", "the password (default empty)", false},
    {"OSTRA_VISION_API_KEY", "the API key"},
    {"OSTRA_VISION_BASE_URL", "the service's address (default https://api.ostravision.ai)", false},
};
}  // namespace service_env

// The value of `name`; a ValueError naming it (and who needs it) when unset or empty.
inline std::string required_env(const char* name, const char* loader) {
    std::string value = zanth_tessel::environment_variable(name).value_or("");
    if (value.empty())
        throw zanth_tessel::ValueError(std::string(loader) + " needs the environment variable " + name +
                                       " (ingest --help lists what each service loader reads)");
    return value;
}

inline std::string optional_env(const char* name, const std::string& fallback) {
    std::string value = zanth_tessel::environment_variable(name).value_or("");
    return value.empty() ? fallback : value;
}

inline std::shared_ptr<zanth_tessel::loader::BaseLoader> make_azure_raw_loader() {
    const char* name = "AzureAIDocumentIntelligenceRawLoader";
    std::string endpoint = required_env("DOCUMENTINTELLIGENCE_ENDPOINT", name);
    return std::make_shared<zanth_tessel::loader::AzureAIDocumentIntelligenceRawLoader>(
        endpoint, required_env("DOCUMENTINTELLIGENCE_API_KEY", name));
}

inline std::shared_ptr<zanth_tessel::loader::BaseLoader> make_azure_loader() {
    const char* name = "AzureAIDocumentIntelligenceLoader";
    std::string endpoint = required_env("DOCUMENTINTELLIGENCE_ENDPOINT", name);
    return std::make_shared<zanth_tessel::loader::AzureAIDocumentIntelligenceLoader>(
        endpoint, required_env("DOCUMENTINTELLIGENCE_API_KEY", name));
}

inline std::shared_ptr<zanth_tessel::loader::BaseLoader> make_adobe_loader() {
    const char* name = "AdobePDFExtractLoader";
    std::string id = required_env("PDF_SERVICES_CLIENT_ID", name);
    std::string secret = required_env("PDF_SERVICES_CLIENT_SECRET", name);
    zanth_tessel::adobe_pdf_services::ClientConfig config;
    config.base_url = optional_env("PDF_SERVICES_BASE_URL", config.base_url);
    return std::make_shared<zanth_tessel::loader::AdobePDFExtractLoader>(id, secret, config);
}

inline std::shared_ptr<zanth_tessel::loader::BaseLoader> make_ostra_loader() {
    const char* name = "OstraVisionOCRLoader";
    std::string user = required_env("OSTRA_VISION_USERNAME", name);
    std::string key = required_env("OSTRA_VISION_API_KEY", name);
    namespace defaults = zanth_tessel::loader::ostra_vision_ocr_loader;
    return std::make_shared<zanth_tessel::loader::OstraVisionOCRLoader>(
        user, optional_env("OSTRA_VISION_PASSWORD", ""), key,
        optional_env("OSTRA_VISION_BASE_URL", std::string(defaults::DEFAULT_BASE_URL)));
}

// The service loaders: the name --loader takes, how to make one, what it reads from the
// environment, and whether it returns the service's answer rather than elements (only --stage
// load prints that).
struct ServiceLoader {
    const char* name;
    zanth_tessel::registry::LoaderRegistry::Factory make;
    const std::vector<EnvironmentVariable>& environment;
    bool raw = false;
};

inline const std::vector<ServiceLoader>& service_loader_table() {
    static const std::vector<ServiceLoader> table = {
        {"AzureAIDocumentIntelligenceRawLoader", make_azure_raw_loader, service_env::kAzure, true},
        {"AzureAIDocumentIntelligenceLoader", make_azure_loader, service_env::kAzure},
        {"AdobePDFExtractLoader", make_adobe_loader, service_env::kAdobe, true},
        {"OstraVisionOCRLoader", make_ostra_loader, service_env::kOstra, true},
    };
    return table;
}

inline const ServiceLoader* find_service_loader(const std::string& name) {
    for (const auto& entry : service_loader_table())
        if (entry.name == name) return &entry;
    return nullptr;
}

// The library's loaders and, after them, the service loaders; made once.
inline const zanth_tessel::registry::LoaderRegistry& loader_registry() {
    static const zanth_tessel::registry::LoaderRegistry registry = [] {
        zanth_tessel::registry::LoaderRegistry made;
        for (const auto& entry : service_loader_table()) made.add(entry.name, entry.make);
        return made;
    }();
    return registry;
}

}  // namespace ingest
