#include "net/crawl/downloader_places.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

namespace zanth_tessel::net::crawl {
namespace {

TEST(DownloaderPlaces, RoomEndsAtCapacityAndReturnsWithEachPlaceGivenBack) {
    DownloaderPlaces places(2);
    EXPECT_TRUE(places.has_room());
    places.take();
    places.take();
    EXPECT_FALSE(places.has_room());
    EXPECT_EQ(places.held(), 2u);
    places.give_back();
    EXPECT_TRUE(places.has_room());
    places.take();  // a retry waiting out its delay holds a place too
    EXPECT_FALSE(places.has_room());
}

TEST(DownloaderPlaces, AGiveBackWithoutAPlaceHeldFailsAndLeavesTheCountAlone) {
    DownloaderPlaces places(1);
    places.take();
    places.give_back();
    EXPECT_THROW(places.give_back(), RuntimeError);
    EXPECT_EQ(places.held(), 0u);
    EXPECT_TRUE(places.has_room());
    places.take();
    EXPECT_FALSE(places.has_room());  // the count did not wrap
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
