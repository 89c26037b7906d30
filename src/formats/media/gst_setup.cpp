/*
 * Starts GStreamer once, keeps the text of a failed start for later callers, and answers whether
 * an element factory is registered.
 */
#include "formats/media/gst_setup.hpp"

#include <gst/gst.h>

#include <mutex>

#include "support/errors.hpp"

namespace zanth_tessel::media {

void init_gstreamer() {
    static std::once_flag once;
    static std::string failure;  // empty once initialised
    // The lambda records the failure without throwing, since an exception would leave the flag
    // unset and cause another attempt.
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = error && error->message ? error->message : "gst_init_check failed";
            if (error) g_error_free(error);
        }
    });
    if (!failure.empty()) throw ImportError(failure);
}

bool has_element_factory(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

}  // namespace zanth_tessel::media
