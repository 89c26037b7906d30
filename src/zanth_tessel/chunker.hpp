#pragma once
// The chunker package.
#include "zanth_tessel/chunker/base_chunker.hpp"
