#pragma once
// The response_handler package: BaseResponseHandler.
#include "zanth_tessel/response_handler/base_response_handler.hpp"
