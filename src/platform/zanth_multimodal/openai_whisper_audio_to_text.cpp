/*
 * Transcribes a recording by posting it to the speech service and turning the reply's segments
 * into timed transcripts. The transcribe method decides the route: accepted audio within the
 * upload limit goes straight to send, while other input is decoded to a sample spill that
 * send_parts cuts into WAV uploads. Both routes end in send, which builds the form, retries
 * passing failures and adds the part's start to the times. Input is checked when the function
 * returned by convert is run, not when convert is called.
 */
#include "platform/zanth_multimodal/openai_whisper_audio_to_text.hpp"

#include <map>
#include <optional>

#include <unistd.h>

#include <filesystem>

#include "formats/media/audio_decoder.hpp"
#include "formats/media/gst_setup.hpp"
#include "formats/media/media_errors.hpp"
#include "formats/media/pcm16_spill.hpp"
#include "formats/media/resampler.hpp"
#include "formats/media/sound_file.hpp"
#include "formats/mime/mime.hpp"
#include "net/http_client.hpp"
#include "net/multipart.hpp"
#include "net/retry.hpp"
#include "support/digest.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace zanth_tessel::zanth_multimodal {
namespace {

// The types the service takes, with the file extension it expects for each.
const std::map<std::string, std::string>& accepted_types() {
    // The extension ends up in the uploaded file name, so audio/mpeg is sent as "audio.mp3". A
    // type missing from this table is not refused; it takes the decoding route and is sent as WAV.
    static const std::map<std::string, std::string> types = {
        {"audio/x-wav", "wav"},  {"audio/wav", "wav"},   {"audio/mpeg", "mp3"},  {"audio/mp4", "m4a"},
        {"audio/x-m4a", "m4a"},  {"video/mp4", "mp4"},   {"audio/webm", "webm"}, {"video/webm", "webm"},
        {"audio/ogg", "ogg"},    {"audio/flac", "flac"}, {"audio/x-flac", "flac"}, {"video/mpeg", "mpeg"},
    };
    return types;
}

std::string default_base_url() {
    std::string env = environment_variable("OPENAI_BASE_URL").value_or("");
    return env.empty() ? "https://api.openai.com/v1" : env;
}

bool is_link(const std::string& s) { return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0; }

// Numeric text such as "1.5" is not converted; a null or non-number becomes an unset time.
std::optional<double> number(const Value& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

// The reply's error.message, else a short status line.
std::string failure_text(const net::HttpResponse& r) {
    // A body that is not JSON makes the parse throw; the empty handler lets control fall through
    // to the status line, so the HTTP failure is reported rather than the parse error.
    try {
        Value body = Value::parse(r.body);
        if (body.contains("error") && body["error"].is_object() && body["error"]["message"].is_string())
            return body["error"]["message"].get<std::string>();
    } catch (const std::exception&) {
    }
    return "transcription request failed with HTTP " + std::to_string(r.status);
}

constexpr int UPLOAD_RATE = 16000;

// A file of the given bytes in the temporary folder, removed when it goes.
class TempAudioFile {
public:
    explicit TempAudioFile(const std::string& bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zt-audio-XXXXXX").string();
        // mkstemp replaces the six X characters in place, so the pattern has to be a writable
        // string and holds the real name afterwards.
        UniqueFd fd(::mkstemp(pattern.data()));
        if (!fd) throw OSError("cannot create a temporary audio file");
        path_ = pattern;
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A write may take fewer bytes than asked, so the loop goes on from the count already
            // written; a return of zero or less ends it with an error.
            ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw OSError("cannot write a temporary audio file");
            done += static_cast<std::size_t>(n);
        }
    }
    ~TempAudioFile() { ::unlink(path_.c_str()); }
    TempAudioFile(const TempAudioFile&) = delete;
    TempAudioFile& operator=(const TempAudioFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The audio of the file at `path` as 16 kHz mono 16-bit samples, resampled as it is decoded and
// written to a temporary file as it comes: a recording of any length holds one block in memory.
media::Pcm16Spill decode_for_upload(const std::string& path) {
    // GStreamer must be initialised before a pipeline can be built.
    media::init_gstreamer();
    media::Pcm16Spill spill;
    // These buffers live outside the callback so that their storage is reused from block to block.
    std::vector<float> block, resampled;
    std::optional<media::Resampler> resampler;
    media::DecodeOptions options;
    options.consume = [&](std::span<const std::int16_t> samples, int rate) {
        // The resampler is set up from the first block's rate, before anything is spilled. Audio
        // already at 16000 Hz gets no resampler and is appended directly.
        if (!resampler && rate != UPLOAD_RATE && spill.size() == 0) resampler.emplace(rate, UPLOAD_RATE);
        block.resize(samples.size());
        // Dividing by 32768 maps the 16-bit range to -1.0 up to just under 1.0: -32768 gives -1.0
        // and 16384 gives 0.5.
        for (std::size_t i = 0; i < samples.size(); ++i) block[i] = static_cast<float>(samples[i] / 32768.0);
        if (!resampler) return spill.append(block);
        resampled.clear();
        resampler->process(block, resampled);
        spill.append(resampled);
    };
    media::DecodedAudio decoded;
    try {
        decoded = media::decode_audio(path, options);
    } catch (const media::MediaPipelineError& e) {
        throw ValueError(std::string("OpenAIWhisperAudioToText: the audio cannot be decoded: ") + e.what());
    }
    // A decode can end without an error and still yield no samples; this stops it before an empty
    // spill would lead to zero uploads and an empty result.
    if (decoded.chunks == 0 || !decoded.sample_rate || decoded.sample_count == 0)
        throw ValueError("OpenAIWhisperAudioToText: the input holds no audio");
    // The resampler may still hold samples after the last block; finish hands them over, and
    // without this step the end of the recording would be lost.
    if (resampler) {
        resampled.clear();
        resampler->finish(resampled);
        spill.append(resampled);
    }
    // The flush follows the last append and precedes the hand-over to send_parts, which reads the
    // samples back.
    spill.flush();
    return spill;
}

}  // namespace

std::optional<std::string> iso_639_1(const std::string& language) {
    static const std::map<std::string, std::string> codes = {
        {"afrikaans", "af"}, {"arabic", "ar"},   {"chinese", "zh"},    {"czech", "cs"},     {"danish", "da"},
        {"dutch", "nl"},     {"english", "en"},  {"finnish", "fi"},    {"french", "fr"},    {"german", "de"},
        {"greek", "el"},     {"hebrew", "he"},   {"hindi", "hi"},      {"hungarian", "hu"}, {"indonesian", "id"},
        {"italian", "it"},   {"japanese", "ja"}, {"korean", "ko"},     {"malay", "ms"},     {"norwegian", "no"},
        {"persian", "fa"},   {"polish", "pl"},   {"portuguese", "pt"}, {"romanian", "ro"},  {"russian", "ru"},
        {"spanish", "es"},   {"swedish", "sv"},  {"thai", "th"},       {"turkish", "tr"},   {"ukrainian", "uk"},
        {"vietnamese", "vi"},
    };
    std::string lower = zanth_tessel::text::ascii_lower(language);
    // Two-character input is lower-cased and returned without a lookup, so "EN" gives "en" and a
    // code absent from the table passes too.
    if (lower.size() == 2) return lower;
    auto it = codes.find(lower);
    if (it == codes.end()) return std::nullopt;
    return it->second;
}

// The base URL and the client are both built from options_, so options_ has to be initialised
// before them. Trailing slashes are dropped because send adds a path that begins with one.
OpenAIWhisperAudioToText::OpenAIWhisperAudioToText(std::string api_key, WhisperOptions options)
    : api_key_(std::move(api_key)),
      options_(std::move(options)),
      base_url_(options_.base_url.value_or(default_base_url())),
      http_(std::make_shared<net::HttpClient>(net::HttpClientOptions{.timeout = options_.timeout})) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

OpenAIWhisperAudioToText::~OpenAIWhisperAudioToText() = default;

std::function<std::vector<AudioTranscript>()> OpenAIWhisperAudioToText::convert(const std::string& source) {
    // The function copies the source but holds a plain pointer to this object, which must
    // therefore outlive it.
    return [this, source] { return transcribe(source); };
}

std::vector<AudioTranscript> OpenAIWhisperAudioToText::transcribe(const std::string& source) const {
    if (api_key_.empty()) throw ValueError("OpenAIWhisperAudioToText needs an API key; none was given");
    if (is_link(source)) throw ValueError("OpenAIWhisperAudioToText takes audio files or Base64 audio, not links");
    // 46 bytes is a 44-byte WAV header plus one 2-byte sample. It gives send_parts at least one
    // sample per part; with less, its step would be zero or its unsigned subtraction would wrap.
    if (options_.max_upload_bytes < 46) throw ValueError("OpenAIWhisperAudioToText: the upload limit is too small");
    // An existing file takes precedence over reading the string as Base64. Text with a NUL byte is
    // not tried as a path, since system calls would see it cut short at that byte.
    if (source.find('\0') == std::string::npos && fs::is_regular_file(source)) {
        // A file is read whole only when it goes as it is; otherwise it is decoded from where it lies.
        const std::string type = mime::from_file(source);
        auto accepted = accepted_types().find(type);
        if (accepted != accepted_types().end() && std::filesystem::file_size(source) <= options_.max_upload_bytes)
            return send(fs::read_file(source), "audio." + accepted->second, type, 0.0);
        return send_parts(decode_for_upload(source));
    }
    std::string audio;
    try {
        audio = digest::base64_decode(source);
    } catch (const ValueError&) {
        throw ValueError("OpenAIWhisperAudioToText: the source is neither a file nor Base64 audio");
    }
    // The type is judged from the decoded bytes, as Base64 input brings no file name.
    const std::string type = mime::from_buffer(audio);
    auto accepted = accepted_types().find(type);
    if (accepted != accepted_types().end() && audio.size() <= options_.max_upload_bytes)
        return send(std::move(audio), "audio." + accepted->second, type, 0.0);
    // The decoder reads from a path, so the bytes go to disk first; the named object keeps the
    // file in place until decoding has ended.
    const TempAudioFile file(audio);
    audio = {};
    return send_parts(decode_for_upload(file.path()));
}

// Consecutive WAV parts that each stay under the limit (a 44-byte header each), one in memory at
// a time, their times shifted to where each starts.
std::vector<AudioTranscript> OpenAIWhisperAudioToText::send_parts(const media::Pcm16Spill& samples) const {
    // With the default limit of 26214400 bytes, a part holds (26214400 - 44) / 2 = 13107178
    // samples, about 819.2 seconds at 16 kHz.
    const std::size_t per_part = (options_.max_upload_bytes - 44) / 2;
    std::vector<AudioTranscript> out;
    // The last part takes what is left, so no padding is added. Parts go out in order, and a
    // failure in one throws away the transcripts gathered before it.
    for (std::size_t at = 0; at < samples.size(); at += per_part) {
        std::string wav = samples.wav(at, std::min(per_part, samples.size() - at), UPLOAD_RATE);
        auto transcripts = send(std::move(wav), "audio.wav", "audio/x-wav", static_cast<double>(at) / UPLOAD_RATE);
        out.insert(out.end(), std::make_move_iterator(transcripts.begin()), std::make_move_iterator(transcripts.end()));
    }
    return out;
}

std::vector<AudioTranscript> OpenAIWhisperAudioToText::send(std::string audio, const std::string& filename,
                                                            const std::string& type, double offset) const {
    net::MultipartBody form;
    form.add_file("file", filename, type, std::move(audio));
    form.add_field("model", "whisper-1");
    form.add_field("response_format", "verbose_json");
    net::HttpRequest request;
    request.method = "POST";
    request.url = base_url_ + "/audio/transcriptions";
    request.headers = {{"Authorization", "Bearer " + api_key_}, {"Content-Type", form.content_type()}};
    request.body = form.body();

    net::RetryPolicy policy;
    policy.max_attempts = options_.max_attempts;
    policy.base_delay = options_.retry_base_delay;
    // Rate limiting, server errors, time-outs and lost connections may pass, so they are retried.
    // Other failures, such as a 401, would come back the same and end the call at once.
    policy.retry_on = [](const std::exception& e) {
        if (auto* status = dynamic_cast<const net::HTTPStatusError*>(&e)) return status->status() == 429 || status->status() >= 500;
        return dynamic_cast<const TimeoutError*>(&e) != nullptr || dynamic_cast<const ConnectionError*>(&e) != nullptr;
    };
    net::HttpResponse reply = net::with_retry(policy, [&] {
        net::HttpResponse r = http_->request(request);
        // These statuses are thrown inside the retried function because the policy decides by
        // exception; a returned reply would count as success. Other error statuses are returned
        // and dealt with after the loop.
        if (r.status == 429 || r.status >= 500)
            throw net::HTTPStatusError(net::remove_credentials(failure_text(r), request), r.status, r.error_excerpt);
        return r;
    });
    if (!reply.ok()) throw RuntimeError(net::remove_credentials(failure_text(reply), request));

    Value body = Value::parse(reply.body);
    std::optional<std::string> lang;
    if (body.contains("language") && body["language"].is_string()) lang = iso_639_1(body["language"].get<std::string>());
    std::vector<AudioTranscript> out;
    if (body.contains("segments") && body["segments"].is_array()) {
        for (const auto& s : body["segments"]) {
            AudioTranscript t{s.value("text", std::string()), number(s.value("start", Value())), number(s.value("end", Value())), lang};
            // For a whole upload the offset is 0. In a part starting at sample 13107178 the offset
            // is 819.198625, so a segment at 2.5 seconds is reported at 821.698625.
            if (t.start_time) *t.start_time += offset;
            if (t.end_time) *t.end_time += offset;
            out.push_back(std::move(t));
        }
    } else if (body.contains("text") && body["text"].is_string()) {
        // Without a segment list the whole text becomes one transcript with no times. An empty
        // segment list does not come here and gives an empty result.
        out.push_back({body["text"].get<std::string>(), std::nullopt, std::nullopt, lang});
    }
    return out;
}

}  // namespace zanth_tessel::zanth_multimodal
