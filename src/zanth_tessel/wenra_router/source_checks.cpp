/*
 * Picks the form of a source for log lines by its URL scheme, and turns away impossible paths
 * before the file system is asked.
 */
#include "zanth_tessel/wenra_router/source_checks.hpp"

#include "net/url.hpp"
#include "support/fs.hpp"

namespace zanth_tessel::wenra_router {

std::string shown_source(const std::string& source) {
    std::string scheme = net::url_scheme(source);
    return scheme == "http" || scheme == "https" ? net::redact_url(source) : source;
}

bool names_regular_file(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos && fs::is_regular_file(path);
}

}  // namespace zanth_tessel::wenra_router
