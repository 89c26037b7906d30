/*
 * Resolves a picture's media content to bytes and a declared MIME type. The returned call runs
 * fetch(), which picks one of three routes by the content's form: data URL, download or plain
 * Base64. The size limit applies on each route, and both Base64 routes share decode().
 */
#include "platform/zanth_multimodal/get_image_binary.hpp"

#include <string_view>

#include "net/http_client.hpp"
#include "net/url.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::zanth_multimodal {
namespace {

// The bare, lower-cased type of a Content-Type or data-URL header ("image/png; x=y" -> "image/png").
std::string bare_type(std::string_view declared) {
    return text::lower(text::strip(declared.substr(0, declared.find(';'))));
}

std::string decode(std::string_view base64, const ImageBinaryOptions& options) {
    // Estimates the decoded size from the text length, four characters to three bytes, to refuse
    // large input before decoding it. Dividing first keeps the product from overflowing.
    if (base64.size() / 4 * 3 > options.max_bytes)
        throw ValueError("image content is larger than " + std::to_string(options.max_bytes) + " bytes");
    try {
        return digest::base64_decode_skipping(base64);
    } catch (const ValueError& e) {
        throw ValueError(std::string("image content is not valid Base64: ") + e.what());
    }
}

ImageBinary from_data_url(std::string_view url, const ImageBinaryOptions& options) {
    std::size_t comma = url.find(',');
    std::string_view header = url.substr(0, comma);
    // 12 is the length of "data:" plus ";base64", so the two cannot overlap and `size() - 7`
    // cannot wrap below zero.
    if (comma == std::string_view::npos || header.size() < 12 ||
        !text::ascii_istartswith(header.substr(header.size() - 7), ";base64"))
        throw ValueError("image data URL is not Base64-encoded");
    // For "data:image/png;base64,..." substr(5) drops "data:" and bare_type() cuts at the
    // semicolon, leaving "image/png".
    return {decode(url.substr(comma + 1), options), bare_type(header.substr(5))};
}

ImageBinary download(const std::string& url, const ImageBinaryOptions& options) {
    net::HttpClientOptions client_options;
    client_options.timeout = options.timeout_seconds;
    client_options.max_body_bytes = options.max_bytes;
    net::HttpClient client(client_options);
    auto response = client.get(url);
    // Must come before the body is taken, so that an error page is not returned as a picture.
    net::HttpClient::check(response);
    return {std::move(response.body), bare_type(response.header("content-type"))};
}

// The order matters: plain Base64 is the last resort, once the URL forms are ruled out.
ImageBinary fetch(const std::string& content, const ImageBinaryOptions& options) {
    if (content.empty()) throw ValueError("image content is empty");
    if (text::ascii_istartswith(content, "data:")) return from_data_url(content, options);
    std::string scheme = net::url_scheme(content);
    if (scheme == "http" || scheme == "https") return download(content, options);
    // A colon is not in the Base64 alphabet, so "://" marks a URL; the message carries its
    // redacted form.
    if (content.find("://") != std::string::npos)
        throw ValueError("image URL scheme is not supported: " + net::redact_url(content));
    return {decode(content, options), ""};
}

}  // namespace

// The call owns copies of its inputs, so it may outlive the caller's; nothing is checked until it
// runs, and each run fetches again.
std::function<ImageBinary()> get_image_binary(std::string media_content, ImageBinaryOptions options) {
    return [content = std::move(media_content), options] { return fetch(content, options); };
}

}  // namespace zanth_tessel::zanth_multimodal
