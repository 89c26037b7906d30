#pragma once
// SearchEngineServer: a local server that speaks the part of the Elasticsearch / OpenSearch REST
// API the data stores use: index creation with a mapping, _bulk, _search (term / terms / range queries
// in bool filter and must_not, from, size, sort with missing and unmapped_type), _count,
// _delete_by_query and _update_by_query (the metadata patch the stores send), 404 for a missing
// index. It records every request, and can fail or slow down chosen requests.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/local_http_server.hpp"

namespace zt_test {

class SearchEngineServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> params;
        std::string body;
    };

    SearchEngineServer();
    // Releases every held request, so the server's threads can finish.
    ~SearchEngineServer();

    std::string url() const { return http_.url(); }
    std::vector<Request> requests() const;
    // Requests whose path ends with `suffix`.
    std::vector<Request> requests_to(const std::string& suffix) const;
    // The stored documents of an index, by id.
    std::map<std::string, nlohmann::json> documents(const std::string& index) const;
    bool has_index(const std::string& index) const;
    nlohmann::json mapping(const std::string& index) const;

    // The next `count` requests whose path ends with `suffix` are held: no reply (then a 503)
    // until the server is destroyed or two minutes have passed, so only a client time-out ends
    // them.
    void hold(const std::string& suffix, int count);
    // The next `count` requests whose path ends with `suffix` get `status` and `body`.
    void fail(const std::string& suffix, int count, int status, std::string body);
    // Later _delete_by_query replies report this many version conflicts.
    void report_version_conflicts(int conflicts);

private:
    struct Index {
        nlohmann::json mapping;
        std::map<std::string, nlohmann::json> docs;
    };
    struct Fault {
        std::string suffix;
        int count = 0;
        bool hold = false;
        int status = 0;
        std::string body;
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    void route(const Request& r, httplib::Response& res);

    // The engine's default index.max_result_window: no search reaches past it.
    static constexpr std::size_t result_window_ = 10000;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, Index> indexes_;
    std::vector<Request> requests_;
    std::vector<Fault> faults_;
    int version_conflicts_ = 0;
    LocalHttpServer http_;
};

}  // namespace zt_test
