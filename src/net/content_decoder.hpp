#pragma once
// ContentDecoder: undoes a reply's content codings (gzip and deflate, through zlib), piece by
// piece, and tells whether every coded stream was whole. libcurl's own decoding takes a gzip
// stream cut short for a complete body; this one reports it. Concatenated gzip members are read
// as one body, and a deflate body may be zlib-wrapped or raw, as servers send both. Several
// codings ("gzip, gzip") are undone last first, as libcurl and urllib3 do, up to kMaxCodings.
//
// The decoded bytes go out in blocks of at most 64 KiB, so a small coded piece that unpacks to
// gigabytes never sits in memory whole: the receiver counts each block and may stop there.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::net {

class ContentDecoder {
public:
    static constexpr std::size_t kMaxCodings = 5;

    // Whether `coding` (one Content-Encoding token, lower case) is one this decoder undoes.
    static bool handles(std::string_view coding);

    // `codings` in the order the server applied them; each one handled, at most kMaxCodings.
    explicit ContentDecoder(const std::vector<std::string>& codings);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Receives one block of decoded bytes; false stops the decoding.
    using Output = std::function<bool(std::string_view block)>;
    enum class Result { ok, invalid, stopped };
    // Decodes `piece` and hands the output on. `invalid`: the data is not of its codings.
    Result feed(std::string_view piece, const Output& out);
    // True once every coded stream has ended where its format says it ends.
    bool complete() const;

private:
    class Stage;
    Result feed_stage(std::size_t index, std::string_view piece, const Output& out);

    std::vector<std::unique_ptr<Stage>> stages_;  // the last coding applied first
};

}  // namespace zanth_tessel::net
