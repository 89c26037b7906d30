#pragma once
#include <optional>
#include <string>

#include "support/kwargs.hpp"

namespace zanth_tessel::request_handler {

// Takes a request to process documents and enqueues it; an extension point for the host.
class BaseRequestHandler {
public:
    virtual ~BaseRequestHandler() = default;
    virtual std::optional<std::string> handle_request(const Kwargs& kwargs) = 0;
};

}  // namespace zanth_tessel::request_handler
