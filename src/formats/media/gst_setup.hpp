#pragma once
// The one GStreamer set-up of the library: gst_init_check with no arguments, once, on first use
// (never at load: the module libzanth_tessel_gst.so is loaded then). No GLib main loop is ever run
// by the library.
#include <string>

namespace zanth_tessel::media {

// Initialises GStreamer once; every later call repeats the first outcome. Throws ImportError with
// GStreamer's own text when it cannot start, or the loader's when the module or GStreamer cannot
// be loaded.
void init_gstreamer();

// True when an element factory of that name is registered (GStreamer must be initialised).
bool has_element_factory(const char* name);

}  // namespace zanth_tessel::media
