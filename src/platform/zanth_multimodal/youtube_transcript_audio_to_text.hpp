#pragma once
// YouTubeTranscriptAudioToText: the caption track of a YouTube video as transcripts, one per
// caption line, times in seconds. Three requests, in order: the watch page (for the page's
// INNERTUBE_API_KEY), POST /youtubei/v1/player (the caption tracks; a manual track is taken before
// an automatic one), then the track's timedtext XML. Only YouTube links are taken; anything else
// fails at once, before any request.
#include <memory>
#include <string>

#include "platform/zanth_multimodal/base_audio_to_text.hpp"

namespace zanth_tessel::net {
class HttpClient;
}

namespace zanth_tessel::zanth_multimodal {

struct YouTubeTranscriptOptions {
    std::string base_url = "https://www.youtube.com";  // where the watch page and player API are
    double timeout = 30.0;                             // seconds per request
    std::size_t max_reply_bytes = 16u << 20;           // per reply
};

class YouTubeTranscriptAudioToText : public BaseAudioToText {
public:
    explicit YouTubeTranscriptAudioToText(YouTubeTranscriptOptions options = {});
    ~YouTubeTranscriptAudioToText() override;

    // Fails (when run) with ValueError for a source that is not a YouTube link or names no video,
    // and RuntimeError when the service refuses or the video has no captions.
    std::function<std::vector<AudioTranscript>()> convert(const std::string& source) override;
    std::string class_name() const override { return "YouTubeTranscriptAudioToText"; }

    // The video id of a YouTube link (watch?v=, youtu.be/, shorts/, embed/, live/, v/), or "".
    static std::string video_id(const std::string& link);

private:
    std::vector<AudioTranscript> transcribe(const std::string& source) const;

    YouTubeTranscriptOptions options_;
    std::shared_ptr<net::HttpClient> http_;
};

}  // namespace zanth_tessel::zanth_multimodal
