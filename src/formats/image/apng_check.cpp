/*
 * Walks the chunks of a PNG held in memory and runs each frame's compressed data through zlib,
 * keeping none of the pixels. One inflater lives at a time: a frame control chunk replaces it,
 * image data chunks feed it. Frame control and frame data chunks share one sequence counter, so
 * they must be taken in file order.
 */
#include "formats/image/apng_check.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "formats/image/byte_reader.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

// One frame's zlib stream, inflated as its chunks come and thrown away.
class FrameInflater {
public:
    explicit FrameInflater(int frame) : frame_(frame) {
        if (inflateInit(&stream_) != Z_OK) throw OSError("cannot start the PNG decoder");
    }
    ~FrameInflater() { inflateEnd(&stream_); }
    // zlib's state keeps a pointer back to its z_stream, so a copy would not work and would end
    // the same state twice; emplace builds the object in place instead.
    FrameInflater(const FrameInflater&) = delete;
    FrameInflater& operator=(const FrameInflater&) = delete;

    void feed(std::string_view data) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream_.avail_in = static_cast<uInt>(data.size());
        // Bytes after the stream's end are left alone, as the decoders leave them.
        while (stream_.avail_in > 0 && !ended_) {
            stream_.next_out = scratch_.data();
            stream_.avail_out = static_cast<uInt>(scratch_.size());
            // Z_BUF_ERROR only says that this call could make no progress, so it does not count as
            // damage.
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) ended_ = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                throw OSError("PNG frame " + std::to_string(frame_ + 1) + " does not decode: " +
                              (stream_.msg != nullptr ? stream_.msg : "its image data is damaged"));
        }
    }

private:
    int frame_;
    z_stream stream_{};
    bool ended_ = false;
    std::array<Bytef, 16384> scratch_{};
};

}  // namespace

void check_apng_frames(std::string_view png) {
    const ByteReader b(png);
    std::optional<FrameInflater> frame;
    int frames = 0;
    std::uint32_t next_sequence = 0;
    auto sequence = [&](std::size_t at) {
        if (b.be32(at) != next_sequence) throw OSError("APNG contains frame sequence errors");
        ++next_sequence;
    };
    // Starts after the 8-byte signature; be32 gives nullopt past the last chunk, which ends the
    // loop.
    for (std::size_t at = 8; auto len = b.be32(at);) {
        // A cut chunk is the decoders' to report.
        if (!b.has(at + 8, std::size_t(*len) + 4)) break;
        const std::string_view type = png.substr(at + 4, 4), data = png.substr(at + 8, *len);
        if (type == "fcTL" && *len >= 4) {
            sequence(at + 8);
            frame.emplace(frames++);
        } else if (type == "IDAT") {
            if (!frame) frame.emplace(frames++);  // the default image, before any frame control
            frame->feed(data);
        } else if (type == "fdAT" && *len >= 4) {
            sequence(at + 8);
            // The first 4 bytes are the sequence number, not part of the zlib stream.
            if (frame) frame->feed(data.substr(4));
        } else if (type == "IEND") {
            break;
        }
        // Length, type and checksum take 4 bytes each: a chunk at 8 with 13 data bytes puts the
        // next one at 33.
        at += std::size_t(*len) + 12;
    }
}

}  // namespace zanth_tessel::image
