#include "net/request_credentials.hpp"

#include <algorithm>

#include "net/server_text.hpp"
#include "net/url.hpp"
#include "net/url_quote.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::http {

namespace {

void add_url_credentials(std::vector<std::string>& out, const std::string& url) {
    SplitResult parts;
    try {
        parts = urlsplit(url);
    } catch (const std::exception&) {
        return;
    }
    auto at = parts.netloc.rfind('@');
    if (at != std::string::npos) {
        std::string userinfo = parts.netloc.substr(0, at);
        out.push_back(userinfo);
        auto colon = userinfo.find(':');
        out.push_back(userinfo.substr(0, colon));
        if (colon != std::string::npos) out.push_back(userinfo.substr(colon + 1));
    }
    std::string_view query(parts.query);
    while (!query.empty()) {
        std::string_view pair = query.substr(0, query.find('&'));
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && is_credential_name(unquote_plus(pair.substr(0, equals))))
            out.emplace_back(pair.substr(equals + 1));
    }
}

}  // namespace

// Every credential of a request as the server could echo it: as sent, and unquoted.
std::vector<std::string> credentials_of(const HttpRequest& request) {
    std::vector<std::string> out = request.secrets;
    for (const auto& [name, value] : request.headers) {
        if (!is_credential_name(name)) continue;
        out.push_back(value);
        auto space = value.find(' ');
        if (space != std::string::npos) out.push_back(value.substr(space + 1));  // after "Bearer"
        // Each cookie's value alone, as a server may echo one of them.
        for (std::size_t at = 0; at < value.size();) {
            std::size_t end = std::min(value.find(';', at), value.size());
            std::size_t equals = value.find('=', at);
            if (equals < end) out.push_back(trim(std::string_view(value).substr(equals + 1, end - equals - 1)));
            at = end + 1;
        }
    }
    add_url_credentials(out, request.url);
    for (const auto& [scheme, proxy] : request.proxies) add_url_credentials(out, proxy);
    std::size_t sent = out.size();
    for (std::size_t i = 0; i < sent; ++i) {
        out.push_back(unquote_plus(out[i]));
        out.push_back(quote(out[i], ""));
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const std::string& s) { return s.empty(); }), out.end());
    // The longest first, so that a secret holding another goes whole.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

// A letter, a digit or a byte of a multi-byte character: what a short secret must not touch.
bool word_byte(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

}  // namespace

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // A short secret ("a", "pw") also spells parts of ordinary words: only where it stands
        // alone is it the secret. A longer one goes wherever it appears.
        const bool short_secret = secret.size() < kShortSecret;
        const bool word_start = short_secret && word_byte(secret.front());
        const bool word_end = short_secret && word_byte(secret.back());
        for (auto at = text.find(secret); at != std::string::npos;) {
            std::size_t end = at + secret.size();
            if ((word_start && at > 0 && word_byte(text[at - 1])) || (word_end && end < text.size() && word_byte(text[end]))) {
                at = text.find(secret, at + 1);
                continue;
            }
            text.replace(at, secret.size(), "***");
            at = text.find(secret, at + 3);
        }
    }
    return text;
}

std::string error_excerpt(std::string_view body, const HttpRequest& request, const std::vector<std::string>& jar_values) {
    constexpr std::size_t kExcerpt = 300;
    if (body.empty()) return "";
    HttpRequest with_jar;
    with_jar.url = request.url;
    with_jar.headers = request.headers;
    with_jar.proxies = request.proxies;
    with_jar.secrets = request.secrets;
    with_jar.secrets.insert(with_jar.secrets.end(), jar_values.begin(), jar_values.end());
    auto secrets = credentials_of(with_jar);
    // Scrubbed before the cut, so that a secret across the cut goes too.
    std::size_t longest = secrets.empty() ? 0 : secrets.front().size();
    std::string text = scrub(std::string(body.substr(0, kExcerpt + longest)), secrets);
    return printable(text.substr(0, kExcerpt));
}

}  // namespace zanth_tessel::net::http

namespace zanth_tessel::net {

std::string remove_credentials(std::string text, const HttpRequest& request) {
    return http::scrub(std::move(text), http::credentials_of(request));
}

}  // namespace zanth_tessel::net
