#pragma once
// The wenra_router package.
#include "zanth_tessel/wenra_router/base_wenra_router.hpp"
