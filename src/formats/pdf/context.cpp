/*
 * Lets Context::of recover the owner from a bare fz_context.
 */
#include "formats/pdf/context.hpp"

namespace zanth_tessel::formats::pdf {

// The void* must come from a Context*, as of() casts back to that.
Context::Context() { fz_set_user_context(get(), this); }

}  // namespace zanth_tessel::formats::pdf
