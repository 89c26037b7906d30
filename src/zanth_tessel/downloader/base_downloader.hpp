#pragma once
#include <string>
#include <vector>

#include "support/kwargs.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::downloader {

// A downloader downloads documents into a directory so that later jobs can process them.
class BaseDownloader : public Component {
public:
    // Returns the paths of the files downloaded into `output`; empty when nothing was.
    virtual std::vector<std::string> download(const std::string& source, const std::string& output,
                                              const Kwargs& kwargs = {}) = 0;
};

}  // namespace zanth_tessel::downloader
