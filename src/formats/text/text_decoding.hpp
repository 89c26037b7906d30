#pragma once
// Decoding of file bytes by Python encoding name ("utf-8", "latin-1", "cp1252", "utf-16", ...)
// into UTF-8, through iconv for everything but UTF-8 itself.
#include <cstddef>
#include <string>
#include <string_view>

namespace zanth_tessel::text {

// `bytes` decoded from `encoding` as UTF-8 text. LookupError for an unknown encoding,
// UnicodeDecodeError naming the first offending byte offset. With `final` false an incomplete
// sequence at the very end is dropped instead (for a sample cut from a longer file).
// "utf-8-sig" drops a leading byte-order mark; "utf-8" keeps it, as Python does.
std::string decode_text(std::string_view bytes, std::string_view encoding, bool final = true);
// The same for bytes the caller gives up (a whole file): UTF-8 is checked in place and handed
// back without a copy, so a large file is held once, not twice.
std::string decode_owned_text(std::string bytes, std::string_view encoding);

struct ReplacedText {
    std::string text;
    std::size_t replaced = 0;  // bytes that did not decode
};
// The same, as a browser reads a page: a byte that does not decode (a cut sequence at the end
// included) becomes U+FFFD instead of failing the whole text. LookupError for an unknown encoding.
ReplacedText decode_text_replacing(std::string_view bytes, std::string_view encoding);

}  // namespace zanth_tessel::text
