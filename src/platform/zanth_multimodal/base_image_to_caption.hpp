#pragma once
// BaseImageToCaption: turns a picture (Base64 text, a data URL or an http(s) URL) and a caption
// request into caption text, one caption per line. The request is a mapping under the names of
// CaptionConstants (the four request values and ATTACHMENTS_CONTEXT, a list of page pictures).
// convert() may be called from many threads at once; a stop request ends it with CancelledError.
#include <optional>
#include <stop_token>
#include <string>

#include "support/value.hpp"

namespace zanth_multimodal {

struct ImageToCaptionResult {
    std::optional<std::string> result;                            // null or "": no caption
    zanth_tessel::Value metadata = zanth_tessel::Value::object();  // laid over the element's metadata
};

class BaseImageToCaption {
public:
    virtual ~BaseImageToCaption() = default;
    virtual ImageToCaptionResult convert(const std::string& image_source, const zanth_tessel::Value& request,
                                         std::stop_token stop = {}) const = 0;
};

}  // namespace zanth_multimodal
