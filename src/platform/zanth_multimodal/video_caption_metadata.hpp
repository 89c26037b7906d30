#pragma once
// VideoCaptionMetadata: a video's summary and its segments, in the converter's order.
#include <string>
#include <vector>

#include "platform/zanth_multimodal/segment.hpp"

namespace zanth_tessel::zanth_multimodal {

struct VideoCaptionMetadata {
    std::string video_summary;
    std::vector<Segment> segments;

    // From the converter's values: the summary must be a string and the segments a list of
    // segment mappings; ValidationError naming "VideoCaptionMetadata" otherwise.
    static VideoCaptionMetadata from_values(const Value& video_summary, const Value& segments);
};

}  // namespace zanth_tessel::zanth_multimodal
