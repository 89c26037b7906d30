#pragma once
#include <string>

#include "support/errors.hpp"

namespace zanth_tessel::downloader::html::exception {

// A page could not be downloaded or its URL was refused.
class ItemScrapeFailedException : public Exception {
public:
    explicit ItemScrapeFailedException(std::string message = "Item failed to be scraped.")
        : Exception(message), message(std::move(message)) {}
    const char* kind() const noexcept override { return "ItemScrapeFailedException"; }
    std::string message;
};

}  // namespace zanth_tessel::downloader::html::exception
