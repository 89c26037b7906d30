#pragma once
// Attachment: a picture (or other file) sent beside a prompt, as the URL that goes into an
// "image_url" message part: a data URL for inline content, or the http(s) URL itself.
#include <string>
#include <string_view>

namespace zanth_inference {

class Attachment {
public:
    // Base64 text, or a data URL ("data:<type>;base64,<data>", kept as given). The MIME type of
    // bare Base64 comes from the decoded bytes' signature. ValueError for text that is not
    // Base64 or a data URL that is not Base64-encoded.
    static Attachment from_base64(std::string_view content);
    // An http or https URL, sent as it stands; ValueError for any other scheme.
    static Attachment from_url(std::string_view content);

    const std::string& url() const { return url_; }
    const std::string& mime_type() const { return mime_type_; }  // "" for a plain URL
    bool is_inline() const { return inline_; }

private:
    Attachment(std::string url, std::string mime_type, bool is_inline)
        : url_(std::move(url)), mime_type_(std::move(mime_type)), inline_(is_inline) {}
    std::string url_;
    std::string mime_type_;
    bool inline_;
};

// The MIME type that a file's leading bytes show (PNG, JPEG, GIF, WebP, BMP, TIFF, PDF, SVG);
// "application/octet-stream" when none matches.
std::string sniff_mime_type(std::string_view bytes);

}  // namespace zanth_inference
