#pragma once
#include "support/errors.hpp"

namespace zanth_tessel::media {

// A media pipeline could not be built, started or run; what() is the short cause, which the
// video utilities wrap into the video path's conversion error.
ZT_DEFINE_ERROR(MediaPipelineError, RuntimeError)

}  // namespace zanth_tessel::media
