#pragma once
// Patterns that tell what a link points at. Shared by the routers and the media clients.
//
// Each test is a match at the start of the text, ignoring case as Python's re.IGNORECASE does
// (so U+0130 and U+0131 match "i", U+017F "s" and U+212A "k"); "$" is the end or just before one
// final line break. Text that is not valid UTF-8 never matches. The patterns are compiled once.
#include <string_view>

namespace zanth_tessel::net {

// The YouTube link test: an optional http:// or https://, an optional "www." or "m.",
// youtube.com or youtu.be, then "/" or the end (also just before one line break that ends the
// text). A port, a query or another label right after the domain does not match; whatever
// follows the "/" is not looked at.
bool is_youtube_url(std::string_view text);

// The Google Drive and Google Docs link tests, tried in this order: drive.google.com with
// /file/d/ID, /open?id=ID or /uc?id=ID, and docs.google.com with /document/d/ID,
// /spreadsheets/d/ID, /presentation/d/ID or /drawings/d/ID, each after http:// or https://. The
// id is one or more of [A-Za-z0-9_-]; anything may follow it.
bool is_google_drive_url(std::string_view text);

}  // namespace zanth_tessel::net
