#pragma once
// The validator records package: ValidatorInput, ValidatorResult.
#include "zanth_tessel/validator/model/validator_input.hpp"
#include "zanth_tessel/validator/model/validator_result.hpp"
