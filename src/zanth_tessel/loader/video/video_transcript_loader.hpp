#pragma once
// VideoTranscriptLoader: the spoken content of a video file, as one element per transcript
// segment: the file is checked by content, its audio converted to 16 kHz mono WAV, sent as Base64
// to the first converter that succeeds; audio longer than one upload goes as consecutive WAV
// parts of at most `limits.part_bytes`, one call each.
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_multimodal/base_audio_to_text.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class VideoTranscriptLoader : public BaseLoader {
public:
    using Converter = std::shared_ptr<zanth_multimodal::BaseAudioToText>;

    // Runs the media framework set-up (ImportError without it). An empty list means one
    // OpenAIWhisperAudioToText with OPENAI_API_KEY, read here; ValueError "OPENAI_API_KEY
    // environment variable is required when no converters provided" when it is unset or empty.
    explicit VideoTranscriptLoader(std::vector<Converter> audio_to_text_converters = {},
                                   video_loader_utils::ConversionLimits limits = {});

    // FileNotFoundError "Video file not found: <source>"; ValueError "VideoLoader only supports
    // video files compatible with GStreamer. Got: <source>"; the conversion's errors unchanged;
    // ValueError "All Audio to Text Converters failed to process audio file: ..." when every
    // converter fails. Reads `original_source` (metadata only).
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

    // The converters' class names and the conversion bounds.
    Value settings() const override;

    std::vector<Converter> audio_to_text_converters;

private:
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;
    std::vector<zanth_multimodal::AudioTranscript> transcribe_audio(const video_loader_utils::AudioParts& audio,
                                                                   const std::string& video_path) const;
    std::vector<model::Element> convert_audio_transcripts_to_elements(
        const std::vector<zanth_multimodal::AudioTranscript>& transcripts, const std::string& source) const;

    video_loader_utils::ConversionLimits limits_;
};

}  // namespace zanth_tessel::loader
