#pragma once
// ChatServer: a local chat-completions endpoint (POST /v1/chat/completions) speaking the
// OpenAI-compatible JSON. By default it answers every request with the reply function's text
// (the user text upper-cased unless replaced). Tests can script the next replies (a status, a
// Retry-After, a raw body), delay every reply, and read what was sent: the captured requests,
// the peak number of requests in progress, and the count of requests whose client went away
// before the reply was written (abandoned).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/local_http_server.hpp"

namespace zt_test {

class ChatServer {
public:
    struct Scripted {
        int status = 200;
        std::string retry_after;  // header value; "" for none
        std::optional<std::string> body;  // raw body; a provider-style error when unset and status != 200
    };
    struct Captured {
        nlohmann::json body;
        std::string authorization;
    };

    ChatServer();

    std::string base_url() const { return http_.url() + "/v1"; }
    // The answer text for one request body; null content when it returns nullopt.
    void set_reply(std::function<std::optional<std::string>(const nlohmann::json& body)> reply);
    void script(Scripted next);
    void set_delay(double seconds) { delay_ms_ = static_cast<int>(seconds * 1000); }
    // Holds every reply (up to a minute) until release(), for tests of a client's time-out.
    void hold() { held_ = true; }
    void release() { held_ = false; }
    // Holds each request (up to 10 s) until `count` are in progress at once, so a test of a
    // concurrency bound sees the bound reached however slowly the client's threads start.
    void gather(int count) { gather_ = count; }

    std::vector<Captured> requests() const;
    int peak() const { return peak_.load(); }
    int abandoned() const { return abandoned_.load(); }
    int in_progress() const { return now_.load(); }
    void reset_counters();

    // The text part of a captured request's user message.
    static std::string user_text(const nlohmann::json& body);

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex mutex_;
    std::function<std::optional<std::string>(const nlohmann::json&)> reply_;
    std::deque<Scripted> script_;
    std::vector<Captured> requests_;
    std::atomic<int> delay_ms_{0};
    std::atomic<int> gather_{0};
    std::atomic<bool> held_{false};
    std::condition_variable gathered_;
    std::atomic<int> now_{0}, peak_{0}, abandoned_{0};
    LocalHttpServer http_;
};

}  // namespace zt_test
