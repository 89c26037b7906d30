/*
 * Supplies a body for the pure virtual handle_request that returns no value.
 */
#include "zanth_tessel/request_handler/base_request_handler.hpp"

namespace zanth_tessel::request_handler {
std::optional<std::string> BaseRequestHandler::handle_request(const Kwargs&) { return std::nullopt; }
}  // namespace zanth_tessel::request_handler
