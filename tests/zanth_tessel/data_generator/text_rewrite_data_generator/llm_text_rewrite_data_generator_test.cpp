/*
 * Sends chosen elements to a chat model on a local server and checks which texts are replaced,
 * which stay and what a failure does to the rest. The fixture points the Google base URL at that
 * server, so requests can be counted, delayed and answered by script. A failed or empty answer
 * keeps the original text and logs a warning, whereas an element whose request cannot be built
 * fails the whole call and stops the other workers. Options given to generate override those set
 * at construction.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/chat_server.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/data_generator/text_rewrite_data_generator.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::data_generator;
using zanth_core::LogLevel;

namespace {

Value element(const std::string& text, const std::string& structure, Value extra = Value::object()) {
    Value metadata = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
    for (const auto& [k, v] : extra.items()) metadata[k] = v;
    return {{"text", text}, {"structure", structure}, {"metadata", metadata}};
}

// The server must be declared before the environment scope: members are initialised in this order
// and the scope needs the server's address. On the way out the scope ends first.
class Rewrite : public ::testing::Test {
protected:
    // With structures left null no filter applies, and elements of different structures are all
    // rewritten.
    LLMTextRewriteOptions options(Value structures = nullptr) {
        LLMTextRewriteOptions o;
        o.model_api_keys = {{"google/gemini-2.5-flash", "g-secret"}};
        o.default_structures_to_rewrite = std::move(structures);
        // Without retries an element makes one request, so request counts are exact and a scripted
        // error is not hidden by a second attempt.
        o.default_retry_config = {{"max_retries", 0}, {"timeout", 60}};
        return o;
    }
    zt_test::ChatServer server_;
    zanth_tessel::EnvironmentScope google_url_{{"GOOGLE_BASE_URL", server_.base_url()}};
};

TEST_F(Rewrite, RewritesChosenElementsInOrder) {
    LLMTextRewriteDataGenerator generator(options(Value::array({"paragraph"})));
    Value in = Value::array({element("a", "paragraph"), element("b", "table"), element("c", "paragraph")});
    // Shows that an element that is not chosen is still reduced to the three known keys when
    // others in the list are rewritten.
    in[1]["extra"] = true;
    Value out = generator.generate(in);
    // The answer is stored as the model gave it, with the tags around the text kept.
    EXPECT_EQ(out[0]["text"], "<ELEMENT_TEXT>\nA\n</ELEMENT_TEXT>");
    EXPECT_EQ(out[1], element("b", "table"));
    EXPECT_EQ(out[2]["text"], "<ELEMENT_TEXT>\nC\n</ELEMENT_TEXT>");
    auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 2u);
    // The two requests may arrive in either order; the checks read just the key and the system
    // prompt, which are the same for both.
    EXPECT_EQ(sent[0].authorization, "Bearer g-secret");
    EXPECT_EQ(sent[0].body["messages"][0]["content"].get<std::string>().size(), 1736u);
    generator.generate(in);
    EXPECT_EQ(generator.cache_size(), 1u);
    // Disabled and no-match paths give the very list back, even an invalid one.
    Value invalid = Value::array({{{"nothing", 1}}});
    EXPECT_EQ(generator.generate(invalid, Kwargs{{"text_rewrite_enabled", nullptr}}), invalid);
    // Nothing matches an empty list of structures, so the extra key set above is still there,
    // unlike in the run that rewrote something.
    EXPECT_EQ(generator.generate(in, Kwargs{{"structures_to_rewrite", Value::array()}}), in);
    EXPECT_THROW(generator.generate(in, Kwargs{{"structures_to_rewrite", "paragraph"}}), TypeError);
}

TEST_F(Rewrite, FailedOrEmptyAnswersKeepTheTextAndLogNoSecrets) {
    zanth_core::LogCapture logs;
    LLMTextRewriteDataGenerator generator(options());
    // Chooses the answer by a word in the element's own text, so it does not depend on the order
    // of requests.
    server_.set_reply([](const nlohmann::json& body) -> std::optional<std::string> {
        std::string text = zt_test::ChatServer::user_text(body);
        if (text.find("empty") != std::string::npos) return std::string();
        if (text.find("null") != std::string::npos) return std::nullopt;
        if (text.find("blank") != std::string::npos) return std::string("   ");
        return std::string("ok");
    });
    // The error body repeats the key, which must not reach the log. One request at a time below
    // makes sure that this answer meets the first element.
    server_.script({401, "", nlohmann::json{{"error", {{"message", "invalid key g-secret"}}}}.dump()});
    Value in = Value::array({element("private words", "paragraph", {{"chunk_id", "c-1"}}), element("empty", "p"),
                             element("null", "p"), element("blank", "p"), element("fine", "p")});
    Value out = generator.generate(in, Kwargs{{"max_concurrent_requests", 1}});
    EXPECT_EQ(out[0]["text"], "private words");
    EXPECT_EQ(out[1]["text"], "empty");
    EXPECT_EQ(out[2]["text"], "null");
    // Spaces alone do not count as an empty answer, so they replace the original text.
    EXPECT_EQ(out[3]["text"], "   ");
    EXPECT_EQ(out[4]["text"], "ok");
    EXPECT_TRUE(logs.contains(LogLevel::warning, "LLM request failed for element with chunk id 'c-1'. Preserving original text. Error: google chat request failed with HTTP 401"));
    // Elements without a chunk id are named by their structure in the log; the first element is
    // named by its id c-1.
    EXPECT_TRUE(logs.contains(LogLevel::warning, "LLM returned empty text for element with structure 'p'. Preserving original text."));
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find("g-secret"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("private words"), std::string::npos) << record.message;
    }
}

TEST_F(Rewrite, BoundsMediaAndAbortedBatches) {
    // The same lower bound holds for the constructor and for a single call, so 0 fails here before
    // there is a generator to use.
    EXPECT_THROW(LLMTextRewriteDataGenerator([] { LLMTextRewriteOptions o; o.max_concurrent_requests = 0; return o; }()), ValueError);
    LLMTextRewriteDataGenerator generator(options());
    Value in = Value::array();
    for (int i = 0; i < 12; ++i) in.push_back(element("t" + std::to_string(i), "p"));
    try {
        generator.generate(in, Kwargs{{"max_concurrent_requests", 0}});
        FAIL();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "max_concurrent_requests must be >= 1, got 0. This parameter controls the maximum number of concurrent LLM API requests.");
    }
    server_.set_delay(0.05);
    server_.gather(4);
    // Twelve elements with a bound of 4 must reach exactly 4 requests at a time, neither more nor
    // fewer.
    generator.generate(in, Kwargs{{"max_concurrent_requests", 4}});
    EXPECT_EQ(server_.peak(), 4);
    server_.gather(0);

    // Two images (Base64 and URL) go along in media order; audio does not.
    server_.set_delay(0);
    // Clears the earlier requests, so index 0 below is the one with the media.
    server_.reset_counters();
    Value media = Value::array({{{"media_type", "image"}, {"media_content", "R0lGODlh"}, {"media_content_type", "base64"}},
                                {{"media_type", "audio"}, {"media_content", "x"}, {"media_content_type", "base64"}},
                                {{"media_type", "image"}, {"media_content", "https://example.com/a.png"}, {"media_content_type", "url"}}});
    generator.generate(Value::array({element("m", "p", {{"media", media}})}));
    auto content = server_.requests().at(0).body["messages"][1]["content"];
    // The prompt text comes first, then the two images.
    ASSERT_EQ(content.size(), 3u);
    // The media entry names no image format, so the type in the data URL is worked out from the
    // content.
    EXPECT_EQ(content[1]["image_url"]["url"], "data:image/gif;base64,R0lGODlh");
    EXPECT_EQ(content[2]["image_url"]["url"], "https://example.com/a.png");

    // An attachment that cannot be built fails the call: waiting elements never start, in-flight
    // requests are abandoned, and every worker has ended when generate returns.
    server_.reset_counters();
    server_.set_delay(40.0);
    Value broken = in;
    // Lacks media_content_type, so building the attachment raises a KeyError. At index 3 it is
    // among the first six elements, which start while the others wait.
    broken[3] = element("bad", "p", {{"media", Value::array({{{"media_type", "image"}, {"media_content", "x"}}})}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(generator.generate(broken, Kwargs{{"max_concurrent_requests", 6}}), KeyError);
    // The server holds each reply for 40 s: returning well before shows the in-flight requests
    // were aborted; the margin is wide enough for a busy machine.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
    // The bound of 6 is also the most that can have been sent: the elements from index 6 on were
    // never started.
    EXPECT_LE(server_.requests().size(), 6u);
}

}  // namespace
