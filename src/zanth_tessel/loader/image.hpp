#pragma once
// The image loader package: ImageLoader.
#include "zanth_tessel/loader/image/image_loader.hpp"
