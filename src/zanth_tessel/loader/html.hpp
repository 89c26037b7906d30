#pragma once
// The HTML loader package, in its documented order.
#include "zanth_tessel/loader/html/html_base_loader.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"
#include "zanth_tessel/loader/html/nested/html_nested_loader.hpp"
