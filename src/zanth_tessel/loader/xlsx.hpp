#pragma once
// The XLSX loader.
#include "zanth_tessel/loader/xlsx/openpyxl_loader.hpp"
