#pragma once
// Errors of the elements parsebin and decodebin plug, carried on even when those bins drop them.
//
// parsebin (and decodebin, the same way) keeps back the errors of an element it is still
// plugging, so that a candidate that fails to start can be replaced by the next one; once the
// element has started, those errors are thrown away. A demuxer reading in pull mode starts its
// own streaming thread as it starts: on a damaged file it can post its error (and stop) before
// the bin is done with it, and then no error and no end of stream ever reach the bus. Alone the
// bin usually wins that race; with several pipelines sharing the cores it often loses it.
#include <gst/gst.h>

namespace zanth_tessel::media::gst {

// Puts a relay bus between `element` (a child of `bin`, just added) and the bin: every message
// goes on to the bin as before, and a copy of each error goes past the bin (to its parent, as the
// bin passes on what it does not drop) once the element has reached PAUSED. Errors posted before
// that are held until it does, and dropped if it never does: those are a candidate's that the
// bin replaces. An error that the bin does pass on reaches the bus twice.
void relay_errors(GstBin* bin, GstElement* element);

}  // namespace zanth_tessel::media::gst
