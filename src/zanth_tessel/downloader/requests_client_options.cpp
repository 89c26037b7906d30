#include "zanth_tessel/downloader/requests_client_options.hpp"

#include "net/requests_errors.hpp"

namespace zanth_tessel::downloader {

net::HttpClientOptions requests_client_options() {
    net::HttpClientOptions options;
    options.errors = net::ErrorFamily::requests;
    options.timeout = 0;
    options.max_redirects = 30;
    options.http11 = true;
    options.user_agent = "python-requests/2.28.1";
    return options;
}

std::vector<zanth_core::ExceptionKind> requests_network_kinds() {
    return {zanth_core::ExceptionKind::of<net::requests::ChunkedEncodingError>("ChunkedEncodingError"),
            zanth_core::ExceptionKind::of<net::requests::ConnectionError>("ConnectionError"),
            zanth_core::ExceptionKind::of<net::urllib3::ProtocolError>("ProtocolError")};
}

}  // namespace zanth_tessel::downloader
