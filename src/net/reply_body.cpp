#include "net/reply_body.hpp"

#include <algorithm>

namespace zanth_tessel::net {

void ReplyBody::start(bool chunked) {
    reset();
    framing_.start(chunked);
}

bool ReplyBody::feed(std::string_view raw, const std::vector<std::string>& codings, const DataFn& data,
                     const TrailerFn& trailer) {
    auto coded = [&](std::string_view piece) { return decode(piece, codings, data); };
    if (!framing_.active()) return coded(raw);
    return framing_.feed(raw, coded, trailer);
}

bool ReplyBody::decode(std::string_view piece, const std::vector<std::string>& codings, const DataFn& data) {
    if (codings.empty()) return data(piece);
    // The codings are undone here rather than by libcurl, which takes a cut gzip stream for whole
    // and fails on a second gzip member.
    if (!decoder_) {
        if (codings.size() > ContentDecoder::kMaxCodings) {
            too_many_codings_ = true;
            return false;
        }
        if (!std::all_of(codings.begin(), codings.end(), [](const std::string& c) { return ContentDecoder::handles(c); })) {
            bad_coding_ = true;
            return false;
        }
        decoder_ = std::make_unique<ContentDecoder>(codings);
    }
    const ContentDecoder::Result result = decoder_->feed(piece, data);
    if (result == ContentDecoder::Result::invalid) bad_coding_ = true;
    return result == ContentDecoder::Result::ok;
}

}  // namespace zanth_tessel::net
