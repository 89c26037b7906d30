#pragma once
// Text a server sent, made fit for a message or a log line.
#include <string>
#include <string_view>

namespace zanth_tessel::net::http {

// Server text as a log line may show it: control characters escaped, so no line can be forged.
std::string printable(std::string_view text);
// `s` without the blanks around it (and a line's CR LF).
std::string trim(std::string_view s);

}  // namespace zanth_tessel::net::http
