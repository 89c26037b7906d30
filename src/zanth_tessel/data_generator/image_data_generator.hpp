#pragma once
// The image_data_generator package.
#include "zanth_tessel/data_generator/image_data_generator/image_caption_data_generator.hpp"
#include "zanth_tessel/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"
