#pragma once
// HttpClient::Handle: one easy handle driven by its own multi handle, and the loop that carries
// a transfer out on them. The loop sleeps in curl_multi_poll, which a stop request interrupts at
// once (curl_multi_wakeup); it wakes at least every kPollMs to check the idle limit and the least
// rate. The multi handle also keeps the connection cache between requests.
#include "net/curl_handles.hpp"
#include "net/http_client.hpp"
#include "net/transfer.hpp"

namespace zanth_tessel::net {

struct HttpClient::Handle {
    static constexpr int kPollMs = 100;

    Handle();
    CURL* curl() const { return easy_.get(); }

    // A fresh easy handle in place of a reset one: libcurl's reset drops the cookie file queue of
    // the cookie engine without freeing it. Connections stay cached in the multi handle.
    void renew();
    // Runs the transfer the easy handle is set up for to its end; libcurl's result, or
    // CURLE_ABORTED_BY_CALLBACK (stopped) or CURLE_OPERATION_TIMEDOUT (idle, too slow) of ours.
    CURLcode perform(http::Transfer& t);

private:
    CurlEasy easy_;
    CurlMulti multi_;  // freed first; perform() never leaves the easy handle added to it
};

}  // namespace zanth_tessel::net
