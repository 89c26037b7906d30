#pragma once
// AdobePDFExtractLoader: one PDF through the PDF Services extract job (text, tables, table and
// figure renditions, tables as CSV, styling and character data); the result archive comes back
// as {member name: parsed JSON | CSV rows | Base64 of a PNG}, in the archive's order.
#include <string>

#include "platform/adobe_pdf_services/pdf_services.hpp"
#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {

class AdobePDFExtractLoader : public BaseLoader {
public:
    AdobePDFExtractLoader(std::string client_id, std::string client_secret,
                          adobe_pdf_services::ClientConfig config = {});

    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    // The service address only: the client secret is no part of a cache key.
    Value settings() const override;

    const adobe_pdf_services::ServicePrincipalCredentials& credentials() const { return credentials_; }

protected:
    virtual adobe_pdf_services::StreamAsset _extract_pdf_with_adobe_pdf_extract(const std::string& source);
    // `label` names the archive in errors.
    virtual Value _result_stream_to_dict(const std::string& result_stream, const std::string& label);

private:
    adobe_pdf_services::ServicePrincipalCredentials credentials_;
    adobe_pdf_services::ClientConfig config_;
};

}  // namespace zanth_tessel::loader
