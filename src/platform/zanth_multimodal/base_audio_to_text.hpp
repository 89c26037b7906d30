#pragma once
// The audio-to-text converters' contract. convert() returns a deferred call (run it with
// utils::run_async_in_sync) giving the transcripts in order; failure is an exception, and any
// completed result, an empty one included, is a success.
#include <string>
#include <vector>

#include "platform/zanth_multimodal/audio_transcript.hpp"
#include <functional>

namespace zanth_tessel::zanth_multimodal {

class BaseAudioToText {
public:
    virtual ~BaseAudioToText() = default;
    // `source`: a file path, a link or Base64 audio, as the caller received it.
    virtual std::function<std::vector<AudioTranscript>()> convert(const std::string& source) = 0;
    // The converter's class name, used in failure texts.
    virtual std::string class_name() const = 0;
};

}  // namespace zanth_tessel::zanth_multimodal
