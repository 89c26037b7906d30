// Golden cases from Debian's /usr/bin/python3 (urllib.parse) and python3-w3lib 2.1.1.
#include "net/url_quote.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

namespace zanth_tessel::net {
namespace {

struct Pair {
    const char* input;
    const char* expected;
};

TEST(UrlQuote, QuoteAndQuotePlus) {
    struct Case {
        const char* input;
        const char* quoted;
        const char* quoted_no_safe;
        const char* plus;
    };
    const Case cases[] = {
        {"abc def/ghi~._-", "abc%20def/ghi~._-", "abc%20def%2Fghi~._-", "abc+def%2Fghi~._-"},
        {"é€/ +?&=", "%C3%A9%E2%82%AC/%20%2B%3F%26%3D", "%C3%A9%E2%82%AC%2F%20%2B%3F%26%3D", "%C3%A9%E2%82%AC%2F+%2B%3F%26%3D"},
        {"a%b", "a%25b", "a%25b", "a%25b"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.input), c.quoted) << c.input;
        EXPECT_EQ(quote(c.input, ""), c.quoted_no_safe) << c.input;
        EXPECT_EQ(quote_plus(c.input), c.plus) << c.input;
    }
    EXPECT_EQ(quote(std::string("\0\x7f", 2)), "%00%7F");
}

TEST(UrlQuote, UnquoteReplacesIllFormedUtf8) {
    struct Case {
        const char* input;
        const char* unquoted;
        const char* unquoted_plus;
    };
    const Case cases[] = {
        {"a%20b", "a b", "a b"},
        {"%E2%82%AC", "€", "€"},
        {"%E2%82", "�", "�"},
        {"%FF%41", "�A", "�A"},
        {"%zz%4", "%zz%4", "%zz%4"},
        {"é%C3%A9", "éé", "éé"},
        {"a+b%2B", "a+b+", "a b+"},
        {"%C3é", "�é", "�é"},
        {"%e2%82%ac", "€", "€"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unquote(c.input), c.unquoted) << c.input;
        EXPECT_EQ(unquote_plus(c.input), c.unquoted_plus) << c.input;
    }
    EXPECT_EQ(unquote_to_bytes("%FF%4"), std::string("\xFF%4"));
}

TEST(UrlQuote, UrlencodeFormEncodesPairs) {
    QueryPairs pairs{{"start_date", "2024-01-01T00:00:00+02:00"}, {"domains", "a.com, b.com"}, {"page", "0"}, {"q", "é ~*"}};
    EXPECT_EQ(urlencode(pairs), "start_date=2024-01-01T00%3A00%3A00%2B02%3A00&domains=a.com%2C+b.com&page=0&q=%C3%A9+~%2A");
    EXPECT_EQ(urlencode({}), "");
}

TEST(UrlQuote, SafeUrlString) {
    const Pair cases[] = {
        {"http://www.example.com/a b/c?x=1 2#frag ment", "http://www.example.com/a%20b/c?x=1%202#frag%20ment"},
        {"  http://Example.COM/Path/%7Euser/?q=%2f&b=[1]|x#f|g\x0a""", "http://example.com/Path/%7Euser/?q=%2f&b=%5B1%5D%7Cx#f%7Cg"},
        {"http://user:p@ss@host.com:8080/p;par?q=1", "http://user:p%40ss@host.com:8080/p;par?q=1"},
        {"http://us er:pa ss@host/", "http://us%20er:pa%20ss@host/"},
        {"http://münchen.de/straße?ä=ö#ü", "http://xn--mnchen-3ya.de/stra%C3%9Fe?%C3%A4=%C3%B6#%C3%BC"},
        {"http://EXAMPLE.com/%E2%82%AC/€?€=1", "http://example.com/%E2%82%AC/%E2%82%AC?%E2%82%AC=1"},
        {"https://host/path'quote?a='b'", "https://host/path'quote?a=%27b%27"},
        {"http://.example.com/x", "http://.example.com/x"},
        {"http://host:/x", "http://host/x"},
        {"ftp://host/a b", "ftp://host/a%20b"},
        {"foo://host/a b?c d'e#f", "foo://host/a%20b?c%20d'e#f"},
        {"http://host/%zz%2G%", "http://host/%zz%2G%"},
        {"//host/rel path", "//host/rel%20path"},
        {"/just/a path?x y", "/just/a%20path?x%20y"},
        {"http://host/a\x09""b\x0a""c", "http://host/abc"},
        {"http://host/a{b}c^d`e\"f<g>h\\i", "http://host/a%7Bb%7Dc%5Ed%60e%22f%3Cg%3Eh%5Ci"},
        {"http://xn--mnchen-3ya.de/", "http://xn--mnchen-3ya.de/"},
        {"http://host/?q=a+b&r=c%20d", "http://host/?q=a+b&r=c%20d"},
        {"http://ex.com/☃", "http://ex.com/%E2%98%83"},
        {"http://faß.de/", "http://fass.de/"},
        {"http://host#a b", "http://host#a%20b"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_url_string(c.input), c.expected) << c.input;
    EXPECT_EQ(safe_url_string("http://www.example.com/a b/c?x=1 2", false), "http://www.example.com/a b/c?x=1%202");
    EXPECT_THROW(safe_url_string("http://host:99999/x"), ValueError);
}

// w3lib drops the brackets of an IPv6 host, so the port runs into the address; we keep them.
TEST(UrlQuote, SafeUrlStringKeepsIpv6Brackets) {
    EXPECT_EQ(safe_url_string("http://[::1]:8000/x y"), "http://[::1]:8000/x%20y");
}

TEST(UrlQuote, CanonicalizeUrl) {
    const Pair cases[] = {
        {"http://www.example.com/do?c=3&b=5&b=2&a=50", "http://www.example.com/do?a=50&b=2&b=5&c=3"},
        {"http://www.example.com/do?a=1&a=&b", "http://www.example.com/do?a=&a=1&b="},
        {"http://WWW.Example.COM/Path/?z=1#frag", "http://www.example.com/Path/?z=1"},
        {"http://www.example.com/a%2fb%2Fc%3fd%41", "http://www.example.com/a%2Fb%2Fc%3FdA"},
        {"http://www.example.com/a b/é?q=é ü", "http://www.example.com/a%20b/%C3%A9?q=%C3%A9+%C3%BC"},
        {"http://www.example.com/do?q=a+b&r=c%20d&s=%2B", "http://www.example.com/do?q=a+b&r=c+d&s=%2B"},
        {"http://www.example.com", "http://www.example.com/"},
        {"http://www.example.com/p;par;am?x=1", "http://www.example.com/p;par;am?x=1"},
        // A password keeps its case: lowered, every page behind Basic auth would be refused.
        {"http://user:Pass@Example.com:8080/x", "http://user:Pass@example.com:8080/x"},
        {"http://münchen.DE/x?b=2&a=1", "http://xn--mnchen-3ya.de/x?a=1&b=2"},
        {"http://www.example.com/do?&&a=1&=2&b", "http://www.example.com/do?=2&a=1&b="},
        {"http://www.example.com/do?a=1;b=2", "http://www.example.com/do?a=1&b=2"},
        {"http://www.example.com/%7Euser/%zz", "http://www.example.com/~user/%zz"},
        {"  http://www.example.com/x \x0a""", "http://www.example.com/x"},
        {"http://www.example.com/?q=%E2%82%AC&r=%FF", "http://www.example.com/?q=%E2%82%AC&r=%FF"},
        {"http://host/path#frag?x", "http://host/path"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalize_url(c.input), c.expected) << c.input;
    EXPECT_EQ(canonicalize_url("http://WWW.Example.COM/Path/?z=1#frag", true, true), "http://www.example.com/Path/?z=1#frag");
    EXPECT_EQ(canonicalize_url("http://www.example.com/do?a=1&a=&b", false), "http://www.example.com/do?a=1");
    EXPECT_EQ(canonicalize_url("http://user@MÜNCHEN.de:80/"), "http://user@xn--mnchen-3ya.de:80/");
    EXPECT_EQ(canonicalize_url("http://host/%2f%3F%25"), "http://host/%2F%3F%");
}

// The URL python3-requests sends for each (PreparedRequest.url).
TEST(UrlQuote, RequestsUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8000/a b/c", "http://127.0.0.1:8000/a%20b/c"},
        {"http://127.0.0.1:8000/a\tb", "http://127.0.0.1:8000/a%09b"},
        {"http://127.0.0.1:8000/a\r\nb", "http://127.0.0.1:8000/a%0D%0Ab"},
        {"http://b\xc3\xbc" "cher.example/x", "http://xn--bcher-kva.example/x"},
        {"http://us@er:pw@127.0.0.1:8000/x", "http://us%40er:pw@127.0.0.1:8000/x"},
        {" http://127.0.0.1/x?q=a b#f g", "http://127.0.0.1/x?q=a%20b#f%20g"},
        {"http://127.0.0.1:8000/%zz/\xc3\xa9", "http://127.0.0.1:8000/%25zz/%C3%A9"},
        {"http://h/%41%2f%7e?a=%20", "http://h/A%2F~?a=%20"},
    };
    for (const auto& [url, sent] : cases) EXPECT_EQ(requests_url(url), sent) << url;
}

TEST(UrlQuote, IdnaEncode) {
    EXPECT_EQ(idna_encode("münchen.de"), "xn--mnchen-3ya.de");
    EXPECT_EQ(idna_encode("MÜNCHEN.de."), "xn--mnchen-3ya.de.");
    EXPECT_EQ(idna_encode("Example.COM"), "Example.COM");
    EXPECT_THROW(idna_encode("a..b"), ValueError);
    EXPECT_THROW(idna_encode(std::string(64, 'a') + ".com"), ValueError);
    EXPECT_THROW(idna_encode("ü.." ), ValueError);
}

}  // namespace
}  // namespace zanth_tessel::net
