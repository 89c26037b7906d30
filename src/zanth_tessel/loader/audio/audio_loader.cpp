/*
 * Turns an audio source into element dictionaries: converters are tried in order until one returns
 * transcripts, each transcript becomes one element, and the elements are returned as a list value.
 * The converter list is the only state a load reads from the loader, so its order decides which
 * converter gets the first chance. The free functions for building elements, naming converters and
 * reporting total failure hold no state, so other loaders can call them too.
 */
#include "zanth_tessel/loader/audio/audio_loader.hpp"

#include "platform/zanth_multimodal/openai_whisper_audio_to_text.hpp"
#include "platform/zanth_multimodal/youtube_transcript_audio_to_text.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::loader {

namespace {

std::vector<AudioLoader::Converter> default_converters() {
    std::string key = environment_variable("OPENAI_API_KEY").value_or("");
    return {std::make_shared<zanth_multimodal::YouTubeTranscriptAudioToText>(),
            std::make_shared<zanth_multimodal::OpenAIWhisperAudioToText>(key)};
}

}  // namespace

// Only an empty list brings in the defaults. A list holding just null pointers is kept, and each
// null then counts as a failed converter at load.
AudioLoader::AudioLoader(std::vector<Converter> converters)
    : audio_to_text_converters(converters.empty() ? default_converters() : std::move(converters)) {}

Value AudioLoader::settings() const {
    return {{"audio_to_text_converters", converter_names(audio_to_text_converters)}};
}

std::vector<model::Element> transcripts_to_elements(const std::vector<zanth_multimodal::AudioTranscript>& transcripts,
                                                    const model::ElementMetadata& base) {
    std::vector<model::Element> elements;
    elements.reserve(transcripts.size());
    for (const auto& t : transcripts) {
        // A fresh copy for each transcript, since `base` is shared by all of them and the three
        // keys below differ.
        model::ElementMetadata metadata = base;
        Value d = t.to_dict();
        metadata.set("start_time", d["start_time"]);
        metadata.set("end_time", d["end_time"]);
        metadata.set("lang_id", d["lang_id"]);
        elements.emplace_back(t.text, std::move(metadata));
    }
    return elements;
}

std::string converter_name(const std::shared_ptr<zanth_multimodal::BaseAudioToText>& converter) {
    return converter ? converter->class_name() : "NoneType";
}

Value converter_names(const std::vector<std::shared_ptr<zanth_multimodal::BaseAudioToText>>& converters) {
    Value names = Value::array();
    for (const auto& converter : converters) names.push_back(converter_name(converter));
    return names;
}

void throw_all_converters_failed(const std::string& source, const std::vector<std::string>& failures) {
    std::string message = "All Audio to Text Converters failed to process audio file: " + source + "\nDetails:\n";
    // The line break goes before each failure except the first, so "a" and "b" give
    // "Details:\na\nb" with nothing trailing.
    for (std::size_t i = 0; i < failures.size(); ++i) message += (i ? "\n" : "") + failures[i];
    throw ValueError(message);
}

std::shared_ptr<zanth_tessel::logging::Logger> AudioLoader::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

std::vector<zanth_multimodal::AudioTranscript> AudioLoader::transcribe_audio(const std::string& source) const {
    std::vector<std::string> failures;
    for (const auto& converter : audio_to_text_converters) {
        try {
            // Thrown inside the try so that a null entry is recorded under "NoneType" and the next
            // converter still gets its turn.
            if (!converter) throw TypeError("the converter is null");
            // An empty transcript list also counts as success and ends the search; load then
            // returns no elements.
            return utils::run_async_in_sync(converter->convert(source));
        } catch (const CancelledError&) {
            // Must stay ahead of the general handler, as handlers are matched in order and a
            // cancellation must not be recorded as a converter failure.
            throw;
        } catch (const std::exception& e) {
            failures.push_back("Audio to Text Converter: " + converter_name(converter) + " failed on " + source + ": " +
                               e.what());
            logger()->debug("%s", failures.back());
        }
    }
    throw_all_converters_failed(source, failures);
}

std::vector<model::Element> AudioLoader::convert_audio_transcripts_to_elements(
    const std::vector<zanth_multimodal::AudioTranscript>& transcripts, const std::string& source) const {
    return transcripts_to_elements(
        transcripts, create_base_element_metadata(source, std::string(model::element_metadata::AUDIO)));
}

Value AudioLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    // Converters receive `source` itself; what metadata_source returns goes only into the
    // metadata.
    auto transcripts = transcribe_audio(source);
    return model::Element::to_list_dict(convert_audio_transcripts_to_elements(transcripts, metadata_source(source, kwargs)));
}

}  // namespace zanth_tessel::loader
