#pragma once
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"
