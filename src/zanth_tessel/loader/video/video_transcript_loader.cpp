/*
 * Turns the speech in a video into text elements. The constructor settles the converters, and load
 * then runs the whole path: it checks the source, converts the sound to WAV parts, has
 * transcribe_audio try the converters in list order until one handles all the parts, and builds
 * the element dictionaries from the transcripts. The audio parts are produced on request while
 * transcription runs, so the object holding them must outlive that step.
 */
#include "zanth_tessel/loader/video/video_transcript_loader.hpp"

#include "platform/zanth_multimodal/openai_whisper_audio_to_text.hpp"
#include "support/digest.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/repr.hpp"
#include "zanth_tessel/loader/audio/audio_loader.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::loader {
namespace {

// A non-empty list is returned as given and the environment is not read. An unset key and an empty
// one both become an empty string here, so both end in the same ValueError.
std::vector<VideoTranscriptLoader::Converter> default_converters(std::vector<VideoTranscriptLoader::Converter> given) {
    if (!given.empty()) return given;
    std::string key = environment_variable("OPENAI_API_KEY").value_or("");
    if (key.empty()) throw ValueError("OPENAI_API_KEY environment variable is required when no converters provided");
    return {std::make_shared<zanth_multimodal::OpenAIWhisperAudioToText>(key)};
}

}  // namespace

VideoTranscriptLoader::VideoTranscriptLoader(std::vector<Converter> converters, video_loader_utils::ConversionLimits limits)
    : limits_(limits) {
    // Runs before the converters are chosen, so a missing framework is reported ahead of a missing
    // API key.
    video_loader_utils::ensure_media_framework();
    audio_to_text_converters = default_converters(std::move(converters));
}

Value VideoTranscriptLoader::settings() const {
    return {{"audio_to_text_converters", converter_names(audio_to_text_converters)},
            {"idle_timeout", limits_.idle_timeout},
            {"max_duration", limits_.max_duration}};
}

std::shared_ptr<zanth_tessel::logging::Logger> VideoTranscriptLoader::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

// Each part goes to the converter as Base64 on its own, its times shifted to the whole
// recording; a converter that fails on any part gives way to the next, which starts again.
std::vector<zanth_multimodal::AudioTranscript> VideoTranscriptLoader::transcribe_audio(
    const video_loader_utils::AudioParts& audio, const std::string& video_path) const {
    std::vector<std::string> failures;
    for (const auto& converter : audio_to_text_converters) {
        const std::string name = converter_name(converter);
        try {
            logger()->debug("Trying converter: %s", name);
            // Thrown inside the try, so a null entry is recorded as a failure like any other and
            // the next converter gets its turn.
            if (!converter) throw TypeError("the converter is null");
            // Local to one attempt: segments gathered before a converter fails on a later part are
            // dropped, and no result mixes two converters.
            std::vector<zanth_multimodal::AudioTranscript> transcripts;
            for (std::size_t i = 0; i < audio.size(); ++i) {
                // With the default 25 MiB limit a part holds (26214400 - 44) / 2 = 13107178
                // samples, or about 819.2 s at 16 kHz. A segment starting 2.5 s into the second
                // part is therefore reported at about 821.7 s.
                const double offset = audio.offset(i);
                // One copy of a part at a time: the WAV goes once encoded, the Base64 once the
                // converter has taken it.
                std::string encoded = digest::base64_encode(audio.part(i));
                auto call = converter->convert(encoded);
                // Swapping with a temporary releases the buffer itself, where clear() could keep
                // its capacity through the wait below.
                std::string().swap(encoded);
                auto part = utils::run_async_in_sync(std::move(call));
                for (auto& t : part) {
                    // A segment without a start or end time keeps it unset. The first part starts
                    // at zero, so its times stay exactly as the converter gave them.
                    if (offset != 0.0 && t.start_time) *t.start_time += offset;
                    if (offset != 0.0 && t.end_time) *t.end_time += offset;
                    transcripts.push_back(std::move(t));
                }
            }
            logger()->info("Successfully transcribed audio using %s", name);
            // Finishing without an exception is what counts as success: a converter that finds no
            // speech returns an empty list, and no other is tried.
            return transcripts;
        } catch (const CancelledError&) {
            // Caught ahead of the general handler so that a cancellation ends the load instead of
            // moving on to the next converter.
            throw;
        } catch (const std::exception& e) {
            failures.push_back("Audio to Text Converter: " + name + " failed on " + video_path + ": " + e.what());
            logger()->debug("%s", failures.back());
        }
    }
    // Reached when each converter has failed, or when the public converter list was emptied after
    // construction; failures is then empty too.
    throw_all_converters_failed(video_path, failures);
}

std::vector<model::Element> VideoTranscriptLoader::convert_audio_transcripts_to_elements(
    const std::vector<zanth_multimodal::AudioTranscript>& transcripts, const std::string& source) const {
    return transcripts_to_elements(
        transcripts, create_base_element_metadata(source, std::string(model::element_metadata::VIDEO)));
}

Value VideoTranscriptLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    // C file calls stop at a NUL byte, so a path containing one could name a different, existing
    // file; it is reported as not found.
    if (source.find('\0') != std::string::npos || !fs::exists(source))
        throw FileNotFoundError("Video file not found: " + source);
    // A FIFO or device is refused before anything reads it; a folder keeps the loader's own error.
    if (!fs::is_directory(source)) fs::require_regular_file(source);
    // The check also answers false when the file cannot be read, so that case ends in this
    // ValueError as well.
    if (!video_loader_utils::is_supported_video_file(source))
        throw ValueError("VideoLoader only supports video files compatible with GStreamer. Got: " + source);
    logger()->info("Starting video processing pipeline for: %s", source);
    logger()->info("Converting video to audio...");
    const auto audio = video_loader_utils::convert_video_to_audio_parts(source, limits_);
    logger()->info("Transcribing audio to text...");
    auto transcripts = transcribe_audio(audio, source);
    Value rendered = Value::array();
    for (const auto& t : transcripts) rendered.push_back(t.to_dict());
    logger()->debug("Transcription completed. Results: %s", py::repr(rendered));
    logger()->info("Converting audio transcripts to elements...");
    // The name recorded in the metadata may come from the keywords; the file itself is read from
    // source.
    Value out = model::Element::to_list_dict(convert_audio_transcripts_to_elements(transcripts, metadata_source(source, kwargs)));
    logger()->info("Video processing pipeline completed. Total elements: %d", out.size());
    return out;
}

}  // namespace zanth_tessel::loader
