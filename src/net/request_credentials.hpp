#pragma once
// The credentials of a request as a server could echo them, and their removal from text a
// message or a log may show.
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace zanth_tessel::net::http {

// Every credential of a request as the server could echo it: as sent, and unquoted; the
// longest first.
std::vector<std::string> credentials_of(const HttpRequest& request);
// Secrets shorter than this are replaced only where they stand alone, not inside a word.
constexpr std::size_t kShortSecret = 8;
// `text` with every one of `secrets` replaced by "***".
std::string scrub(std::string text, const std::vector<std::string>& secrets);
// The start of an error body (300 bytes at most) without the request's credentials or the
// values of the cookies `jar_values` sent along, made printable.
std::string error_excerpt(std::string_view body, const HttpRequest& request, const std::vector<std::string>& jar_values);

}  // namespace zanth_tessel::net::http
