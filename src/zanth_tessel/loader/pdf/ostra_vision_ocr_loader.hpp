#pragma once
// OstraVisionOCRLoader: one PDF sent to the OCR service's general-document endpoint in one
// multipart request (Basic credentials and the API key header); the service's JSON answer comes
// back unchanged once its status says "SUCCESS".
#include <string>
#include <string_view>

#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {

namespace ostra_vision_ocr_loader {
inline constexpr std::string_view DEFAULT_BASE_URL = "https://api.ostravision.ai";
inline constexpr std::string_view GENERAL_DOCUMENT_PATH = "/ocr/v1/general-document";
inline constexpr double DEFAULT_TIMEOUT_SECONDS = 900;
}  // namespace ostra_vision_ocr_loader

class OstraVisionOCRLoader : public BaseLoader {
public:
    OstraVisionOCRLoader(std::string username, std::string password, std::string api_key,
                         std::string base_url = std::string(ostra_vision_ocr_loader::DEFAULT_BASE_URL));

    // Option: `timeout` (seconds for connecting and for each wait for data, default 900).
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    // The service address only: credentials are no part of a cache key.
    Value settings() const override;

protected:
    virtual Value _ostra_vision_ocr_request(const std::string& source, const Kwargs& kwargs);

private:
    std::string username_;
    std::string password_;
    std::string api_key_;
    std::string base_url_;
};

}  // namespace zanth_tessel::loader
