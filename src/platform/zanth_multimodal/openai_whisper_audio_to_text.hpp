#pragma once
// OpenAIWhisperAudioToText: transcription through the OpenAI audio API
// (POST {base}/audio/transcriptions, model whisper-1, response_format verbose_json), one
// transcript per segment. The base URL is the service's, or OPENAI_BASE_URL when set, or the
// option. Input: Base64 audio or a local file; links are refused. Audio in a type the service
// takes is sent as it is; anything else, and audio over the upload limit, is decoded to 16 kHz
// mono 16-bit WAV and sent as consecutive parts under the limit, their times shifted to the
// whole recording; the decoded samples wait in a temporary file, so one part is held at a time.
#include <memory>
#include <optional>
#include <string>

#include "platform/zanth_multimodal/base_audio_to_text.hpp"

namespace zanth_tessel::net {
class HttpClient;
}
namespace zanth_tessel::media {
class Pcm16Spill;
}

namespace zanth_tessel::zanth_multimodal {

struct WhisperOptions {
    std::optional<std::string> base_url;  // unset: OPENAI_BASE_URL, else https://api.openai.com/v1
    double timeout = 300.0;               // seconds per request
    int max_attempts = 3;                 // time-outs, 429 and 5xx are retried
    double retry_base_delay = 1.0;        // seconds
    std::size_t max_upload_bytes = 25u * 1024 * 1024;  // the service's upload limit
};

class OpenAIWhisperAudioToText : public BaseAudioToText {
public:
    // The service's upload limit.
    static constexpr std::size_t MAX_UPLOAD_BYTES = 25u * 1024 * 1024;

    explicit OpenAIWhisperAudioToText(std::string api_key, WhisperOptions options = {});
    ~OpenAIWhisperAudioToText() override;

    // Fails (when run) with ValueError for an empty key, a link, input that is neither a file nor
    // Base64, or audio that cannot be decoded; with the reply's error.message for a refused
    // request. The key never appears in an error.
    std::function<std::vector<AudioTranscript>()> convert(const std::string& source) override;
    std::string class_name() const override { return "OpenAIWhisperAudioToText"; }
    const std::string& base_url() const { return base_url_; }

private:
    std::vector<AudioTranscript> transcribe(const std::string& source) const;
    std::vector<AudioTranscript> send_parts(const media::Pcm16Spill& samples) const;
    std::vector<AudioTranscript> send(std::string audio, const std::string& filename, const std::string& type,
                                      double offset) const;

    std::string api_key_;
    WhisperOptions options_;
    std::string base_url_;
    std::shared_ptr<net::HttpClient> http_;
};

// The ISO 639-1 code of a language name as the service reports it ("english" -> "en"); a
// two-letter input is returned as it is; unknown names give nullopt.
std::optional<std::string> iso_639_1(const std::string& language);

}  // namespace zanth_tessel::zanth_multimodal
