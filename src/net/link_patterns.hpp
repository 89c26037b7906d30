#pragma once
// Patterns that tell what a link points at. Shared by the routers and the media clients.
#include <string_view>

namespace zanth_tessel::net {

// The YouTube link test, at the start of `text` and ignoring case: an optional http:// or
// https://, an optional "www." or "m.", youtube.com or youtu.be, then "/" or the end (also just
// before one line break that ends the text). A port, a query or another label right after the
// domain does not match; whatever follows the "/" is not looked at.
bool is_youtube_url(std::string_view text);

}  // namespace zanth_tessel::net
