#pragma once
// The video-to-caption converters' contract: convert(path) returns a deferred call (run it with
// utils::run_async_in_sync) giving a TextResult whose `result` is the summary of the whole video
// and whose metadata "segments" holds the segment mappings (see Segment).
#include <functional>
#include <string>

#include "platform/zanth_multimodal/text_result.hpp"

namespace zanth_tessel::zanth_multimodal {

class BaseVideoToCaption {
public:
    virtual ~BaseVideoToCaption() = default;
    virtual std::function<TextResult()> convert(const std::string& source) = 0;
    virtual std::string class_name() const = 0;
};

}  // namespace zanth_tessel::zanth_multimodal
