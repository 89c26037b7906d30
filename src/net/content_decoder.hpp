#pragma once
// ContentDecoder: undoes a reply's gzip or deflate content coding piece by piece (zlib), and
// tells whether the coded stream was whole. libcurl's own decoding takes a gzip stream cut short
// for a complete body; this one reports it. Concatenated gzip members are read as one body, and
// a deflate body may be zlib-wrapped or raw, as servers send both.
#include <memory>
#include <string>
#include <string_view>

namespace zanth_tessel::net {

class ContentDecoder {
public:
    // Whether `coding` (a Content-Encoding value, lower case) is one this decoder undoes.
    static bool handles(std::string_view coding);

    explicit ContentDecoder(std::string_view coding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Appends what `piece` decodes to onto `out`; false when the data is not of this coding.
    bool feed(std::string_view piece, std::string& out);
    // True once the coded stream has ended where its format says it ends.
    bool complete() const { return ended_; }

private:
    struct Stream;
    bool start(std::string_view first);

    bool gzip_;
    std::unique_ptr<Stream> stream_;
    std::string head_;  // the first bytes of a deflate body, until its wrapping is known
    bool ended_ = false;
};

}  // namespace zanth_tessel::net
