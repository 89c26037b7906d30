#pragma once
// The crawl's calls into the spider: its start requests pulled one at a time, each response
// handed to its callback (or parse) with what that produces scheduled, each failure to its
// errback. An exception of the spider's is logged, never passed on: the crawl goes on. A page
// that failed (not one a rule left out) is one warning, "Failed page <GET URL>: KIND: MESSAGE",
// errback or not, so a host sees and can count every page its crawl lost.
#include <memory>
#include <optional>
#include <string>

#include "net/crawl/request.hpp"
#include "net/crawl/response.hpp"
#include "net/crawl/scheduler.hpp"
#include "net/crawl/spider.hpp"

namespace zanth_tessel::net::crawl {

// How a request ended without a response for its callback.
enum class Failed {
    download,  // its download failed (also "Error downloading" when no errback takes it)
    cut,       // a bound stopped it (the bound logged itself where it was met)
    filtered,  // a rule left it out (robots.txt, a status not handled): nothing more is logged
};

class SpiderCalls {
public:
    SpiderCalls(Spider& spider, Scheduler& scheduler) : spider_(spider), scheduler_(scheduler), log_(spider.logger()) {}

    void open() { start_requests_.emplace(spider_.start()); }
    // Schedules the next start request; false once there are none left.
    bool pull_start();
    bool starting() const { return start_requests_.has_value(); }
    void close() { start_requests_.reset(); }

    void deliver(Response& response);
    // To the request's errback, logged as `how` says.
    void fail(const Request& request, const std::string& kind, const std::string& message,
              std::shared_ptr<const Response> response, Failed how);

private:
    Spider& spider_;
    Scheduler& scheduler_;
    logging::Logger& log_;
    std::optional<Generator<Request>> start_requests_;
};

}  // namespace zanth_tessel::net::crawl
