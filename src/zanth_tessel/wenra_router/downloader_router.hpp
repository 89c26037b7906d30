#pragma once
// DownloaderRouter: what kind of source the host holds (a local file, a YouTube or Google Drive
// link, a direct file link, a web page, a VetraCrawl domain), so that it can pick a downloader.
// Its only traffic is one HEAD probe (redirects followed, one retry after a TLS failure) for a
// web address that no link pattern recognises.
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/model/downloader_type.hpp"
#include "zanth_tessel/wenra_router/base_wenra_router.hpp"

namespace zanth_tessel::net {
class HttpClient;
}

namespace zanth_tessel::wenra_router {

class DownloaderRouter : public BaseWenraRouter {
public:
    // Seconds: connecting, and each wait for the reply, of one HEAD request.
    static constexpr int HEAD_REQUEST_TIMEOUT = 5;
    // Seconds: the whole probe, redirects and the retry included.
    static constexpr int PROBE_TIMEOUT = 30;
    // Redirects one HEAD request follows.
    static constexpr long MAX_REDIRECTS = 30;

    // `client` sends the probes; it must report failures in requests' kinds (ValueError
    // otherwise). Without one the router makes its own.
    explicit DownloaderRouter(std::shared_ptr<net::HttpClient> client = nullptr);
    ~DownloaderRouter() override;

    // {"downloader_type": <type>} for the string args[0]. Reads the options `input_type`
    // ("vetra_crawl" or "youtube_url" bypass detection) and `ca_certs_path` (the probe's CA
    // file or folder); ignores further arguments and options. A non-string source is a
    // TypeError; nothing else raises.
    Value route(const std::vector<Value>& args, const Kwargs& kwargs = {}) override;

protected:
    virtual bool is_youtube_url(const std::string& source) const;
    virtual bool is_google_drive_url(const std::string& source) const;
    // The HEAD probe: true when the address serves a file (an attachment with a file name, or a
    // content type other than text/html). Every failure answers false; it never raises.
    virtual bool is_direct_file_url(const std::string& source, const std::string& ca_certs_path = "") const;

    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;

private:
    model::DownloaderType detect(const std::string& source, const Kwargs& kwargs) const;
    std::shared_ptr<net::HttpClient> client_;
};

namespace downloader_router {
// The probe's header rules, on the header values as received (bytes read as latin-1).
// True when the Content-Disposition holds "attachment" (ASCII case ignored) and a file name.
bool is_attachment_with_filename(std::string_view content_disposition);
// True when the Content-Type, stripped of Python's white space and lower-cased, is not empty
// and does not begin with "text/html".
bool is_file_content_type(std::string_view content_type);
}  // namespace downloader_router

}  // namespace zanth_tessel::wenra_router
