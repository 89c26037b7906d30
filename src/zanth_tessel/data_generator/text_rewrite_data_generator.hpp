#pragma once
// The text_rewrite_data_generator package.
#include "zanth_tessel/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"
