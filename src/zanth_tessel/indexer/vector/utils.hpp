#pragma once
#include "zanth_tessel/indexer/vector/utils/vector_db_utils.hpp"
