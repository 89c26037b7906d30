#pragma once
// The table parser package.
#include "zanth_tessel/parser/table/table_caption_parser.hpp"
