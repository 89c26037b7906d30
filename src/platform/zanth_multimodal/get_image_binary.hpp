#pragma once
// get_image_binary: the bytes behind a picture's media content, which is Base64 text, a
// Base64 data URL ("data:<type>;base64,<data>") or an http(s) URL. Deferred like every
// asynchronous call of this library: the returned call does the work when run (through
// utils::run_async_in_sync).
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace zanth_tessel::zanth_multimodal {

struct ImageBinaryOptions {
    double timeout_seconds = 30.0;              // whole download
    std::size_t max_bytes = std::size_t{64} << 20;  // download or decoded size
};

// (bytes, MIME type). The MIME type is what the content declares: a data URL's type, or the
// bare Content-Type of the reply; "" for plain Base64 and for a reply without one.
using ImageBinary = std::pair<std::string, std::string>;

// Running the call throws on failure: ValueError for empty content, a scheme other than http(s),
// a data URL that is not Base64, text that is not Base64, or content over `max_bytes`; the HTTP
// client's error kinds for a failed download (HTTPStatusError for a reply outside 2xx). Line
// breaks and blanks inside Base64 text are skipped.
std::function<ImageBinary()> get_image_binary(std::string media_content, ImageBinaryOptions options = {});

}  // namespace zanth_tessel::zanth_multimodal
