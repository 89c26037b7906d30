#pragma once
// ReplyBody: a reply's body as libcurl hands it on with its chunked framing and content codings
// left in place: the framing undone (ChunkFraming), then the codings the head names
// (ContentDecoder), the decoded bytes handed on in blocks. HttpClient and the crawl read every
// body through it, so both take and refuse the same bodies.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/chunk_framing.hpp"
#include "net/content_decoder.hpp"

namespace zanth_tessel::net {

class ReplyBody {
public:
    using DataFn = std::function<bool(std::string_view block)>;
    using TrailerFn = ChunkFraming::TrailerFn;

    // A reply's head has ended; `chunked`: it frames its body in chunks.
    void start(bool chunked);
    // A new head began: nothing of a body yet.
    void reset() { *this = ReplyBody(); }
    // Body bytes as they came, coded by `codings` (first applied first). Hands the decoded bytes
    // to `data`, the trailer lines to `trailer`; false ends the body (a fault, or a receiver's
    // stop).
    bool feed(std::string_view raw, const std::vector<std::string>& codings, const DataFn& data,
              const TrailerFn& trailer);

    // Whether every coded stream ended where its format ends it (true for an uncoded body).
    bool complete() const { return !decoder_ || decoder_->complete(); }
    const ChunkFraming& framing() const { return framing_; }
    bool bad_coding() const { return bad_coding_; }  // not of its codings, or of one not undone
    bool too_many_codings() const { return too_many_codings_; }

private:
    bool decode(std::string_view piece, const std::vector<std::string>& codings, const DataFn& data);

    ChunkFraming framing_;
    std::unique_ptr<ContentDecoder> decoder_;
    bool bad_coding_ = false;
    bool too_many_codings_ = false;
};

}  // namespace zanth_tessel::net
