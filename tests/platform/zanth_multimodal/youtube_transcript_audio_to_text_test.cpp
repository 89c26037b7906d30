/*
 * Checks the caption client against a local server that plays the service's three steps: the watch
 * page hands out a key, the player API lists the caption tracks, and the timedtext address returns
 * one track as XML. A test sets the track list and playability, calls run, which makes a new
 * client each time, and then compares the transcripts or the error. The recorded requests show
 * which steps were taken, in which order and with which values.
 */
#include "platform/zanth_multimodal/youtube_transcript_audio_to_text.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "common/local_http_server.hpp"
#include "platform/zanth_multimodal/expect_failure.hpp"
#include "support/errors.hpp"
#include "support/value.hpp"

namespace zanth_tessel::zanth_multimodal {
namespace {

using zt_test::expect_failure;

// The watch page, the player API and the timedtext track, as the service answers them.
struct YouTube {
    // Guards the state that handlers write. The tests read it without the lock, after run has
    // returned.
    std::mutex mutex;
    std::vector<std::string> requests;  // method and path, in order
    std::string player_body;            // what the player API was sent
    // Raw JSON pasted into the player's reply. It starts empty, which would make that reply
    // malformed, so set it before any run that gets as far as the player API.
    std::string tracks;                 // the captionTracks array
    std::string playability = R"({"status":"OK"})";
    zt_test::LocalHttpServer http;  // last: its thread stops before the state above goes

    YouTube() {
        http.server().Get("/watch", [this](const httplib::Request& req, httplib::Response& res) {
            record("GET /watch?v=" + req.get_param_value("v"));
            // The client has to find this key in the page's script and send it back in the player
            // request's key parameter.
            res.set_content(R"(<html><script>ytcfg.set({"INNERTUBE_API_KEY":"AIzaTestKey","X":1});</script></html>)",
                            "text/html");
        });
        http.server().Post("/youtubei/v1/player", [this](const httplib::Request& req, httplib::Response& res) {
            record("POST /youtubei/v1/player?key=" + req.get_param_value("key"));
            // Taken only after record has returned, since record locks the same mutex and
            // std::mutex cannot be locked twice by one thread.
            std::lock_guard lock(mutex);
            player_body = req.body;
            res.set_content(R"({"playabilityStatus":)" + playability +
                                R"(,"captions":{"playerCaptionsTracklistRenderer":{"captionTracks":)" + tracks + "}}}",
                            "application/json");
        });
        http.server().Get("/api/timedtext", [this](const httplib::Request& req, httplib::Response& res) {
            record("GET /api/timedtext?lang=" + req.get_param_value("lang"));
            // French gets the other XML form, with times in milliseconds: t=1500 and d=1000 become
            // 1.5 to 2.5 seconds.
            if (req.get_param_value("lang") == "fr") {
                res.set_content(R"(<?xml version="1.0" encoding="utf-8" ?><timedtext format="3"><body>)"
                                R"(<p t="1500" d="1000">Bonjour</p></body></timedtext>)",
                                "text/xml");
                return;
            }
            // The first text is escaped twice: reading the XML turns &amp;#39; into &#39;, and a
            // second pass makes it an apostrophe. The third entry holds only a space and must be
            // dropped, which leaves two transcripts.
            res.set_content(R"(<?xml version="1.0" encoding="utf-8" ?><transcript>)"
                            R"(<text start="0.5" dur="1.25">It&amp;#39;s a &lt;test&gt;</text>)"
                            R"(<text start="1.75" dur="2">second line</text><text start="4" dur="1"> </text></transcript>)",
                            "text/xml");
        });
        http.start();
    }
    void record(std::string line) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(line));
    }
    // An empty kind leaves the key out altogether, which marks a manual track; "asr" marks
    // automatic captions.
    std::string track(const std::string& lang, const std::string& kind) const {
        return R"({"baseUrl":")" + http.url() + "/api/timedtext?v=abc&lang=" + lang + R"(","languageCode":")" + lang +
               R"(")" + (kind.empty() ? "" : R"(,"kind":")" + kind + R"(")") + "}";
    }
};

std::vector<AudioTranscript> run(YouTube& yt, const std::string& link) {
    YouTubeTranscriptAudioToText client({.base_url = yt.http.url()});
    return client.convert(link)();
}

TEST(YouTubeTranscript, ThreeRequestsManualTrackFirst) {
    YouTube yt;
    // The automatic track stands first on purpose, so taking the first entry would ask for lang=en
    // instead of en-GB.
    yt.tracks = "[" + yt.track("en", "asr") + "," + yt.track("en-GB", "") + "]";
    auto out = run(yt, "https://www.youtube.com/watch?v=abc_DEF-123&t=5");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "It's a <test>");
    EXPECT_DOUBLE_EQ(*out[0].start_time, 0.5);
    EXPECT_DOUBLE_EQ(*out[0].end_time, 1.75);
    // The track's code is en-GB, but the transcript reports only the language part.
    EXPECT_EQ(out[0].lang_id, "en");
    // Tracks give a start and a duration, so the end is 1.75 + 2 = 3.75.
    EXPECT_DOUBLE_EQ(*out[1].end_time, 3.75);
    ASSERT_EQ(yt.requests.size(), 3u);
    EXPECT_EQ(yt.requests[0], "GET /watch?v=abc_DEF-123");
    EXPECT_EQ(yt.requests[1], "POST /youtubei/v1/player?key=AIzaTestKey");
    EXPECT_EQ(yt.requests[2], "GET /api/timedtext?lang=en-GB");
    EXPECT_EQ(Value::parse(yt.player_body)["videoId"], "abc_DEF-123");
    // Only automatic captions: those are taken; the millisecond format is read too.
    yt.requests.clear();
    yt.tracks = "[" + yt.track("fr", "asr") + "]";
    // A short link without a scheme is accepted too.
    out = run(yt, "youtu.be/xyz");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "Bonjour");
    EXPECT_DOUBLE_EQ(*out[0].start_time, 1.5);
    EXPECT_DOUBLE_EQ(*out[0].end_time, 2.5);
    EXPECT_EQ(out[0].lang_id, "fr");
}

TEST(YouTubeTranscript, RefusalsAndFailures) {
    YouTube yt;
    // Not a YouTube link: no request at all.
    for (std::string source : {"/tmp/talk.wav", "https://vimeo.com/1", "https://youtube.com.evil.org/watch?v=a"}) {
        // The last link holds youtube.com only as the beginning of a longer host name, so the host
        // must be compared whole and not by its prefix.
        SCOPED_TRACE(source);
        expect_failure<ValueError>([&] { run(yt, source); }, "YouTubeTranscriptAudioToText takes YouTube links only");
    }
    expect_failure<ValueError>([&] { run(yt, "https://www.youtube.com/"); }, "The YouTube link names no video");
    EXPECT_TRUE(yt.requests.empty());
    yt.tracks = "[]";
    expect_failure<RuntimeError>([&] { run(yt, "https://youtu.be/abc"); }, "No transcripts are available for this video");
    // A track elsewhere than the service is not fetched.
    yt.tracks = R"([{"baseUrl":"http://127.0.0.2:1/api/timedtext","languageCode":"en"}])";
    expect_failure<RuntimeError>([&] { run(yt, "https://youtu.be/abc"); },
                                 "The caption track is not on the YouTube service's own address");
    // The track list still holds the foreign address from the step above. Getting this message
    // instead of that one shows that playability is checked before the tracks.
    yt.playability = R"({"status":"LOGIN_REQUIRED","reason":"Sign in to confirm your age"})";
    expect_failure<RuntimeError>([&] { run(yt, "https://youtu.be/abc"); },
                                 "The video is not playable: Sign in to confirm your age");
    // The id can also stand in the path, after shorts or embed, and a query behind it is cut off.
    EXPECT_EQ(YouTubeTranscriptAudioToText::video_id("https://m.youtube.com/shorts/Q1w2E3"), "Q1w2E3");
    EXPECT_EQ(YouTubeTranscriptAudioToText::video_id("https://www.youtube.com/embed/zz9?x=1"), "zz9");
}

}  // namespace
}  // namespace zanth_tessel::zanth_multimodal
