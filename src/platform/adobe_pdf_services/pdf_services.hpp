#pragma once
// A client of the PDF Services REST service for one job kind, text and table extraction, named
// after the vendor SDK's calls so callers read the same (credentials, upload, submit,
// get_job_result, get_content, get_input_stream).
//
// Wire: POST {base}/token (form: client_id, client_secret) gives a bearer token; POST
// {base}/assets names a presigned upload URI, which receives the PDF by PUT; POST
// {base}/operation/extractpdf starts the job, whose "location" is polled until "done" (or
// "failed"); the result's presigned download URI gives the zip. The token and client id go only
// to the service's own origin, never to the presigned URIs; the secret only into the token
// request's body. Every wait is bounded.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/errors.hpp"
#include "support/value.hpp"

namespace zanth_tessel::net {
class HttpClient;
}

namespace zanth_tessel::adobe_pdf_services {

inline constexpr std::string_view DEFAULT_BASE_URL = "https://pdf-services.adobe.io";

// The service refused a call or reported a failed job.
ZT_DEFINE_ERROR(ServiceApiError, RuntimeError)

struct ServicePrincipalCredentials {
    ServicePrincipalCredentials(std::string client_id, std::string client_secret)
        : client_id(std::move(client_id)), client_secret(std::move(client_secret)) {}
    std::string client_id;
    std::string client_secret;
};

struct ClientConfig {
    std::string base_url = std::string(DEFAULT_BASE_URL);
    double deadline_seconds = 1800;  // the whole wait for one job
    double min_poll_seconds = 1;
    double max_poll_seconds = 5;
    double connect_timeout = 10;
    double read_timeout = 120;  // each wait for data
    std::function<void(double seconds)> sleep;
};

inline constexpr std::string_view PDF = "application/pdf";

struct Asset {
    std::string asset_id;
    std::string download_uri;  // empty for an uploaded asset
};

struct ExtractPDFParams {
    std::vector<std::string> elements_to_extract = {"text", "tables"};
    std::vector<std::string> elements_to_extract_renditions = {"tables", "figures"};
    std::string table_structure_type = "csv";
    bool styling_info = true;
    bool add_char_info = true;
};

struct ExtractPDFJob {
    Asset input_asset;
    ExtractPDFParams extract_pdf_params;
};

class ExtractPDFResult {
public:
    explicit ExtractPDFResult(Asset resource) : resource_(std::move(resource)) {}
    const Asset& get_resource() const { return resource_; }

private:
    Asset resource_;
};

class JobResponse {
public:
    explicit JobResponse(ExtractPDFResult result) : result_(std::move(result)) {}
    const ExtractPDFResult& get_result() const { return result_; }

private:
    ExtractPDFResult result_;
};

class StreamAsset {
public:
    explicit StreamAsset(std::string bytes) : bytes_(std::move(bytes)) {}
    const std::string& get_input_stream() const { return bytes_; }

private:
    std::string bytes_;
};

class PDFServices {
public:
    explicit PDFServices(ServicePrincipalCredentials credentials, ClientConfig config = {});
    ~PDFServices();
    PDFServices(const PDFServices&) = delete;
    PDFServices& operator=(const PDFServices&) = delete;

    Asset upload(const std::string& input_stream, std::string_view mime_type);
    // The job's location.
    std::string submit(const ExtractPDFJob& job);
    JobResponse get_job_result(const std::string& location);
    StreamAsset get_content(const Asset& asset);

private:
    const std::string& token();
    Value call_json(const std::string& method, const std::string& url, const std::string& body, std::string* location);

    ServicePrincipalCredentials credentials_;
    ClientConfig config_;
    std::unique_ptr<net::HttpClient> http_;
    std::string token_;
};

}  // namespace zanth_tessel::adobe_pdf_services
