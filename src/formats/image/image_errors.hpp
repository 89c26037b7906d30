#pragma once
#include "support/errors.hpp"

namespace zanth_tessel::image {

// No reader recognises the bytes: "cannot identify image file 'p'".
ZT_DEFINE_ERROR(UnidentifiedImageError, OSError)
// The picture has more pixels than the limit (checked at open, before any decoding).
ZT_DEFINE_ERROR(DecompressionBombError, Exception)

}  // namespace zanth_tessel::image
