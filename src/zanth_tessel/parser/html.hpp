#pragma once
// The HTML parser package.
#include "zanth_tessel/parser/html/flat/html_flat_parser.hpp"
#include "zanth_tessel/parser/html/nested/html_nested_parser.hpp"
