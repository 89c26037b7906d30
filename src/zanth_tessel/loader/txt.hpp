#pragma once
// The text loader package: TXTLoader.
#include "zanth_tessel/loader/txt/txt_loader.hpp"
