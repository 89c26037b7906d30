#pragma once
// The parser package: the parser contract and the parser pipeline.
#include "zanth_tessel/parser/base_parser.hpp"
#include "zanth_tessel/parser/pipeline_parser.hpp"
