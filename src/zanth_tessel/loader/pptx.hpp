#pragma once
// The PPTX loader.
#include "zanth_tessel/loader/pptx/python_pptx_loader.hpp"
