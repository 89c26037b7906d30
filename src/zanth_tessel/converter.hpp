#pragma once
// The converter package: BaseConverter.
#include "zanth_tessel/converter/base_converter.hpp"
