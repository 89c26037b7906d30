/*
 * Answers a crawler with fixed or computed pages and counts what it asks for. Catch-all GET and
 * POST handlers lead into serve(), which makes a key from path and query and tries the computed
 * pages, then the fixed ones, then falls back to 404. One mutex guards the three maps, so a test
 * may add pages or read counts while the server runs.
 */
#include "common/crawl_site.hpp"

#include <zlib.h>

#include <stdexcept>

namespace zt_test {

CrawlSite::CrawlSite() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    http_.server().Get(".*", handler);
    http_.server().Post(".*", handler);
}

void CrawlSite::page(const std::string& path, Page page) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(page);
}

void CrawlSite::html(const std::string& path, const std::string& body) {
    page(path, {200, {{"Content-Type", "text/html; charset=utf-8"}}, body});
}

void CrawlSite::dynamic(const std::string& path, Dynamic handler) {
    std::lock_guard lock(mutex_);
    dynamic_[path] = std::move(handler);
}

int CrawlSite::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void CrawlSite::serve(const httplib::Request& req, httplib::Response& res) {
    std::string key = req.path;
    // The query is added as sent, so /list?p=2 and /list are separate keys. A form POST can fill
    // params with no '?' in its target.
    if (!req.params.empty()) {
        auto q = req.target.find('?');
        if (q != std::string::npos) key += req.target.substr(q);
    }
    Page page;
    Dynamic handler;
    int hit = 0;
    {
        std::lock_guard lock(mutex_);
        hit = hits_[key]++;
        if (auto d = dynamic_.find(key); d != dynamic_.end()) handler = d->second;
        else if (auto p = pages_.find(key); p != pages_.end()) page = p->second;
        else page = {404, {{"Content-Type", "text/html"}}, "<html><body>missing</body></html>"};
    }
    // Called on a copy after the lock is released, so a handler may itself call hits() or page()
    // without deadlock.
    if (handler) page = handler(req, hit);
    res.status = page.status;
    std::string type;
    for (const auto& [name, value] : page.headers) {
        if (name == "Content-Type") type = value;
        else res.set_header(name, value);
    }
    res.body = page.body;
    if (!type.empty()) res.set_header("Content-Type", type);
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // 31 is the largest window, 15, plus 16, which asks zlib for a gzip wrapper.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Room for the worst case, so a single Z_FINISH call must reach the end.
    std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

}  // namespace zt_test
