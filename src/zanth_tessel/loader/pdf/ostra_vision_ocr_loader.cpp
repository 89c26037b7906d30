/*
 * Checks the file type and the timeout, posts the PDF as a multipart form and reads the reply. The
 * reply is tested in a fixed order: first the HTTP status, then whether the body parses as JSON,
 * then whether its `status` field equals "SUCCESS". The parsed answer is returned only after the
 * last of these.
 */
#include "zanth_tessel/loader/pdf/ostra_vision_ocr_loader.hpp"

#include "net/http_client.hpp"
#include "net/multipart.hpp"
#include "net/url.hpp"
#include "support/digest.hpp"
#include "support/error_fields.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/repr.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::loader {

OstraVisionOCRLoader::OstraVisionOCRLoader(std::string username, std::string password, std::string api_key,
                                           std::string base_url)
    : username_(std::move(username)), password_(std::move(password)), api_key_(std::move(api_key)),
      base_url_(std::move(base_url)) {}

Value OstraVisionOCRLoader::settings() const { return {{"base_url", base_url_}}; }

Value OstraVisionOCRLoader::load(const std::string& source, const Value&, const Kwargs& kwargs) {
    validate_file_extension(source, std::string_view("PDF"), "Ostra Vision OCR Loader");
    return _ostra_vision_ocr_request(source, kwargs);
}

Value OstraVisionOCRLoader::_ostra_vision_ocr_request(const std::string& source, const Kwargs& kwargs) {
    Value timeout = kwargs.get("timeout", ostra_vision_ocr_loader::DEFAULT_TIMEOUT_SECONDS);
    // Written as !(x > 0) so that NaN is refused along with zero and negative values.
    if (!timeout.is_number() || !(timeout.get<double>() > 0)) throw ValueError("timeout must be a positive number");
    const double seconds = timeout.get<double>();

    net::MultipartBody form;
    // Sends the last path component alone: "/data/a.pdf" becomes "a.pdf", and a path without a
    // slash is used whole.
    std::string name = source.substr(source.find_last_of('/') == std::string::npos ? 0 : source.find_last_of('/') + 1);
    form.add_file("image", name, "application/pdf", fs::read_file(source));
    form.add_field("table", "true");

    net::HttpClientOptions options;
    options.timeout = 0;  // the limit is per wait for data
    options.connect_timeout = seconds;
    options.follow_redirects = false;  // credentials never follow a redirect
    net::HttpClient client(options);
    net::HttpRequest request;
    request.method = "POST";
    request.url = net::join_url(base_url_, ostra_vision_ocr_loader::GENERAL_DOCUMENT_PATH);
    request.headers = {{"Authorization", "Basic " + digest::base64_encode(username_ + ":" + password_)},
                       {"x-api-key", api_key_},
                       {"Content-Type", form.content_type()}};
    // The body must come from the same form as the Content-Type above, which names the boundary
    // between its parts.
    request.body = form.body();
    request.idle_timeout = seconds;
    net::HttpResponse response = client.request(request);
    // Redirects are not followed, so a 3xx reply passes this test and has to get through the JSON
    // and status checks below.
    if (response.status >= 400) net::HttpClient::check(response);
    Value answer;
    try {
        answer = json::loads(response.body);
    } catch (const JSONDecodeError& e) {
        throw_in_context(e, source + ": the OCR service's answer is not JSON: ");
    }
    if (!answer.is_object() || !answer.contains("status")) throw KeyError("'status'");
    // Failure is reported from `reason`, which must be present; a value that is not a string is
    // turned into text for the message.
    if (answer["status"] != "SUCCESS") {
        if (!answer.contains("reason")) throw KeyError("'reason'");
        const Value& reason = answer["reason"];
        throw ValueError("Ostra Vision OCR API request failed for file " + source + " with reason: " +
                         (reason.is_string() ? reason.get<std::string>() : py::str(reason)));
    }
    return answer;
}

}  // namespace zanth_tessel::loader
