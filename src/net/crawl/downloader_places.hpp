#pragma once
// The downloader's places (CONCURRENT_REQUESTS). A request holds one from the moment the engine
// admits it until its download ends: while it waits for its site's robots.txt, in its host's
// slot, in transfer or in the browser, and while a delayed retry of it waits. No further request
// is admitted while every place is held.
#include <cstddef>

namespace zanth_tessel::net::crawl {

class DownloaderPlaces {
public:
    explicit DownloaderPlaces(std::size_t capacity) : capacity_(capacity) {}

    bool has_room() const { return held_ < capacity_; }
    std::size_t held() const { return held_; }

    void take() { ++held_; }
    // Throws RuntimeError when no place is held (one given back twice), rather than letting the
    // count wrap and the crawl admit nothing ever after.
    void give_back();

private:
    std::size_t capacity_;
    std::size_t held_ = 0;
};

}  // namespace zanth_tessel::net::crawl
