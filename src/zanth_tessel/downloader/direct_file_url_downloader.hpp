#pragma once
// DirectFileURLDownloader: the file behind a direct file link, streamed into
// "download_<seconds>_<uuid>.tmp", resumed with Range by later attempts of the same download,
// then renamed with an extension from the caller, the response headers or the content.
// The request sends "Accept-Encoding: identity", so that the saved bytes are the bytes Range
// counts; a 206 is appended only when its Content-Range starts at the saved size.
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "zanth_tessel/downloader/retryable_downloader.hpp"

namespace zanth_tessel::downloader {

namespace direct_file_url_downloader {
inline constexpr std::string_view UNKNOWN_EXTENSION = ".unknown";
inline constexpr std::string_view FALLBACK_EXTENSION = ".bin";
inline constexpr std::string_view TMP_EXTENSION = ".tmp";
// The most bytes one download writes unless the constructor says otherwise: 4 GiB.
inline constexpr std::size_t DEFAULT_MAX_BYTES = std::size_t{4} << 30;
// MIME type (lower case) -> extension, consulted before the general lookup.
std::optional<std::string> office_extension(std::string_view mime_type);
}  // namespace direct_file_url_downloader

class DirectFileURLDownloader : public RetryableDownloader {
public:
    // `max_bytes` bounds the body of one download; a larger one fails and leaves no file.
    explicit DirectFileURLDownloader(std::size_t stream_buffer_size = 65536, const RetryConfigArg& retry_config = {},
                                     std::size_t max_bytes = direct_file_url_downloader::DEFAULT_MAX_BYTES);

    // Options: "ca_certs_path", "extension".
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs = {}) override;

    bool should_retry(const std::exception& error) const override;
    // The extension the headers give (lower-cased), or ".unknown".
    std::string extension_from_response(const net::HttpResponse& response) const;
    // `file_path` with the extension its first 8 KiB give; renames nothing.
    std::string detect_extension_from_content(const std::string& file_path) const;

    std::string class_name() const override { return "DirectFileURLDownloader"; }
    Value settings() const override;

private:
    // What one download hands from attempt to attempt besides its file.
    struct Attempts {
        bool restart_from_zero = false;  // the last attempt's body came coded: resume is unsafe
        // The version the file in progress holds, as its whole reply named it: a resumed part
        // must be of the same version and end where it ends.
        std::string etag;
        std::string last_modified;
        long long total = -1;  // its length; -1 when the reply did not say
    };
    std::string execute_download(const std::string& source, const std::string& saved_path, const Kwargs& kwargs,
                                 Attempts& attempts);
    net::HttpRequest base_request(const std::string& source) const;
    // Leaves the reply's charset on the saved file (loader::PageText::CHARSET_ATTRIBUTE), so the
    // page is read later as it was served.
    void keep_charset(const std::string& saved_path, const net::HttpResponse& response) const;

    std::size_t stream_buffer_size_;
    std::size_t max_bytes_;
    net::HttpClient session_;
};

}  // namespace zanth_tessel::downloader
