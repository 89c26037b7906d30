#pragma once
// The validator package: CharacterCountValidator, FileSizeValidator, MediaDurationValidator,
// PageCountValidator, PipelineValidator. BaseValidator is in validator/base_validator.hpp, the
// records in validator/model.hpp.
#include "zanth_tessel/validator/character_count_validator.hpp"
#include "zanth_tessel/validator/file_size_validator.hpp"
#include "zanth_tessel/validator/media_duration_validator.hpp"
#include "zanth_tessel/validator/page_count_validator.hpp"
#include "zanth_tessel/validator/pipeline_validator.hpp"
