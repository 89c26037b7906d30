#include "platform/zanth_multimodal/get_image_binary.hpp"

#include <gtest/gtest.h>

#include "common/local_http_server.hpp"
#include "net/http_errors.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::zanth_multimodal {
namespace {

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
    } cases[] = {
        {"", {}},
        {"iVBORw0KGgo", {}},                    // wrong padding
        {"data:image/png,plain-text", {}},     // not Base64
        {"file:///etc/passwd", {}},
        {"ftp://127.0.0.1/a.png", {}},
        {b64, small},                           // over the size bound
    };
    for (const auto& c : cases) EXPECT_THROW(get_image_binary(c.content, c.options)(), ValueError) << c.content;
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

    EXPECT_THROW(get_image_binary(http.url() + "/missing")(), net::HTTPStatusError);
    ImageBinaryOptions small;
    small.max_bytes = 100;
    EXPECT_THROW(get_image_binary(http.url() + "/big", small)(), net::TransportError);
}

}  // namespace
}  // namespace zanth_tessel::zanth_multimodal
