#pragma once
// Owners of libcurl's handles and lists: each frees its object through the loaded library.
#include <memory>

#include "net/curl_library.hpp"

namespace zanth_tessel::net {

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_library().easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_library().multi_cleanup(multi); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* share) const { curl_library().share_cleanup(share); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_library().slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

}  // namespace zanth_tessel::net
