/*
 * Fills a table of function pointers from the shared library, so the program needs no link-time
 * dependency on libcurl. curl_library() passes bind_curl to the loader on first use, and the
 * handle deleters go through the same table.
 */
#include "net/curl_library.hpp"

#include <string>

#include "support/errors.hpp"
#include "support/shared_library.hpp"

namespace zanth_tessel::net {
namespace {

void bind_curl(const support::SharedLibrary& object, CurlLibrary& api) {
    object.bind(api.global_init, "curl_global_init");
    object.bind(api.easy_init, "curl_easy_init");
    object.bind(api.easy_cleanup, "curl_easy_cleanup");
    object.bind(api.easy_reset, "curl_easy_reset");
    // Calls through this pointer bypass curl's type-checking macros. Being variadic, it converts
    // nothing, so callers must pass the exact type an option expects, such as 1L and not 1.
    object.bind(api.easy_setopt, "curl_easy_setopt");
    object.bind(api.easy_getinfo, "curl_easy_getinfo");
    object.bind(api.easy_strerror, "curl_easy_strerror");
    object.bind(api.easy_pause, "curl_easy_pause");
    object.bind(api.multi_init, "curl_multi_init");
    object.bind(api.multi_cleanup, "curl_multi_cleanup");
    object.bind(api.multi_add_handle, "curl_multi_add_handle");
    object.bind(api.multi_remove_handle, "curl_multi_remove_handle");
    object.bind(api.multi_perform, "curl_multi_perform");
    object.bind(api.multi_poll, "curl_multi_poll");
    object.bind(api.multi_wakeup, "curl_multi_wakeup");
    object.bind(api.multi_info_read, "curl_multi_info_read");
    object.bind(api.multi_strerror, "curl_multi_strerror");
    object.bind(api.share_init, "curl_share_init");
    object.bind(api.share_setopt, "curl_share_setopt");
    object.bind(api.share_cleanup, "curl_share_cleanup");
    object.bind(api.slist_append, "curl_slist_append");
    object.bind(api.slist_free_all, "curl_slist_free_all");
    // libcurl's process-wide set-up, once, before any handle exists.
    const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT);
    // easy_strerror is already bound here and needs no initialised library, so it can explain the
    // failure.
    if (code != CURLE_OK)
        throw ImportError(object.name() + ": global initialisation failed: " + api.easy_strerror(code));
}

}  // namespace

const CurlLibrary& curl_library() {
    // A function-local static is initialised by one thread while others wait. If initialisation
    // throws, it stays uninitialised and the next call tries again.
    static const CurlLibrary api = support::function_table("libcurl.so.4", bind_curl);
    return api;
}

}  // namespace zanth_tessel::net
