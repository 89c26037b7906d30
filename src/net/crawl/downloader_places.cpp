/*
 * Lowers the count of held places, testing for zero first so a failed call changes nothing.
 */
#include "net/crawl/downloader_places.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::net::crawl {

void DownloaderPlaces::give_back() {
    if (held_ == 0) throw RuntimeError("Crawl engine: a downloader place was given back that no request held");
    --held_;
}

}  // namespace zanth_tessel::net::crawl
