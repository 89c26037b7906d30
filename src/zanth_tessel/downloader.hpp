#pragma once
// The downloader package.
#include "zanth_tessel/downloader/base_downloader.hpp"
