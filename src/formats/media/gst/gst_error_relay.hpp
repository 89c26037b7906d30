#pragma once
// Errors of the elements parsebin plugs, carried to the pipeline's bus even when parsebin drops
// them.
//
// parsebin keeps back the errors of an element it is still plugging, so that a candidate that
// fails to start can be replaced by the next one; once the element has started, those errors are
// thrown away. A demuxer reading in pull mode starts its own streaming thread as it starts: on a
// damaged file it can post its error (and stop) before parsebin is done with it, and then no
// error and no end of stream ever reach the bus. Alone, parsebin usually wins that race; with
// several pipelines sharing the cores it often loses it.
#include <gst/gst.h>

namespace zanth_tessel::media::gst {

// Puts a relay bus between `element` (a child of `bin`, just added) and the bin: every message
// goes on to the bin as before, and a copy of each error goes straight to `pipeline_bus` once the
// element has reached PAUSED (errors posted before that are held until it does, and dropped if it
// never does: those are the ones of a candidate parsebin replaces).
void relay_errors(GstBin* bin, GstElement* element, GstBus* pipeline_bus);

}  // namespace zanth_tessel::media::gst
