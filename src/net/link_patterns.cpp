#include "net/link_patterns.hpp"

#include "support/regex.hpp"

namespace zanth_tessel::net {

bool is_youtube_url(std::string_view text) {
    static const Regex pattern(R"(^(https?://)?(www\.|m\.)?(youtube\.com|youtu\.be)(/|$))", Regex::IGNORECASE);
    return pattern.match(text).has_value();
}

}  // namespace zanth_tessel::net
