#include "platform/zanth_inference/lm_invoker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/chat_server.hpp"
#include "net/http_errors.hpp"
#include "platform/zanth_inference/lm_request_processor.hpp"
#include "support/digest.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"

using namespace zanth_inference;
using zanth_tessel::Value;
using nlohmann::json;

namespace {

LMInvokerConfig fast_retries(int max_retries, double max_delay = 0.05) {
    LMInvokerConfig config;
    config.retry_config = zanth_core::RetryConfig(
        Value{{"max_retries", max_retries}, {"base_delay", 0.001}, {"max_delay", max_delay}, {"jitter", false}, {"timeout", 30}});
    return config;
}

std::string error_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(PromptBuilder, OnePassFilling) {
    struct Case {
        const char* templ;
        const char* expected;
    };
    const Case cases[] = {
        {"<T>\n{text}\n</T>", "<T>\nv{text}{{x}}\n</T>"},  // the value is never rescanned
        {"{{text}} {text}", "{text} v{text}{{x}}"},
        {"{unknown} {text", "{unknown} {text"},
        {"a }} b {{ c } d {", "a } b { c } d {"},
        {"{{{text}}}", "{v{text}{{x}}}"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PromptBuilder::fill(c.templ, {{"text", "v{text}{{x}}"}}), c.expected) << c.templ;
    PromptBuilder builder("sys {text}", "user {text}");
    EXPECT_EQ(builder.user_prompt({{"text", "T"}}), "user T");
}

TEST(Attachment, Base64DataUrlsAndUrls) {
    std::string png = zanth_tessel::digest::base64_encode(std::string("\x89PNG\r\n\x1a\n0000", 12));
    Attachment a = Attachment::from_base64(png);
    EXPECT_EQ(a.mime_type(), "image/png");
    EXPECT_EQ(a.url(), "data:image/png;base64," + png);
    std::string jpeg = zanth_tessel::digest::base64_encode("\xff\xd8\xff\xe0xx");
    EXPECT_EQ(Attachment::from_base64(jpeg).mime_type(), "image/jpeg");
    EXPECT_EQ(Attachment::from_base64("data:image/gif;base64,R0lGODlh").url(), "data:image/gif;base64,R0lGODlh");
    EXPECT_EQ(Attachment::from_url("https://example.com/a.png").url(), "https://example.com/a.png");
    for (const char* bad : {"not base64!", "", "data:image/png,plain", "data:image/png;base64,%%%"})
        EXPECT_THROW(Attachment::from_base64(bad), zanth_tessel::ValueError) << bad;
    for (const char* bad : {"file:///etc/passwd", "ftp://x/y", "javascript:alert(1)", "a.png"})
        EXPECT_THROW(Attachment::from_url(bad), zanth_tessel::ValueError) << bad;
}

TEST(BuildLMInvoker, ProvidersEndpointsAndKeys) {
    EXPECT_THROW(build_lm_invoker("anthropic/claude", std::string("k")), zanth_tessel::ValueError);
    EXPECT_THROW(build_lm_invoker("no-slash", std::string("k")), zanth_tessel::ValueError);
    {
        zanth_tessel::EnvironmentScope unset({{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt}});
        EXPECT_THROW(build_lm_invoker("openai/gpt-4o-mini"), zanth_tessel::ValueError);
        EXPECT_EQ(build_lm_invoker("openai/gpt-4o-mini", std::string("k"))->base_url(), "https://api.openai.com/v1");
    }
    {
        zanth_tessel::EnvironmentScope google_env(
            {{"GOOGLE_BASE_URL", "http://127.0.0.1:9/v1beta/openai/"}, {"GOOGLE_API_KEY", "g-env"}});
        auto google = build_lm_invoker("google/gemini-2.5-flash");
        EXPECT_EQ(google->base_url(), "http://127.0.0.1:9/v1beta/openai");
        EXPECT_EQ(google->model_name(), "gemini-2.5-flash");
        zanth_tessel::EnvironmentScope file_url({{"GOOGLE_BASE_URL", "file:///tmp"}});
        EXPECT_THROW(build_lm_invoker("google/gemini-2.5-flash"), zanth_tessel::ValueError);
    }
}

TEST(LMInvoker, RequestShapeAndAnswer) {
    zt_test::ChatServer server;
    LMInvokerConfig config;
    config.default_hyperparameters = Value{{"temperature", 0.2}, {"max_tokens", 50}};
    LMInvoker invoker("openai", "gpt-x", server.base_url(), "sk-live", config);
    auto output = invoker.invoke("be brief", "hello", {Attachment::from_url("https://example.com/p.png")});
    EXPECT_EQ(output.text, "HELLO");
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.authorization, "Bearer sk-live");
    EXPECT_EQ(sent.body.dump(),
              R"({"max_tokens":50,"messages":[{"content":"be brief","role":"system"},{"content":[{"text":"hello","type":"text"},)"
              R"({"image_url":{"url":"https://example.com/p.png"},"type":"image_url"}],"role":"user"}],"model":"gpt-x","temperature":0.2})");
    server.set_reply([](const json&) { return std::nullopt; });
    EXPECT_FALSE(invoker.invoke("", "x").text.has_value());
    EXPECT_EQ(server.requests().at(1).body["messages"].size(), 1u);  // no empty system message
}

TEST(LMInvoker, RetriesTransientFailuresHonouringRetryAfter) {
    zt_test::ChatServer server;
    server.script({429, "1", std::nullopt});
    server.script({500, "", std::nullopt});
    LMInvoker invoker("openai", "m", server.base_url(), "k", fast_retries(3, 2.0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(invoker.invoke("", "ok").text, "OK");
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.9);  // Retry-After: 1
    EXPECT_EQ(server.requests().size(), 3u);

    // A Retry-After of hours waits the maximum delay at most.
    server.script({429, "36000", std::nullopt});
    LMInvoker capped("openai", "m", server.base_url(), "k", fast_retries(1, 0.05));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(capped.invoke("", "b").text, "B");
    // Only a wait of hours would be wrong; a busy machine may be slow.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
}

TEST(LMInvoker, FinalStatusesAndErrorsCarryNoSecrets) {
    zt_test::ChatServer server;
    for (int status : {400, 401, 403, 404}) {
        server.reset_counters();
        server.script({status, "", json{{"error", {{"message", "bad key sk-live-secret and " + std::string(400, 'x')}}}}.dump()});
        LMInvoker invoker("openai", "m", server.base_url(), "sk-live-secret", fast_retries(3));
        try {
            invoker.invoke("", "private element text");
            ADD_FAILURE() << status;
        } catch (const zanth_tessel::net::HTTPStatusError& error) {
            std::string what = error.what();
            EXPECT_EQ(error.status(), status);
            EXPECT_NE(what.find("openai chat request failed with HTTP " + std::to_string(status)), std::string::npos) << what;
            EXPECT_EQ(what.find("sk-live-secret"), std::string::npos) << what;
            EXPECT_EQ(what.find("private element text"), std::string::npos);
            EXPECT_LT(what.size(), 300u);
            EXPECT_TRUE(error.body().empty());
        }
        EXPECT_EQ(server.requests().size(), 1u) << status;  // final: no retry
    }
    server.reset_counters();
    for (int i = 0; i < 3; ++i) server.script({503, "", std::nullopt});
    LMInvoker invoker("openai", "m", server.base_url(), "k", fast_retries(2));
    EXPECT_NE(error_text([&] { invoker.invoke("", "x"); }).find("HTTP 503: scripted failure 503"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(LMInvoker, BadRepliesAreClearErrors) {
    zt_test::ChatServer server;
    LMInvoker invoker("openai", "m", server.base_url(), "k", fast_retries(0));
    std::string deep(200, '[');
    const std::string bodies[] = {
        "not json", "{}", R"({"choices": []})", R"({"choices": [{"message": "text"}]})",
        R"({"choices": [{"message": {"content": 5}}]})", R"([1, 2])", deep,
    };
    for (const auto& body : bodies) {
        server.script({200, "", body});
        EXPECT_THROW(invoker.invoke("", "x"), zanth_tessel::ValueError) << body;
    }
    // A closed connection and a stalled one are transport failures, not hangs.
    LMInvoker nowhere("openai", "m", "http://127.0.0.1:9/v1", "k", fast_retries(0));
    EXPECT_THROW(nowhere.invoke("", "x"), zanth_tessel::ConnectionError);
    server.hold();
    LMInvokerConfig slow = fast_retries(0);
    slow.retry_config = slow.retry_config->model_copy(Value{{"timeout", 0.3}});
    LMInvoker stalled("openai", "m", server.base_url(), "k", slow);
    EXPECT_THROW(stalled.invoke("", "x"), zanth_tessel::TimeoutError);
    server.release();
}

TEST(LMRequestProcessor, FillsTextAndSendsAttachmentsFromManyThreads) {
    zt_test::ChatServer server;
    auto invoker = std::make_shared<LMInvoker>("google", "g", server.base_url(), "k");
    LMRequestProcessor processor(std::make_shared<PromptBuilder>("clean", "<E>\n{text}\n</E>"), invoker);
    std::vector<std::thread> threads;
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { answers[i] = processor.process("t" + std::to_string(i)).text.value_or(""); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[i], "<E>\nT" + std::to_string(i) + "\n</E>");
    std::string gif = "data:image/gif;base64,R0lGODlh";
    processor.process("x", std::vector<Attachment>{Attachment::from_base64(gif)});
    auto last = server.requests().back().body;
    EXPECT_EQ(last["messages"][1]["content"][1]["image_url"]["url"], gif);
}

}  // namespace
