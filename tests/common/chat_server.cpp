/*
 * Plays a chat-completions provider for tests: each request is counted, recorded, matched with the
 * next scripted reply or the reply function, and answered at once or held back. The HTTP library
 * runs handle() on many threads, so mutex_ guards the script, the reply function and the recorded
 * requests, while the counters and switches are atomics. Each scripted entry serves one request,
 * in the order queued.
 */
#include "common/chat_server.hpp"

#include <chrono>
#include <csignal>
#include <thread>

namespace zt_test {

using nlohmann::json;

namespace {
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}
}  // namespace

ChatServer::ChatServer() {
    std::signal(SIGPIPE, SIG_IGN);  // a client that went away must not end the test program
    reply_ = [](const json& body) -> std::optional<std::string> { return upper(user_text(body)); };
    // A held, delayed or gathered request keeps its thread, so the pool size limits how many can
    // be in progress together.
    http_.server().new_task_queue = [] { return new httplib::ThreadPool(128); };
    // The held-back reply goes out in small writes; without this, Nagle's algorithm waits for the
    // client's delayed acknowledgement before each one.
    http_.server().set_tcp_nodelay(true);
    http_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    http_.start();
}

std::string ChatServer::user_text(const json& body) {
    if (!body.contains("messages")) return "";
    for (const auto& message : body["messages"]) {
        if (message.value("role", "") != "user") continue;
        const auto& content = message["content"];
        if (content.is_string()) return content.get<std::string>();
        for (const auto& part : content)
            if (part.value("type", "") == "text") return part.value("text", "");
    }
    return "";
}

void ChatServer::set_reply(std::function<std::optional<std::string>(const json&)> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

void ChatServer::script(Scripted next) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(next));
}

std::vector<ChatServer::Captured> ChatServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ChatServer::reset_counters() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    // now_ is left alone: requests still running will decrement it, and zeroing it would drive it
    // below zero.
    peak_ = 0;
    abandoned_ = 0;
}

void ChatServer::handle(const httplib::Request& req, httplib::Response& res) {
    int now = ++now_;
    // Raises peak_ to `now` without a lock; a failed exchange reloads `seen`. With now 5 and peak
    // 3, another thread storing 4 causes a retry, while one storing 6 ends the loop.
    for (int seen = peak_.load(); now > seen && !peak_.compare_exchange_weak(seen, now);) {}
    if (int count = gather_.load(); count > 0) {
        // peak_ was raised outside the mutex, so taking it before notifying keeps a waiter from
        // missing the wake-up between its test and its sleep. Because the peak is tested, later
        // requests pass straight through once `count` was reached, until reset_counters().
        std::unique_lock lock(mutex_);
        gathered_.notify_all();
        gathered_.wait_for(lock, std::chrono::seconds(10), [&] { return peak_.load() >= count; });
    }
    // Bad JSON yields a discarded value instead of an exception; it is still recorded, and
    // user_text() gives "" for it.
    json body = json::parse(req.body, nullptr, false);
    Scripted next;
    std::function<std::optional<std::string>(const json&)> reply;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({body, req.get_header_value("Authorization")});
        if (!script_.empty()) {
            next = script_.front();
            script_.pop_front();
        }
        // Copied so that it runs outside the lock: it may then call set_reply() or requests()
        // itself, but it can also run on several threads at once.
        reply = reply_;
    }
    std::string text;
    if (next.body) {
        text = *next.body;
    } else if (next.status != 200) {
        text = json{{"error", {{"message", "scripted failure " + std::to_string(next.status)}, {"type", "test"}}}}.dump();
    } else {
        std::optional<std::string> answer = reply(body);
        json message = {{"role", "assistant"}, {"content", answer ? json(*answer) : json(nullptr)}};
        text = json{{"id", "chat-1"}, {"object", "chat.completion"},
                    {"choices", json::array({{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})}}
                   .dump();
    }
    res.status = next.status;
    if (!next.retry_after.empty()) res.set_header("Retry-After", next.retry_after);
    int delay = delay_ms_.load();
    if (delay <= 0 && !held_) {
        res.set_content(text, "application/json");
        --now_;
        return;
    }
    // While the reply is held back, a blank goes out every few milliseconds (JSON allows leading
    // white space), so a client that gave up is noticed as a failing write.
    auto start = std::chrono::steady_clock::now();
    // The library calls this after handle() has returned, hence the captures by value. Each way
    // out of it lowers now_ once.
    res.set_chunked_content_provider("application/json", [this, text, delay, start](std::size_t, httplib::DataSink& sink) {
        auto waiting = [&] {
            auto elapsed = std::chrono::steady_clock::now() - start;
            return elapsed < std::chrono::milliseconds(delay) || (held_ && elapsed < std::chrono::minutes(1));
        };
        while (waiting()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!sink.write(" ", 1)) {
                ++abandoned_;
                --now_;
                return false;
            }
        }
        bool written = sink.write(text.data(), text.size());
        if (!written) ++abandoned_;
        --now_;
        if (written) sink.done();
        return written;
    });
}

}  // namespace zt_test
