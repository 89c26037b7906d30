#pragma once
// The indexer package.
#include "zanth_tessel/indexer/base_indexer.hpp"
