#include "zanth_tessel/downloader/requests_client_options.hpp"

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

}  // namespace zanth_tessel::downloader
