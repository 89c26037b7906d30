// The package headers bring every public class of their packages; nothing else in this test
// program includes the page fetchers' own headers.
#include <gtest/gtest.h>

#include <type_traits>

#include "zanth_tessel/downloader.hpp"
#include "zanth_tessel/downloader/html.hpp"

namespace {

namespace dl = zanth_tessel::downloader;

TEST(DownloaderPackages, TheHtmlPackageExportsEveryFetcherAndTheCrawler) {
    static_assert(std::is_base_of_v<dl::BaseDownloader, dl::html::RequestsDownloader>);
    static_assert(std::is_base_of_v<dl::BaseDownloader, dl::html::PlaywrightDownloader>);
    static_assert(std::is_base_of_v<dl::BaseDownloader, dl::html::HTMLFirecrawlDownloader>);
    static_assert(std::is_base_of_v<dl::BaseDownloader, dl::html::HTMLDownloader>);
    static_assert(std::is_base_of_v<dl::RetryableDownloader, dl::DirectFileURLDownloader>);
    EXPECT_TRUE(dl::html::utils::is_valid_url("https://a.example/"));
}

}  // namespace
