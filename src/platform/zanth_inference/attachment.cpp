/*
 * Builds attachments for a model from Base64 text or from a web URL. Base64 content ends up as a
 * data URL: one that already is keeps its declared type, while bare Base64 is decoded and its type
 * told from the leading bytes. A web URL is only checked and passed on, with no type set.
 */
#include "platform/zanth_inference/attachment.hpp"

#include "net/url.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"

namespace zanth_inference {

namespace {
// substr clamps to the length, so a text shorter than the prefix simply does not match.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Base64 with white space (line breaks of MIME encoders) removed.
std::string compact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') out.push_back(c);
    return out;
}

std::string decode(const std::string& base64) {
    try {
        return zanth_tessel::digest::base64_decode(base64);
    } catch (const std::exception&) {
        throw zanth_tessel::ValueError("Attachment: content is not valid Base64");
    }
}
}  // namespace

std::string sniff_mime_type(std::string_view b) {
    if (starts(b, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts(b, "\xff\xd8\xff")) return "image/jpeg";
    if (starts(b, "GIF87a") || starts(b, "GIF89a")) return "image/gif";
    // RIFF is a container for other formats too, so bytes 8 to 11 must name WEBP.
    if (starts(b, "RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
    if (starts(b, "BM")) return "image/bmp";
    if (starts(b, "II*\0") || starts(b, std::string_view("MM\0*", 4))) return "image/tiff";
    if (starts(b, "%PDF-")) return "application/pdf";
    // SVG has no fixed first bytes, as an XML declaration or comment may precede the tag, so the
    // start is searched.
    std::string_view head = b.substr(0, 512);
    if (head.find("<svg") != std::string_view::npos) return "image/svg+xml";
    return "application/octet-stream";
}

Attachment Attachment::from_base64(std::string_view content) {
    if (starts(content, "data:")) {
        std::size_t comma = content.find(',');
        std::string_view header = content.substr(0, comma);
        // The 12 is "data:" (5) plus ";base64" (7). "data:image/png;base64" has 21 characters, so
        // the type is the 9 from position 5, "image/png".
        if (comma == std::string_view::npos || header.size() < 12 || header.substr(header.size() - 7) != ";base64")
            throw zanth_tessel::ValueError("Attachment: a data URL must be Base64-encoded");
        // Decoded only to raise the error for bad Base64; the result is dropped and the URL kept
        // as given.
        decode(compact(content.substr(comma + 1)));
        return Attachment(std::string(content), std::string(header.substr(5, header.size() - 12)), true);
    }
    std::string base64 = compact(content);
    if (base64.empty()) throw zanth_tessel::ValueError("Attachment: content is empty");
    std::string mime = sniff_mime_type(decode(base64));
    return Attachment("data:" + mime + ";base64," + base64, mime, true);
}

Attachment Attachment::from_url(std::string_view content) {
    try {
        zanth_tessel::net::require_http_url(content);
    } catch (const std::exception&) {
        throw zanth_tessel::ValueError("Attachment: only http and https URLs can be sent");
    }
    return Attachment(std::string(content), "", false);
}

}  // namespace zanth_inference
