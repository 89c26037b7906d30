#include "zanth_tessel/downloader/base_downloader.hpp"

namespace zanth_tessel::downloader {
std::vector<std::string> BaseDownloader::download(const std::string&, const std::string&, const Kwargs&) { return {}; }
}  // namespace zanth_tessel::downloader
