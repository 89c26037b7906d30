#pragma once
#include "support/kwargs.hpp"

namespace zanth_tessel::response_handler {

// Receives the outcome of processing; an extension point for the host.
class BaseResponseHandler {
public:
    virtual ~BaseResponseHandler() = default;
    virtual void handle_success_response(const Kwargs& kwargs) = 0;
    virtual void handle_deleted_response(const Kwargs& kwargs) = 0;
    virtual void handle_failed_response(const Kwargs& kwargs) = 0;
};

}  // namespace zanth_tessel::response_handler
