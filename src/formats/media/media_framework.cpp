/*
 * Finds the GStreamer module's entry function on first use and sends the free functions through
 * the framework object it returns.
 */
#include "formats/media/media_framework.hpp"

#include "formats/media/gst_setup.hpp"
#include "support/module.hpp"

namespace zanth_tessel::media {

const MediaFramework& media_framework() {
    using Entry = const MediaFramework& (*)();
    // If the lookup throws, the static stays uninitialised and the next call tries again.
    static const Entry entry = reinterpret_cast<Entry>(support::module_entry("gst"));
    return entry();
}

void init_gstreamer() { media_framework().init(); }

bool has_element_factory(const char* name) { return media_framework().has_element_factory(name); }

}  // namespace zanth_tessel::media
