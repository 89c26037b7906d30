#pragma once
#include <string>

#include "support/errors.hpp"

namespace zanth_tessel::downloader::html::exception {

// A crawl through the Zyte API was asked for without a key.
class ZyteApiKeyNotProvidedException : public Exception {
public:
    explicit ZyteApiKeyNotProvidedException(std::string message = "Zyte API Key not provided.")
        : Exception(message), message(std::move(message)) {}
    const char* kind() const noexcept override { return "ZyteApiKeyNotProvidedException"; }
    std::string message;
};

}  // namespace zanth_tessel::downloader::html::exception
