#pragma once
// Segment: one time stretch of a captioned video, with its caption texts and keyframes (the time
// offsets of representative pictures, in seconds). Extra keys are kept in their order; absent
// optional fields are written as null.
#include <optional>
#include <string>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel::zanth_multimodal {

struct Keyframe {
    Value time_offset;  // a number, seconds from the start; integers and floats kept as given
    Value extra = Value::object();

    // ValidationError naming "Keyframe" when time_offset is missing or not a number.
    static Keyframe from_dict(const Value& mapping);
    Value to_dict() const;
};

struct Segment {
    std::optional<double> start_time;  // seconds
    std::optional<double> end_time;
    std::vector<std::string> segment_caption;
    std::optional<std::vector<Keyframe>> keyframes;
    Value extra = Value::object();

    // ValidationError naming "Segment" and each failing field.
    static Segment from_dict(const Value& mapping);
    // start_time, end_time, segment_caption, keyframes, then the extra keys.
    Value to_dict() const;
};

}  // namespace zanth_tessel::zanth_multimodal
