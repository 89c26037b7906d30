#pragma once
// The request_handler package: BaseRequestHandler.
#include "zanth_tessel/request_handler/base_request_handler.hpp"
