/*
 * Runs an HTTP server on its own thread, and a proxy that can stall requests or lose replies on
 * the way to another server. The proxy's handlers lead into forward(), which records the path,
 * waits if a hold applies, sends the request on and copies the reply back. Tests steer it from
 * their own thread through counters and flags under one mutex, with one condition variable to wake
 * held requests and another to report answered ones.
 */
#include "common/local_http_server.hpp"

#include <chrono>
#include <stdexcept>

namespace zt_test {

LocalHttpServer::LocalHttpServer() = default;

void LocalHttpServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("could not bind a local HTTP server");
    listener_.start(server_);
}

LocalHttpServer::~LocalHttpServer() {
    listener_.stop(server_);
}

HoldingProxy::HoldingProxy(std::string target_host, int target_port)
    : host_(std::move(target_host)), target_port_(target_port) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { forward(req, res); };
    http_.server().Get(".*", handler);
    http_.server().Post(".*", handler);
    http_.server().Put(".*", handler);
    http_.server().Delete(".*", handler);
    http_.start();
}

// http_ is the last member and so is destroyed first, joining its handlers while the mutex and
// condition variables still exist. Held handlers must be woken before that, or the join would run
// into ListenThread's 60 s limit.
HoldingProxy::~HoldingProxy() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
}

void HoldingProxy::hold(const std::string& suffix, int count) {
    std::lock_guard lock(mutex_);
    hold_suffix_ = suffix;
    hold_count_ = count;
}

// released_on_ stays set from here on, so later requests no longer wait.
void HoldingProxy::release() {
    {
        std::lock_guard lock(mutex_);
        released_on_ = true;
        hold_count_ = 0;
    }
    released_.notify_all();
}

void HoldingProxy::drop_reply(const std::string& suffix, int count) {
    std::lock_guard lock(mutex_);
    drop_suffix_ = suffix;
    drop_count_ = count;
}

namespace {

// The size test comes first because the subtraction would wrap around for a path shorter than the
// suffix.
int ending_with(const std::vector<std::string>& paths, const std::string& suffix) {
    int n = 0;
    for (const auto& p : paths)
        if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    return n;
}

}  // namespace

int HoldingProxy::seen(const std::string& suffix) const {
    std::lock_guard lock(mutex_);
    return ending_with(paths_, suffix);
}

bool HoldingProxy::wait_forwarded(const std::string& suffix, int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return answered_.wait_for(lock, limit, [&] { return ending_with(forwarded_, suffix) >= count; });
}

void HoldingProxy::forward(const httplib::Request& req, httplib::Response& res) {
    bool drop = false;
    {
        std::unique_lock lock(mutex_);
        // Recorded before any hold, so seen() counts a request that is still waiting.
        paths_.push_back(req.path);
        auto ends_with = [&](const std::string& s) {
            return req.path.size() >= s.size() && req.path.compare(req.path.size() - s.size(), s.size(), s) == 0;
        };
        if (ends_with(hold_suffix_) && hold_count_ > 0) {
            // Taken before the wait, which gives up the mutex: after a hold of 1, a second
            // matching request passes while the first still waits.
            --hold_count_;
            // The bound only ends a proxy its test never lets go.
            released_.wait_for(lock, std::chrono::seconds(120), [this] { return stopping_ || released_on_; });
            if (!released_on_) {
                res.status = 503;
                return;
            }
        }
        if (ends_with(drop_suffix_) && drop_count_ > 0) {
            --drop_count_;
            drop = true;
        }
    }
    // The mutex is free by now, so a slow target does not block other requests or the test's
    // calls.
    httplib::Client client(host_, target_port_);
    client.set_read_timeout(30, 0);
    std::string target = req.path;
    if (!req.params.empty()) target = httplib::append_query_params(req.path, req.params);
    std::string type = req.get_header_value("Content-Type");
    auto send = [&] {
        if (req.method == "GET") return client.Get(target);
        if (req.method == "POST") return client.Post(target, req.body, type);
        if (req.method == "PUT") return client.Put(target, req.body, type);
        return client.Delete(target, req.body, type);
    };
    auto result = send();
    {
        std::lock_guard lock(mutex_);
        // Any HTTP reply counts, an error status or one about to be dropped included; a failed
        // connection does not.
        if (result) forwarded_.push_back(req.path);
    }
    answered_.notify_all();
    if (!result || drop) {
        res.status = 502;
        return;
    }
    res.status = result->status;
    res.set_content(result->body, result->get_header_value("Content-Type"));
}

}  // namespace zt_test
