#pragma once
// AudioLoader: a local audio file or a link, transcribed by the first of its converters that
// succeeds; one element per transcript with start_time, end_time and lang_id.
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_multimodal/base_audio_to_text.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

// One element per transcript: `base` with the transcript's start_time, end_time and lang_id.
// Shared by the audio and video transcript loaders.
std::vector<model::Element> transcripts_to_elements(const std::vector<zanth_multimodal::AudioTranscript>& transcripts,
                                                    const model::ElementMetadata& base);
// A converter's class name, "NoneType" for none; the names of a list of them, in order.
std::string converter_name(const std::shared_ptr<zanth_multimodal::BaseAudioToText>& converter);
Value converter_names(const std::vector<std::shared_ptr<zanth_multimodal::BaseAudioToText>>& converters);
// ValueError "All Audio to Text Converters failed to process audio file: <source>\nDetails:\n"
// and the failures, one a line.
[[noreturn]] void throw_all_converters_failed(const std::string& source, const std::vector<std::string>& failures);

class AudioLoader : public BaseLoader {
public:
    using Converter = std::shared_ptr<zanth_multimodal::BaseAudioToText>;

    // An empty list means the default: YouTubeTranscriptAudioToText, then OpenAIWhisperAudioToText
    // with OPENAI_API_KEY (or "", which fails at load as a converter failure). The key is read
    // here, once.
    explicit AudioLoader(std::vector<Converter> audio_to_text_converters = {});

    // Tries the converters in order, each attempt through run_async_in_sync; a failure is logged
    // at debug level and the next one is tried. When all fail: ValueError "All Audio to Text
    // Converters failed to process audio file: <source>\nDetails:\n<one line per converter>".
    // CancelledError ends the load at once. Reads `original_source` (metadata only).
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

    // The converters' class names, in order.
    Value settings() const override;

    std::vector<Converter> audio_to_text_converters;

protected:
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;

private:
    std::vector<zanth_multimodal::AudioTranscript> transcribe_audio(const std::string& source) const;
    std::vector<model::Element> convert_audio_transcripts_to_elements(
        const std::vector<zanth_multimodal::AudioTranscript>& transcripts, const std::string& source) const;
};

}  // namespace zanth_tessel::loader
