#pragma once
// The structured element chunker package: StructuredElementChunker.
#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"
