#pragma once
// Lines of libcurl's cookie file (domain, subdomains flag, path, secure, expiry, name, value,
// tab-separated; "#HttpOnly_" before the domain of an HTTP-only cookie), as the session's jar
// keeps them.
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::net::http {

// What names one cookie in a cookie-file line: domain (without the HttpOnly mark), path and name.
std::string cookie_key(std::string_view line);
// The values of the jar's cookies that libcurl sends to the host of `url`.
std::vector<std::string> jar_values_for(const std::vector<std::string>& lines, const std::string& url);

}  // namespace zanth_tessel::net::http
