#pragma once
// The data_generator package. The PII generator is reached through
// data_generator/pii_data_generator.hpp.
#include "zanth_tessel/data_generator/base_data_generator.hpp"
#include "zanth_tessel/data_generator/chunk_relation_metadata_data_generator.hpp"
#include "zanth_tessel/data_generator/image_data_generator/image_caption_data_generator.hpp"
#include "zanth_tessel/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"
#include "zanth_tessel/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"
