#pragma once
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"
