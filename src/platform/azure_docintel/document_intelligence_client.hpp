#pragma once
// A client of the Document Intelligence REST service (layout analysis of a document), named after
// the vendor SDK's calls so callers read the same: a credential, begin_analyze_document with an
// inline request, result() on the poller, as_dict() on the result.
//
// Wire: POST {endpoint}/documentintelligence/documentModels/{model}:analyze?api-version=...
// [&features=a,b] with the key in "Ocp-Apim-Subscription-Key" and {"base64Source": ...}; the
// 202 answer's Operation-Location is polled until "succeeded", "failed" or "canceled".
// The key goes only to the endpoint's own origin; every wait is bounded.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.hpp"
#include "support/value.hpp"

namespace zanth_tessel::net {
class HttpClient;
}

namespace zanth_tessel::azure_docintel {

inline constexpr std::string_view API_VERSION = "2024-11-30";

// The service reported a failed or cancelled analysis, or answered with an error status.
ZT_DEFINE_ERROR(HttpResponseError, RuntimeError)

struct AzureKeyCredential {
    explicit AzureKeyCredential(std::string key) : key(std::move(key)) {}
    std::string key;
};

struct AnalyzeDocumentRequest {
    std::string bytes_source;  // the document itself, sent inline
};

class AnalyzeResult {
public:
    explicit AnalyzeResult(Value result) : result_(std::move(result)) {}
    // The result under the service's own camelCase keys.
    const Value& as_dict() const { return result_; }

private:
    Value result_;
};

struct ClientOptions {
    // The whole wait for one analysis (TimeoutError past it).
    double deadline_seconds = 1800;
    // Bounds on the pause between two polls; a Retry-After inside them is honoured.
    double min_poll_seconds = 1;
    double max_poll_seconds = 5;
    double connect_timeout = 10;
    double read_timeout = 120;  // each wait for data
    // Replaces the pause between polls (tests).
    std::function<void(double seconds)> sleep;
};

class DocumentIntelligenceClient;

class AnalyzeDocumentPoller {
public:
    // Polls until the analysis ends; HttpResponseError when it failed, TimeoutError past the
    // deadline.
    AnalyzeResult result();

private:
    friend class DocumentIntelligenceClient;
    AnalyzeDocumentPoller(std::shared_ptr<DocumentIntelligenceClient> client, std::string operation_url,
                          double first_wait);
    std::shared_ptr<DocumentIntelligenceClient> client_;
    std::string operation_url_;
    double first_wait_;
};

class DocumentIntelligenceClient : public std::enable_shared_from_this<DocumentIntelligenceClient> {
public:
    static std::shared_ptr<DocumentIntelligenceClient> create(std::string endpoint, AzureKeyCredential credential,
                                                              ClientOptions options = {});
    ~DocumentIntelligenceClient();

    AnalyzeDocumentPoller begin_analyze_document(const std::string& model_id, const AnalyzeDocumentRequest& request,
                                                 const std::vector<std::string>& features = {});

private:
    friend class AnalyzeDocumentPoller;
    DocumentIntelligenceClient(std::string endpoint, AzureKeyCredential credential, ClientOptions options);
    Value get_operation(const std::string& url, double* retry_after);

    std::string endpoint_;
    AzureKeyCredential credential_;
    ClientOptions options_;
    std::unique_ptr<net::HttpClient> http_;
};

}  // namespace zanth_tessel::azure_docintel
