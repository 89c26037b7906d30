#pragma once
// CrawlSite: a local web site for crawl tests. Pages are set per path (status, headers, body);
// every request is counted by path (query included). Unknown paths answer 404.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/local_http_server.hpp"

namespace zt_test {

class CrawlSite {
public:
    struct Page {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    using Dynamic = std::function<Page(const httplib::Request&, int hit)>;

    CrawlSite();
    void start() { http_.start(); }
    std::string url(const std::string& path = "/") const { return http_.url() + path; }
    int port() const { return http_.port(); }

    void page(const std::string& path, Page page);
    void html(const std::string& path, const std::string& body);
    // A page computed per request (`hit` counts earlier requests of that path from 0).
    void dynamic(const std::string& path, Dynamic handler);
    int hits(const std::string& path) const;

private:
    void serve(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex mutex_;
    std::map<std::string, Page> pages_;
    std::map<std::string, Dynamic> dynamic_;
    std::map<std::string, int> hits_;
    LocalHttpServer http_;
};

// gzip-compressed `data` (for Content-Encoding tests and gzipped sitemaps).
std::string gzip(const std::string& data);

}  // namespace zt_test
