#include "platform/zanth_multimodal/get_image_binary.hpp"

#include <gtest/gtest.h>

#include "common/local_http_server.hpp"
#include "net/http_errors.hpp"
#include "platform/zanth_multimodal/expect_failure.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::zanth_multimodal {
namespace {

using zt_test::expect_failure;

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

TEST(GetImageBinary, DecodesBase64AndDataUrls) {
    std::string b64 = digest::base64_encode(kPng);
    struct Case {
        std::string content;
        std::string mime;
    } cases[] = {
        {b64, ""},
        {b64.substr(0, 8) + "\n" + b64.substr(8), ""},  // a line break inside is skipped
        {"data:image/png;base64," + b64, "image/png"},
        {"DATA:Image/PNG;charset=x;BASE64," + b64, "image/png"},
    };
    for (const auto& c : cases) {
        auto [bytes, mime] = get_image_binary(c.content)();
        EXPECT_EQ(bytes, kPng) << c.content;
        EXPECT_EQ(mime, c.mime) << c.content;
    }
}

TEST(GetImageBinary, RejectsContentItCannotRead) {
    std::string b64 = digest::base64_encode(kPng);
    ImageBinaryOptions small;
    small.max_bytes = 8;
    struct Case {
        std::string content;
        ImageBinaryOptions options;
        std::string error;
    } cases[] = {
        {"", {}, "image content is empty"},
        {"iVBORw0KGgo", {}, "image content is not valid Base64: "},  // wrong padding
        {"data:image/png,plain-text", {}, "image data URL is not Base64-encoded"},
        {"file:///etc/passwd", {}, "image URL scheme is not supported: "},
        {"ftp://127.0.0.1/a.png", {}, "image URL scheme is not supported: "},
        {b64, small, "image content is larger than 8 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        expect_failure<ValueError>([&] { get_image_binary(c.content, c.options)(); }, c.error);
    }
}

TEST(GetImageBinary, DownloadsOverHttp) {
    zt_test::LocalHttpServer http;
    http.server().Get("/a.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kPng, "image/png; q=1");
    });
    http.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1000, 'x'), "image/png");
    });
    http.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    http.start();

    auto [bytes, mime] = get_image_binary(http.url() + "/a.png")();
    EXPECT_EQ(bytes, kPng);
    EXPECT_EQ(mime, "image/png");

    expect_failure<net::HTTPStatusError>([&] { get_image_binary(http.url() + "/missing")(); }, "HTTP 404 from ");
    ImageBinaryOptions small;
    small.max_bytes = 100;
    // The body bound, not a connection failure (a kind derived from TransportError).
    expect_failure<net::TransportError>([&] { get_image_binary(http.url() + "/big", small)(); },
                                        "Reply body larger than 100 bytes");
}

}  // namespace
}  // namespace zanth_tessel::zanth_multimodal
