#pragma once
// VideoCaptionLoader: a video as caption elements. A video-to-caption converter gives the summary
// and the segments with their keyframes; the keyframe pictures are grabbed in one pass and
// attached as Base64 PNG media. Segment mode: one "video" element per segment; single mode: one
// element for the whole video.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_multimodal/base_video_to_caption.hpp"
#include "platform/zanth_multimodal/video_caption_metadata.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader {

class VideoCaptionLoader : public BaseLoader {
public:
    // (video path, times in seconds, output format) -> one encoded picture per time.
    using FrameGrabber = std::function<std::vector<std::string>(const std::string&, const Value&, const std::string&)>;

    // Runs the media framework set-up (ImportError without it). The grabber defaults to
    // video_loader_utils::extract_video_frame_at_timestamp.
    explicit VideoCaptionLoader(std::shared_ptr<zanth_multimodal::BaseVideoToCaption> video_to_caption,
                                bool segment_level_elements = false, FrameGrabber frame_grabber = nullptr);

    // The keyword option `segment_level_elements`, when given, picks the mode for this call. A
    // failing converter fails the load; a failing grabber only leaves the pictures out (warning).
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

    // The converter's class name and the default mode.
    Value settings() const override;

    const std::shared_ptr<zanth_multimodal::BaseVideoToCaption> video_to_caption;
    const bool segment_level_elements;

private:
    using MediaLists = std::vector<std::vector<model::Media>>;

    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;
    std::vector<model::Element> convert_video_caption_metadata_to_elements(
        const zanth_multimodal::VideoCaptionMetadata& metadata, const std::string& source, bool segment_level) const;
    MediaLists extract_all_video_media(const std::string& source,
                                       const std::vector<zanth_multimodal::Segment>& segments) const;
    MediaLists process_frame_results(const std::vector<std::string>& frames, const Value& timestamps,
                                     const std::vector<std::size_t>& counts) const;
    model::Element create_element_from_segment(const zanth_multimodal::Segment& segment, const std::string& video_summary,
                                               const model::ElementMetadata& base,
                                               const std::vector<model::Media>& segment_media) const;
    model::Element create_single_video_element(const zanth_multimodal::VideoCaptionMetadata& metadata,
                                               const model::ElementMetadata& base,
                                               const std::vector<model::Media>& all_media) const;

    FrameGrabber frame_grabber_;
};

}  // namespace zanth_tessel::loader
