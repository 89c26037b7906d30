/*
 * Builds the caption metadata of a video from two loose values. Both outer types are checked
 * first, so one error can name both, and the segments are then converted in order until the first
 * failure.
 */
#include "platform/zanth_multimodal/video_caption_metadata.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::zanth_multimodal {

VideoCaptionMetadata VideoCaptionMetadata::from_values(const Value& video_summary, const Value& segments) {
    std::string problems;
    if (!video_summary.is_string()) problems += "\nvideo_summary: input should be a valid string";
    if (!segments.is_array()) problems += "\nsegments: input should be a valid list";
    if (!problems.empty()) throw ValidationError("validation error for VideoCaptionMetadata" + problems);
    VideoCaptionMetadata out{video_summary.get<std::string>(), {}};
    for (const auto& s : segments) {
        try {
            out.segments.push_back(Segment::from_dict(s));
        } catch (const ValidationError& e) {
            // The segment's own prefix is replaced by this type's heading, leaving for example
            // "segments: Segment" followed by "segment_caption: field required".
            throw ValidationError("validation error for VideoCaptionMetadata\nsegments: " +
                                  std::string(e.what()).substr(std::string("validation error for ").size()));
        }
    }
    return out;
}

}  // namespace zanth_tessel::zanth_multimodal
