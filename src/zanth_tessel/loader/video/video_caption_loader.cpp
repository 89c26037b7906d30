/*
 * Gets a summary and captioned segments from a video-to-caption converter and turns them into
 * elements that also carry keyframe images. load waits for the converter, checks and parses its
 * result, and passes it on to be made into one element per segment or one for the whole video.
 * Frames for all segments are fetched in a single call and dealt back out by a count per segment,
 * so timestamps, frames and counts must stay in the same order. Images are an extra: if fetching
 * them fails, the elements come out with empty media lists.
 */
#include "zanth_tessel/loader/video/video_caption_loader.hpp"

#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::loader {
namespace {

// Starts as an array so that no media gives an empty list, not null.
Value media_dicts(const std::vector<model::Media>& media) {
    Value out = Value::array();
    for (const auto& m : media) out.push_back(m.to_dict());
    return out;
}

}  // namespace

VideoCaptionLoader::VideoCaptionLoader(std::shared_ptr<zanth_multimodal::BaseVideoToCaption> converter,
                                       bool segment_level, FrameGrabber frame_grabber)
    : video_to_caption(std::move(converter)),
      segment_level_elements(segment_level),
      frame_grabber_(frame_grabber ? std::move(frame_grabber) : FrameGrabber(video_loader_utils::extract_video_frame_at_timestamp)) {
    // Runs for a custom frame grabber too, and at construction, ahead of the conversion in load.
    video_loader_utils::ensure_media_framework();
}

// The converter appears by class name alone; "NoneType" marks a null one, which the constructor
// accepts and load refuses.
Value VideoCaptionLoader::settings() const {
    return {{"video_to_caption", video_to_caption ? video_to_caption->class_name() : "NoneType"},
            {"segment_level_elements", segment_level_elements}};
}

std::shared_ptr<zanth_tessel::logging::Logger> VideoCaptionLoader::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

Value VideoCaptionLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    logger()->info("Starting video caption pipeline for: %s", source);
    // The keyword wins whenever it is present, so a false value switches off an instance default
    // of true.
    const bool segment_level =
        kwargs.contains("segment_level_elements") ? py::truthy(kwargs.get("segment_level_elements")) : segment_level_elements;
    logger()->info("Converting video to captions...");
    if (!video_to_caption) throw AttributeError("'NoneType' object has no attribute 'convert'");
    // Blocks the calling thread until the asynchronous conversion has finished.
    zanth_multimodal::TextResult result = utils::run_async_in_sync(video_to_caption->convert(source));
    // Has to precede the lookup below. An empty segment list passes this test; only a missing key
    // ends the load.
    if (!result.metadata.is_object() || !result.metadata.contains("segments")) throw KeyError("'segments'");
    auto metadata = zanth_multimodal::VideoCaptionMetadata::from_values(result.result, result.metadata["segments"]);
    logger()->info("Converting video segments to elements...");
    auto elements = convert_video_caption_metadata_to_elements(metadata, source, segment_level);
    logger()->info("Video caption pipeline completed. Total elements: %d", elements.size());
    return model::Element::to_list_dict(elements);
}

std::vector<model::Element> VideoCaptionLoader::convert_video_caption_metadata_to_elements(
    const zanth_multimodal::VideoCaptionMetadata& metadata, const std::string& source, bool segment_level) const {
    model::ElementMetadata base = create_base_element_metadata(source, std::string(model::element_metadata::VIDEO));
    MediaLists media = extract_all_video_media(source, metadata.segments);
    std::vector<model::Element> elements;
    if (segment_level) {
        // There is one media list per segment, also when no frames were fetched, so index i pairs
        // the two. A video without segments gives no elements here, while the single form below
        // still gives one with the summary.
        for (std::size_t i = 0; i < metadata.segments.size() && i < media.size(); ++i)
            elements.push_back(create_element_from_segment(metadata.segments[i], metadata.video_summary, base, media[i]));
        return elements;
    }
    std::vector<model::Media> all;
    for (auto& list : media) all.insert(all.end(), list.begin(), list.end());
    elements.push_back(create_single_video_element(metadata, base, all));
    return elements;
}

// Gathers the offsets of all segments into one array for a single grabber call and remembers how
// many each segment gave: segments with two, no and one keyframe give the counts 2, 0, 1.
VideoCaptionLoader::MediaLists VideoCaptionLoader::extract_all_video_media(
    const std::string& source, const std::vector<zanth_multimodal::Segment>& segments) const {
    Value all_timestamps = Value::array();
    std::vector<std::size_t> counts;
    for (const auto& segment : segments) {
        std::size_t count = 0;
        if (segment.keyframes) {
            for (const auto& k : *segment.keyframes) {
                // A negative offset is left out of both the timestamps and the count, which keeps
                // the two in step.
                if (k.time_offset.get<double>() >= 0) {
                    all_timestamps.push_back(k.time_offset);
                    ++count;
                }
            }
        }
        // Pushed even when zero, so that counts[i] belongs to segments[i].
        counts.push_back(count);
    }
    if (all_timestamps.empty()) return MediaLists(segments.size());
    std::vector<std::string> frames;
    try {
        frames = frame_grabber_(source, all_timestamps, "PNG");
    } catch (const CancelledError&) {
        // Rethrown ahead of the general handler, so a cancelled load stops instead of going on
        // without images.
        throw;
    } catch (const std::exception& e) {
        logger()->warning("Failed to extract frames for video segments: %s", e.what());
        return MediaLists(segments.size());
    }
    return process_frame_results(frames, all_timestamps, counts);
}

VideoCaptionLoader::MediaLists VideoCaptionLoader::process_frame_results(const std::vector<std::string>& frames,
                                                                        const Value& timestamps,
                                                                        const std::vector<std::size_t>& counts) const {
    std::vector<model::Media> all_media;
    // Pairs frames with timestamps by position and stops at the shorter list.
    for (std::size_t i = 0; i < frames.size() && i < timestamps.size(); ++i) {
        model::Media media(model::MediaType::IMAGE, digest::base64_encode(frames[i]), model::MediaContentType::BASE64);
        logger()->debug("Extracted keyframe at %ss in media_id: %s", py::str(timestamps[i]), media.media_id());
        all_media.push_back(std::move(media));
    }
    MediaLists lists;
    std::size_t curr = 0;
    for (std::size_t count : counts) {
        // Both ends are clamped in case fewer frames than timestamps came back: counts 2, 0, 1
        // with only two frames give the ranges 0 to 2, 2 to 2 and 2 to 2, so the last segment gets
        // an empty list.
        const std::size_t from = std::min(curr, all_media.size());
        const std::size_t to = std::min(curr + count, all_media.size());
        lists.emplace_back(all_media.begin() + static_cast<std::ptrdiff_t>(from),
                           all_media.begin() + static_cast<std::ptrdiff_t>(to));
        curr += count;
    }
    return lists;
}

model::Element VideoCaptionLoader::create_element_from_segment(const zanth_multimodal::Segment& segment,
                                                               const std::string& video_summary,
                                                               const model::ElementMetadata& base,
                                                               const std::vector<model::Media>& segment_media) const {
    std::string text;
    // Captions are joined by single spaces: "A dog" and "runs" give "A dog runs"; no captions give
    // empty text.
    for (std::size_t i = 0; i < segment.segment_caption.size(); ++i) text += (i ? " " : "") + segment.segment_caption[i];
    model::ElementMetadata metadata = base;
    metadata.set("video_summary", video_summary);
    // An array of one, so readers find the same shape here as in the whole-video element.
    metadata.set("segments", Value::array({segment.to_dict()}));
    metadata.set("media", media_dicts(segment_media));
    return model::Element(std::move(text), std::move(metadata), std::string(model::element::VIDEO));
}

// The summary serves as both text and metadata; the captions of the segments are found only under
// "segments".
model::Element VideoCaptionLoader::create_single_video_element(const zanth_multimodal::VideoCaptionMetadata& metadata,
                                                               const model::ElementMetadata& base,
                                                               const std::vector<model::Media>& all_media) const {
    model::ElementMetadata out = base;
    out.set("video_summary", metadata.video_summary);
    Value segments = Value::array();
    for (const auto& s : metadata.segments) segments.push_back(s.to_dict());
    out.set("segments", std::move(segments));
    out.set("media", media_dicts(all_media));
    return model::Element(metadata.video_summary, std::move(out), std::string(model::element::VIDEO));
}

}  // namespace zanth_tessel::loader
