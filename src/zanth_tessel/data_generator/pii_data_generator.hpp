#pragma once
// The pii_data_generator package.
#include "zanth_tessel/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"
