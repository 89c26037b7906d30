#pragma once
// The image parser package.
#include "zanth_tessel/parser/image/image_mime_normalization_parser.hpp"
#include "zanth_tessel/parser/image/image_plain_small_filter_parser.hpp"
