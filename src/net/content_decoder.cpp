#include "net/content_decoder.hpp"

#include <zlib.h>

namespace zanth_tessel::net {

// One coding's zlib stream. A deflate stream's wrapping is known from its first two bytes, so
// they wait in `head_` until both have come.
class ContentDecoder::Stage {
public:
    explicit Stage(bool gzip) : gzip_(gzip), buffer_(kBlock, '\0') {}
    ~Stage() {
        if (open_) inflateEnd(&z_);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    bool ended() const { return ended_; }

    // Decodes `piece`, handing each block to `next`.
    Result feed(std::string_view piece, const std::function<Result(std::string_view)>& next) {
        if (!open_) {
            head_.append(piece);
            if (head_.size() < 2) return Result::ok;
            if (!start(head_)) return Result::invalid;
            piece = head_;
        }
        Result result = run(piece, next);
        head_.clear();
        return result;
    }

private:
    static constexpr std::size_t kBlock = 65536;

    bool start(std::string_view first) {
        int bits = 16 + MAX_WBITS;  // gzip
        if (!gzip_) {
            // A zlib header: compression method 8 and a check that makes the pair a multiple of 31.
            auto cmf = static_cast<unsigned char>(first[0]), flg = static_cast<unsigned char>(first[1]);
            bool wrapped = (cmf & 0x0f) == 8 && ((cmf << 8) | flg) % 31 == 0;
            bits = wrapped ? MAX_WBITS : -MAX_WBITS;
        }
        if (inflateInit2(&z_, bits) != Z_OK) return false;
        open_ = true;
        return true;
    }

    Result run(std::string_view piece, const std::function<Result(std::string_view)>& next) {
        if (ended_ && !gzip_) return Result::ok;  // bytes after a deflate stream are ignored
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z_.avail_in = static_cast<uInt>(piece.size());
        for (;;) {
            if (ended_) {
                // Another gzip member may follow; anything else after the end is ignored.
                if (z_.avail_in == 0 || !gzip_ || z_.next_in[0] != 0x1f) break;
                inflateReset(&z_);
                ended_ = false;
            }
            z_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
            z_.avail_out = static_cast<uInt>(buffer_.size());
            int rc = inflate(&z_, Z_NO_FLUSH);
            std::size_t made = buffer_.size() - z_.avail_out;
            if (made > 0) {
                Result passed = next(std::string_view(buffer_).substr(0, made));
                if (passed != Result::ok) return passed;
            }
            if (rc == Z_STREAM_END) {
                ended_ = true;
                continue;
            }
            if (rc == Z_BUF_ERROR) break;  // no progress: it needs more input
            if (rc != Z_OK) return Result::invalid;
            if (z_.avail_in == 0 && z_.avail_out != 0) break;  // input used up and output drained
        }
        return Result::ok;
    }

    bool gzip_;
    z_stream z_{};
    bool open_ = false;
    bool ended_ = false;
    std::string head_;
    std::string buffer_;
};

bool ContentDecoder::handles(std::string_view coding) { return coding == "gzip" || coding == "x-gzip" || coding == "deflate"; }

ContentDecoder::ContentDecoder(const std::vector<std::string>& codings) {
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) stages_.push_back(std::make_unique<Stage>(*it != "deflate"));
}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Result ContentDecoder::feed_stage(std::size_t index, std::string_view piece, const Output& out) {
    if (index == stages_.size()) return out(piece) ? Result::ok : Result::stopped;
    return stages_[index]->feed(piece, [&](std::string_view block) { return feed_stage(index + 1, block, out); });
}

ContentDecoder::Result ContentDecoder::feed(std::string_view piece, const Output& out) { return feed_stage(0, piece, out); }

bool ContentDecoder::complete() const {
    for (const auto& stage : stages_)
        if (!stage->ended()) return false;
    return true;
}

}  // namespace zanth_tessel::net
