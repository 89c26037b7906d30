#pragma once
// The loader package: BaseLoader and PipelineLoader.
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"
