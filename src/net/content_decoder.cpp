#include "net/content_decoder.hpp"

#include <zlib.h>

namespace zanth_tessel::net {

struct ContentDecoder::Stream {
    z_stream z{};
    bool open = false;
    ~Stream() {
        if (open) inflateEnd(&z);
    }
};

bool ContentDecoder::handles(std::string_view coding) { return coding == "gzip" || coding == "x-gzip" || coding == "deflate"; }

ContentDecoder::ContentDecoder(std::string_view coding) : gzip_(coding != "deflate"), stream_(std::make_unique<Stream>()) {}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::start(std::string_view first) {
    int bits = 16 + MAX_WBITS;  // gzip
    if (!gzip_) {
        // A zlib header: compression method 8 and a check that makes the pair a multiple of 31.
        auto cmf = static_cast<unsigned char>(first[0]), flg = static_cast<unsigned char>(first[1]);
        bool wrapped = (cmf & 0x0f) == 8 && ((cmf << 8) | flg) % 31 == 0;
        bits = wrapped ? MAX_WBITS : -MAX_WBITS;
    }
    if (inflateInit2(&stream_->z, bits) != Z_OK) return false;
    stream_->open = true;
    return true;
}

bool ContentDecoder::feed(std::string_view piece, std::string& out) {
    if (!stream_->open) {
        head_.append(piece);
        if (head_.size() < 2) return true;
        if (!start(head_)) return false;
        piece = head_;
    }
    if (ended_ && !gzip_) return true;  // bytes after a deflate stream are ignored
    z_stream& z = stream_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    char buffer[65536];
    for (;;) {
        if (ended_) {
            // Another gzip member may follow; anything else after the end is ignored.
            if (z.avail_in == 0 || !gzip_ || z.next_in[0] != 0x1f) break;
            inflateReset(&z);
            ended_ = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        int rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (rc == Z_STREAM_END) {
            ended_ = true;
            continue;
        }
        if (rc == Z_BUF_ERROR) break;  // no progress: it needs more input
        if (rc != Z_OK) return false;
        if (z.avail_in == 0 && z.avail_out != 0) break;  // input used up and output drained
    }
    head_.clear();
    return true;
}

}  // namespace zanth_tessel::net
