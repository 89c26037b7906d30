#pragma once
// The embedding invokers of this library, as class values for provider maps.
#include "platform/zanth_inference/azure_openai_em_invoker.hpp"
#include "platform/zanth_inference/bedrock_em_invoker.hpp"
#include "platform/zanth_inference/em_invoker_class.hpp"
#include "platform/zanth_inference/google_em_invoker.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "platform/zanth_inference/openai_em_invoker.hpp"
#include "platform/zanth_inference/voyage_em_invoker.hpp"
