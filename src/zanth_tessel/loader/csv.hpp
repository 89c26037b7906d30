#pragma once
// The delimited-text loader package: PandasLoader (CSV_VARIANTS is named in csv/pandas_loader.hpp).
#include "zanth_tessel/loader/csv/pandas_loader.hpp"
