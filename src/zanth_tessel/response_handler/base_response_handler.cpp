/*
 * Supplies empty bodies for the three pure virtual handlers, which an override may call
 * explicitly.
 */
#include "zanth_tessel/response_handler/base_response_handler.hpp"

namespace zanth_tessel::response_handler {
void BaseResponseHandler::handle_success_response(const Kwargs&) {}
void BaseResponseHandler::handle_deleted_response(const Kwargs&) {}
void BaseResponseHandler::handle_failed_response(const Kwargs&) {}
}  // namespace zanth_tessel::response_handler
