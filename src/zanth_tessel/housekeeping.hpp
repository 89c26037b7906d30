#pragma once
// The housekeeping package: BaseHouseKeeping.
#include "zanth_tessel/housekeeping/base_housekeeping.hpp"
