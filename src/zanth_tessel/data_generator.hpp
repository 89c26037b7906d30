#pragma once
// The data_generator package.
#include "zanth_tessel/data_generator/base_data_generator.hpp"
