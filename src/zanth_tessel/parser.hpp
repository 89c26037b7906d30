#pragma once
// The parser package.
#include "zanth_tessel/parser/base_parser.hpp"
