/*
 * Translates one crawl request into libcurl options, and libcurl's result codes back into named
 * failure kinds. apply() runs before the transfer and failure() after it has ended in an error;
 * both read the same limits, so the time-out message shows the configured value.
 */
#include "net/crawl/transfer_options.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::net::crawl {

void TransferOptions::apply(CURL* e, const DownloadHandler::Setup& setup, CurlHeaderList& headers) const {
    const CurlLibrary& lib = curl_library();
    lib.easy_setopt(e, CURLOPT_URL, setup.url.c_str());
    // Any other scheme, such as file, is refused inside libcurl, so a crawled link cannot read
    // local files.
    lib.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    lib.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // libcurl only asks for the codings: the body reaches the transfer framed and coded, and
    // ReplyBody undoes both as HttpClient does (libcurl fails a second gzip member, and reads a
    // chunk extension without end).
    lib.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    lib.easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    lib.easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
    lib.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easy_setopt(e, CURLOPT_SHARE, cookies);
    lib.easy_setopt(e, CURLOPT_COOKIEFILE, "");
    // libcurl takes whole milliseconds: 1.5 seconds becomes 1500. At 0 the option is left alone.
    if (timeout > 0) lib.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
    if (dns_timeout > 0) lib.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(dns_timeout * 1000));
    if (setup.method == "HEAD") {
        // With NOBODY libcurl does not wait for the body that a Content-Length in a HEAD reply
        // announces.
        lib.easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (setup.method != "GET") {
        lib.easy_setopt(e, CURLOPT_CUSTOMREQUEST, setup.method.c_str());
    }
    // A POST with an empty body still comes here, so that it goes out as a POST of length 0.
    if (!setup.body.empty() || setup.method == "POST") {
        // The size must be set before COPYPOSTFIELDS: libcurl copies that many bytes, where
        // otherwise it would stop at the first zero byte.
        lib.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(setup.body.size()));
        lib.easy_setopt(e, CURLOPT_COPYPOSTFIELDS, setup.body.c_str());
        // Setting post fields turns the request into a POST, so the real verb is put back: a GET
        // with a body stays a GET.
        if (setup.method != "POST") lib.easy_setopt(e, CURLOPT_CUSTOMREQUEST, setup.method.c_str());
    }
    if (!setup.userpwd.empty()) {
        lib.easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        lib.easy_setopt(e, CURLOPT_USERPWD, setup.userpwd.c_str());
    }
    // The list is owned from its first line, so a failure part-way frees it.
    auto add = [&](const std::string& line) {
        // On failure slist_append returns null and leaves the old list intact, still owned by
        // headers.
        curl_slist* next = lib.slist_append(headers.get(), line.c_str());
        if (!next) throw RuntimeError("out of memory for request headers");
        (void)headers.release();
        // Appending usually returns the same head pointer. Without the release above, reset would
        // free the very list it is about to keep.
        headers.reset(next);
    };
    bool has_ua = false, has_accept = false, has_lang = false;
    for (const auto& [name, value] : setup.headers.items()) {
        has_ua |= equals_ignore_case(name, "User-Agent");
        has_accept |= equals_ignore_case(name, "Accept");
        has_lang |= equals_ignore_case(name, "Accept-Language");
        add(name + ": " + value);
    }
    if (!has_ua) add("User-Agent: " + user_agent);
    if (!has_accept) add("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    if (!has_lang) add("Accept-Language: en");
    // A name without a value removes libcurl's own Expect: 100-continue, which could delay larger
    // bodies while it waits for the server's answer.
    add("Expect:");
    // libcurl keeps this pointer without copying the list, so it is set once the list is complete.
    lib.easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
}

std::pair<std::string, std::string> TransferOptions::failure(CURLcode code, const char* detail) const {
    // A null or empty detail falls back to libcurl's general text for the code.
    std::string text = detail && *detail ? detail : curl_library().easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            // The cast drops the fraction: a limit of 2.5 is shown as 2 seconds.
            return {"TimeoutError", "User timeout caused connection failure: Getting URL took longer than " +
                                        std::to_string(static_cast<int>(this->timeout)) + " seconds."};
        case CURLE_COULDNT_CONNECT:
            return {"ConnectionRefusedError", "Connection was refused by other side: " + text};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {"DNSLookupError", "DNS lookup failed: " + text};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return {"SSLError", text};
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return {"ResponseNeverReceived", text};
        case CURLE_BAD_CONTENT_ENCODING:
            return {"ContentDecodingError", text};
        default:
            return {"ConnectionLost", text};
    }
}


}  // namespace zanth_tessel::net::crawl
