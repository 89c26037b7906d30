/*
 * Fetches a video's existing captions instead of transcribing its sound. The transcribe method
 * works as a chain in which each reply feeds the next request: the link gives the video ID, the
 * watch page gives a key, the player reply lists the caption tracks, and the chosen track's XML is
 * parsed into timed transcripts. A failure at one step throws and ends the chain. The helpers
 * before it handle IDs, escaping and XML and keep no state between calls.
 */
#include "platform/zanth_multimodal/youtube_transcript_audio_to_text.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "net/http_client.hpp"
#include "net/link_patterns.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/libxml_messages.hpp"
#include "support/text.hpp"

namespace zanth_tessel::zanth_multimodal {
namespace {

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Reading stops at the first character that cannot be in an ID, so "AbC_1-x?t=5" gives "AbC_1-x";
// the result is empty when none fits.
std::string take_id(const std::string& s, std::size_t at) {
    std::size_t end = at;
    while (end < s.size() && id_char(s[end])) ++end;
    return s.substr(at, end - at);
}

std::string url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte is taken as unsigned because it indexes the digit table: 0xE9 gives digits 14 and
    // 9, so "%E9", where a negative char would index outside the table.
    for (unsigned char c : s) {
        if (id_char(static_cast<char>(c)) || c == '.' || c == '~') out.push_back(static_cast<char>(c));
        else out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

// The value of "INNERTUBE_API_KEY":"..." in the watch page.
std::string innertube_key(const std::string& page) {
    const std::string marker = "\"INNERTUBE_API_KEY\":";
    std::size_t at = page.find(marker);
    if (at == std::string::npos) return "";
    // Searching for the next quote rather than assuming its place allows white space after the
    // colon. Each failed search returns an empty string, which transcribe reports as a missing
    // key.
    at = page.find('"', at + marker.size());
    if (at == std::string::npos) return "";
    std::size_t end = page.find('"', at + 1);
    if (end == std::string::npos) return "";
    return page.substr(at + 1, end - at - 1);
}

// Entities left in caption text after XML parsing (the service escapes HTML inside XML).
std::string unescape_html(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        std::size_t semi = s.find(';', i);
        // A semicolon more than 10 characters on belongs to ordinary text, so the ampersand is
        // kept as it stands. Names of up to 9 characters are considered.
        if (semi == std::string::npos || semi - i > 10) {
            out.push_back('&');
            continue;
        }
        std::string name = s.substr(i + 1, semi - i - 1);
        std::string repl;
        if (name == "amp") repl = "&";
        else if (name == "lt") repl = "<";
        else if (name == "gt") repl = ">";
        else if (name == "quot") repl = "\"";
        else if (name == "apos") repl = "'";
        else if (name.size() > 1 && name[0] == '#') {
            char* end = nullptr;
            // Both numeric forms are read: "&#39;" and "&#x27;" each give code 39, an apostrophe.
            long cp = name[1] == 'x' || name[1] == 'X' ? std::strtol(name.c_str() + 2, &end, 16)
                                                      : std::strtol(name.c_str() + 1, &end, 10);
            // The whole name has to be digits and the code within Unicode's range. Bare "&#x;"
            // parses as 0 and is refused by the lower bound.
            if (end && *end == '\0' && cp > 0 && cp <= 0x10FFFF) repl = text::encode(static_cast<char32_t>(cp));
        }
        // For an unknown entity the ampersand alone is written here; the following characters are
        // then copied by the next rounds, so the text comes out unchanged.
        if (repl.empty()) {
            out.push_back('&');
            continue;
        }
        out += repl;
        // Jumping to the semicolon means replaced text is not scanned again: "&amp;lt;" becomes
        // "&lt;" and not "<".
        i = semi;
    }
    return out;
}

struct XmlDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::optional<double> attribute_number(xmlNode* node, const char* name, double scale) {
    xmlChar* raw = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!raw) return std::nullopt;
    // The attribute text is copied so that libxml2's buffer can be freed before any of the returns
    // below.
    std::string s(reinterpret_cast<const char*>(raw));
    xmlFree(raw);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The full text must be a number, so "12s" is refused. Empty text needs its own test because
    // strtod then stops at the terminator as it does after a complete number.
    if (s.empty() || !end || *end != '\0') return std::nullopt;
    return v * scale;
}

std::string node_text(xmlNode* node) {
    // The content includes the text of nested elements, so a caption line split into several child
    // elements comes back joined.
    xmlChar* raw = xmlNodeGetContent(node);
    std::string s = raw ? reinterpret_cast<const char*>(raw) : "";
    xmlFree(raw);
    return unescape_html(s);
}

// <transcript><text start= dur=> (seconds) or <timedtext><body><p t= d=> (milliseconds).
void collect(xmlNode* node, const std::optional<std::string>& lang, std::vector<AudioTranscript>& out) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        std::string name = reinterpret_cast<const char*>(n->name);
        const bool seconds = name == "text";
        if (seconds || name == "p") {
            // Scaling brings both formats to seconds: t="1500" becomes 1.5, while start="1.5"
            // stays 1.5.
            auto start = attribute_number(n, seconds ? "start" : "t", seconds ? 1.0 : 0.001);
            auto dur = attribute_number(n, seconds ? "dur" : "d", seconds ? 1.0 : 0.001);
            std::optional<double> end;
            // A start without a duration gives an end equal to the start; without a start both
            // times stay unset, even if a duration is present.
            if (start) end = *start + dur.value_or(0.0);
            std::string text = node_text(n);
            // Stripping serves the emptiness test alone; the stored text keeps its outer spaces.
            if (!text::strip(text).empty()) out.push_back({std::move(text), start, end, lang});
        } else {
            // Other elements are wrappers such as the body, so their children are searched with
            // the same rules. The walk follows document order, which is the order of the result.
            collect(n->children, lang, out);
        }
    }
}

std::vector<AudioTranscript> parse_timedtext(const std::string& xml, const std::optional<std::string>& lang) {
    // libxml2's memory parser takes the length as an int, so a longer reply could not be passed to
    // it correctly.
    if (xml.size() > static_cast<std::size_t>(INT32_MAX)) throw ValueError("timedtext reply is too large");
    static std::once_flag init;
    // The parser's global set-up runs once per process, even when several threads parse their
    // first track together.
    std::call_once(init, [] { xmlInitParser(); });
    // XML_PARSE_NONET keeps the parser from fetching anything the document refers to.
    std::unique_ptr<xmlDoc, XmlDocFree> doc(logging::read_xml_memory(
        xml, "timedtext.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING, "zanth_tessel.youtube"));
    if (!doc) throw RuntimeError("The caption track is not valid XML");
    std::vector<AudioTranscript> out;
    collect(xmlDocGetRootElement(doc.get()), lang, out);
    return out;
}

std::string service_failure(const net::HttpResponse& r, const std::string& what) {
    return "YouTube " + what + " request failed with HTTP " + std::to_string(r.status);
}

}  // namespace

std::string YouTubeTranscriptAudioToText::video_id(const std::string& link) {
    if (!net::is_youtube_url(link)) return "";
    // Markers are sought in a lower-cased copy, but the ID is cut from the link itself because
    // letter case matters in video IDs. The first marker found decides, in the order short link,
    // query parameter, path.
    std::string lower = text::lower(link);
    std::size_t at = lower.find("youtu.be/");
    if (at != std::string::npos) return take_id(link, at + 9);
    for (const char* key : {"?v=", "&v="}) {
        at = lower.find(key);
        if (at != std::string::npos) return take_id(link, at + 3);
    }
    for (const char* path : {"/shorts/", "/embed/", "/live/", "/v/"}) {
        at = lower.find(path);
        if (at != std::string::npos) return take_id(link, at + std::string(path).size());
    }
    return "";
}

// Trailing slashes are removed because the request paths bring their own, and the caption address
// is later compared with the base URL plus one slash.
YouTubeTranscriptAudioToText::YouTubeTranscriptAudioToText(YouTubeTranscriptOptions options)
    : options_(std::move(options)),
      http_(std::make_shared<net::HttpClient>(
          net::HttpClientOptions{.timeout = options_.timeout, .max_body_bytes = options_.max_reply_bytes})) {
    while (!options_.base_url.empty() && options_.base_url.back() == '/') options_.base_url.pop_back();
}

YouTubeTranscriptAudioToText::~YouTubeTranscriptAudioToText() = default;

std::function<std::vector<AudioTranscript>()> YouTubeTranscriptAudioToText::convert(const std::string& source) {
    // As the function holds a plain pointer to this object, the object must still exist when it is
    // run; the source is copied.
    return [this, source] { return transcribe(source); };
}

std::vector<AudioTranscript> YouTubeTranscriptAudioToText::transcribe(const std::string& source) const {
    if (!net::is_youtube_url(source)) throw ValueError("YouTubeTranscriptAudioToText takes YouTube links only");
    const std::string id = video_id(source);
    if (id.empty()) throw ValueError("The YouTube link names no video");

    net::HttpResponse page = http_->get(options_.base_url + "/watch?v=" + url_encode(id),
                                        {{"Accept-Language", "en-US"}});
    if (!page.ok()) throw RuntimeError(service_failure(page, "watch page"));
    const std::string key = innertube_key(page.body);
    if (key.empty()) throw RuntimeError("The YouTube watch page holds no INNERTUBE_API_KEY");

    // The video ID travels in the JSON body, while the key read from the page goes into the query.
    Value request = {{"context", {{"client", {{"clientName", "ANDROID"}, {"clientVersion", "20.10.38"}}}}},
                     {"videoId", id}};
    net::HttpResponse player = http_->post_json(options_.base_url + "/youtubei/v1/player?key=" + url_encode(key),
                                                json::dumps(request));
    if (!player.ok()) throw RuntimeError(service_failure(player, "player"));
    Value reply = json::loads(player.body);
    if (!reply.is_object()) throw RuntimeError("The YouTube player reply is not a JSON object");
    const Value status = reply.value("playabilityStatus", Value::object());
    // A reply without a status counts as playable; any other status than "OK" ends here with the
    // service's reason, before captions are looked for.
    if (status.is_object() && status.value("status", "OK") != "OK")
        throw RuntimeError("The video is not playable: " + status.value("reason", std::string("no reason given")));
    // Each missing level falls back to an empty value, so a video without captions ends in the "No
    // transcripts" error below and not in a lookup failure.
    const Value tracks = reply.value("captions", Value::object())
                             .value("playerCaptionsTracklistRenderer", Value::object())
                             .value("captionTracks", Value::array());
    const Value* chosen = nullptr;
    // The first pass accepts tracks not marked "asr" and the second those that are. With an "asr"
    // track listed before an unmarked one, the unmarked one wins; within a pass the first usable
    // track is taken, whatever its language.
    for (int pass = 0; pass < 2 && !chosen; ++pass) {
        for (const auto& t : tracks) {
            if (!t.is_object() || !t.contains("baseUrl") || !t["baseUrl"].is_string()) continue;
            const bool automatic = t.value("kind", std::string()) == "asr";
            if (automatic == (pass == 1)) {
                // The pointer refers into tracks, which must stay unchanged and alive until the
                // address has been read from it.
                chosen = &t;
                break;
            }
        }
    }
    if (!chosen) throw RuntimeError("No transcripts are available for this video");

    std::optional<std::string> lang;
    if (chosen->contains("languageCode") && (*chosen)["languageCode"].is_string()) {
        std::string code = text::lower((*chosen)["languageCode"].get<std::string>());
        // The region is dropped, so "en-US" gives "en"; without a hyphen find returns npos and the
        // whole code is kept.
        lang = code.substr(0, code.find('-'));
    }
    std::string track_url = (*chosen)["baseUrl"].get<std::string>();
    // A relative address is completed first so that it passes the prefix test below. That test
    // includes the slash after the base URL, so a longer host name that merely begins with the
    // same letters does not match.
    if (!track_url.empty() && track_url[0] == '/') track_url = options_.base_url + track_url;
    // The reply names the track's address; only the service's own is fetched.
    if (track_url.rfind(options_.base_url + "/", 0) != 0)
        throw RuntimeError("The caption track is not on the YouTube service's own address");
    net::HttpResponse track = http_->get(track_url);
    if (!track.ok()) throw RuntimeError(service_failure(track, "caption track"));
    return parse_timedtext(track.body, lang);
}

}  // namespace zanth_tessel::zanth_multimodal
