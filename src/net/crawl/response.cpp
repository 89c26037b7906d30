/*
 * Decides what kind of content a reply holds and decodes its body on demand. The kind is fixed
 * once in the constructor, from headers, URL and body, and it controls the rest: encoding()
 * refuses content that is not text, and it picks which in-document declaration to look for. text()
 * and markup() both go through decode(), which asks encoding() first, so they fail the same way
 * for such content. Encoding and decoded strings are cached on first use, and the references
 * returned point into the response.
 */
#include "net/crawl/response.hpp"

#include <array>
#include <utility>

#include "formats/text/text_decoding.hpp"
#include "net/url.hpp"
#include "support/errors.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::crawl {

namespace {

std::string ascii_strip(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// The extensions Python's mimetypes table maps to the types the class table knows.
std::optional<std::string> mimetype_from_filename(std::string_view name) {
    auto dot = name.rfind('.');
    auto slash = name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
    std::string ext = text::ascii_lower(name.substr(dot));
    // A compression suffix gives an encoding, and a type with an encoding is no class of its own.
    if (ext == ".gz" || ext == ".bz2" || ext == ".xz" || ext == ".br" || ext == ".z" || ext == ".tgz") return std::nullopt;
    // The array size must match the entries, since a spare slot would hold a null pointer that the
    // comparison below cannot take.
    static const std::array<std::pair<const char*, const char*>, 16> table{{
        {".html", "text/html"}, {".htm", "text/html"}, {".xhtml", "application/xhtml+xml"},
        {".xml", "text/xml"}, {".rss", "application/rss+xml"}, {".atom", "application/atom+xml"},
        {".rdf", "application/rdf+xml"}, {".txt", "text/plain"}, {".csv", "text/csv"},
        {".css", "text/css"}, {".js", "text/javascript"}, {".json", "application/json"},
        {".pdf", "application/pdf"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".svg", "image/svg+xml"},
    }};
    for (const auto& [e, type] : table)
        if (ext == e) return std::string(type);
    return std::nullopt;
}

bool binary_is_text(std::string_view data) {
    for (unsigned char c : data)
        if (c < 32 && c != 0 && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

std::string python_codec_name(std::string label) {
    label = text::ascii_lower(ascii_strip(label));
    if (label.size() >= 2 && (label.front() == '"' || label.front() == '\'')) label = label.substr(1, label.size() - 2);
    // decode() compares against exactly "utf-8" when it drops a byte order mark, so the spellings
    // must be unified here.
    if (label == "utf8" || label == "utf-8") return "utf-8";
    if (label == "iso-8859-1" || label == "latin-1" || label == "latin1" || label == "us-ascii" || label == "ascii")
        return "cp1252";  // browsers read these labels as windows-1252, and so does the framework
    return label;
}

}  // namespace

ResponseKind kind_from_mimetype(std::string_view mimetype) {
    static const std::array<std::pair<const char*, ResponseKind>, 14> classes{{
        {"text/html", ResponseKind::html},
        {"application/atom+xml", ResponseKind::xml},
        {"application/rdf+xml", ResponseKind::xml},
        {"application/rss+xml", ResponseKind::xml},
        {"application/xhtml+xml", ResponseKind::html},
        {"application/vnd.wap.xhtml+xml", ResponseKind::html},
        {"application/xml", ResponseKind::xml},
        {"application/json", ResponseKind::text},
        {"application/x-json", ResponseKind::text},
        {"application/json-amazonui-streaming", ResponseKind::text},
        {"application/javascript", ResponseKind::text},
        {"application/x-javascript", ResponseKind::text},
        {"text/xml", ResponseKind::xml},
        {"text/*", ResponseKind::text},
    }};
    for (const auto& [type, kind] : classes)
        if (mimetype == type) return kind;
    std::string base = std::string(mimetype.substr(0, mimetype.find('/'))) + "/*";
    for (const auto& [type, kind] : classes)
        if (base == type) return kind;
    return ResponseKind::plain;
}

ResponseKind kind_from_args(const Headers& headers, std::string_view url, std::string_view body) {
    ResponseKind kind = ResponseKind::plain;
    // Content-Disposition is consulted only when there is no Content-Type at all, not when the
    // type is unknown.
    if (auto type = headers.get("Content-Type")) {
        kind = kind_from_mimetype(text::ascii_lower(ascii_strip(type->substr(0, type->find(';')))));
    } else if (auto disposition = headers.get("Content-Disposition")) {
        auto semi = disposition->find(';');
        // The first parameter after the semicolon is read, whatever its name: attachment;
        // filename="report.csv" yields report.csv, hence text/csv and the text kind.
        auto eq = semi == std::string::npos ? std::string::npos : disposition->find('=', semi);
        if (eq != std::string::npos) {
            std::string name = disposition->substr(eq + 1);
            name = name.substr(0, name.find(';'));
            name = ascii_strip(name);
            while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.erase(0, 1);
            while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.pop_back();
            if (auto type = mimetype_from_filename(name)) kind = kind_from_mimetype(*type);
        }
    }
    // Here plain also means undecided, so a type that maps to no class, such as
    // application/octet-stream, still lets the URL and then the body decide. A URL ending in
    // "page.html?x=1" gives the extension ".html?x=1", matches nothing and leaves it to the body.
    if (kind == ResponseKind::plain) {
        // The whole URL, query included, as the standard type guesser reads it.
        if (auto type = mimetype_from_filename(url)) kind = kind_from_mimetype(*type);
    }
    if (kind == ResponseKind::plain) {
        std::string_view chunk = body.substr(0, 5000);
        if (!binary_is_text(chunk)) return ResponseKind::plain;
        std::string lower = text::ascii_lower(chunk);
        // The order matters: an XHTML page with both an XML declaration and a bare <html> tag is
        // HTML. The tag must be exact, so <html lang="en"> does not match, though a plain HTML
        // doctype still does.
        if (lower.find("<html>") != std::string::npos) return ResponseKind::html;
        if (lower.find("<?xml") != std::string::npos) return ResponseKind::xml;
        if (lower.find("<!doctype html>") != std::string::npos) return ResponseKind::html;
        return ResponseKind::text;
    }
    return kind;
}

// The kind is computed from the members because the parameters have been moved from by then.
// Members are initialised in declaration order, so kind_ must be declared after headers_, url_ and
// body_.
Response::Response(std::string url, int status, Headers headers, std::string body, Request request)
    : url_(std::move(url)),
      status_(status),
      headers_(std::move(headers)),
      body_(std::move(body)),
      request_(std::move(request)),
      kind_(kind_from_args(headers_, url_, body_)) {}

const std::string& Response::encoding() const {
    if (!is_text()) throw AttributeError("Response content isn't text");
    if (encoding_) return *encoding_;
    std::string_view b = body_;
    // A byte order mark outranks the Content-Type charset, which outranks a declaration inside the
    // document.
    if (b.starts_with("\xEF\xBB\xBF")) return *(encoding_ = "utf-8");
    if (b.starts_with("\xFF\xFE")) return *(encoding_ = "utf-16-le");
    if (b.starts_with("\xFE\xFF")) return *(encoding_ = "utf-16-be");
    if (auto type = headers_.get("Content-Type")) {
        static const Regex charset(R"(charset=["']?([\w.:-]+))", Regex::IGNORECASE);
        if (auto m = charset.search(*type)) return *(encoding_ = python_codec_name(m->str(1)));
    }
    // Only the first 4096 bytes are searched for a declaration, which bounds the work on large
    // bodies; a later one is ignored and UTF-8 assumed.
    std::string_view head = b.substr(0, 4096);
    if (kind_ == ResponseKind::html) {
        static const Regex meta(R"(<meta\s[^>]*charset\s*=\s*["']?([\w.:-]+))", Regex::IGNORECASE);
        if (auto m = meta.search(head)) return *(encoding_ = python_codec_name(m->str(1)));
    } else if (kind_ == ResponseKind::xml) {
        static const Regex decl(R"(<\?xml\s[^>]*encoding=["']([\w.:-]+))", Regex::IGNORECASE);
        if (auto m = decl.search(head)) return *(encoding_ = python_codec_name(m->str(1)));
    }
    return *(encoding_ = "utf-8");
}

const std::string& Response::text() const {
    if (text_) return *text_;
    return *(text_ = decode(body_));
}

const std::string& Response::markup() const {
    if (!markup_cut()) return text();
    if (markup_) return *markup_;
    // The limit counts bytes of the undecoded body, so the cut can split a multi-byte character.
    // The result has its own cache, so text() still gives the whole body.
    return *(markup_ = decode(std::string_view(body_).substr(0, markup_limit_)));
}

std::string Response::decode(std::string_view b) const {
    const std::string& enc = encoding();
    // The mark is removed only when it fits the chosen encoding, so that it does not show up as a
    // character at the start of the text.
    if (enc == "utf-8" && b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
    if ((enc == "utf-16-le" && b.starts_with("\xFF\xFE")) || (enc == "utf-16-be" && b.starts_with("\xFE\xFF")))
        b.remove_prefix(2);
    std::string decoded;
    // An unknown charset label or undecodable bytes do not fail the response: the raw body is used
    // as if it were UTF-8. With an unknown label, a lone 0xE9 before an ASCII letter ends up as
    // U+FFFD.
    try {
        decoded = text::decode_text(b, enc);
    } catch (const LookupError&) {
        decoded = std::string(b);
    } catch (const UnicodeDecodeError&) {
        decoded = std::string(b);
    }
    // Bytes still not UTF-8 become U+FFFD, one for each byte.
    return text::replace_invalid_bytes(decoded, "\xEF\xBF\xBD");
}

Request Response::follow(std::string_view url, Callback callback) const {
    // Relative URLs resolve against the response URL, not a <base> element. The new request starts
    // from defaults: method, headers and meta of the original request are not carried over.
    return Request(net::urljoin(url_, url), std::move(callback));
}

}  // namespace zanth_tessel::net::crawl
