#pragma once
// The utils package exports run_async_in_sync alone.
#include "zanth_tessel/utils/async_utils.hpp"
