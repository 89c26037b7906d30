/*
 * Builds a flat list of samples for one MP4 track from the nested boxes of the file's moov.
 * read_mp4_track() loads moov into a string, steps from trak to trak until the id matches, and
 * passes that track's mdia to samples_of(). There the chunk offsets, samples-per-chunk runs and
 * sizes place each sample in the file, and a second pass over the time runs adds start and
 * duration. The spans all point into the moov string, which must outlive them.
 */
#include "formats/media/mp4_sample_table.hpp"

#include <fstream>
#include <span>
#include <string_view>

namespace zanth_tessel::media {
namespace {

// 256 MiB. The box size comes from the file, so this bounds the allocation in read_moov().
constexpr std::uint64_t MAX_MOOV = 256u << 20;

// Big-endian, as MP4 stores its numbers: 00 00 01 02 gives 258. The casts to unsigned char stop
// bytes from 0x80 up being sign-extended.
std::uint32_t u32(std::span<const char> b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<unsigned char>(b[at + 3]);
}

std::uint64_t u64(std::span<const char> b, std::size_t at) {
    return static_cast<std::uint64_t>(u32(b, at)) << 32 | u32(b, at + 4);
}

// The body of the first child box of `parent` named `type`; empty when there is none.
std::span<const char> child(std::span<const char> parent, std::string_view type) {
    std::size_t at = 0;
    while (at + 8 <= parent.size()) {
        std::uint64_t size = u32(parent, at);
        std::size_t header = 8;
        // Size 1 means that a 64-bit size follows the type; size 0 means that the box runs to the
        // end of its parent.
        if (size == 1 && at + 16 <= parent.size()) {
            size = u64(parent, at + 8);
            header = 16;
        } else if (size == 0) {
            size = parent.size() - at;
        }
        // A size below the header would stall the walk or underflow the body length, and one past
        // the parent would overrun it.
        if (size < header || size > parent.size() - at) return {};
        if (std::string_view(parent.data() + at + 4, 4) == type) return parent.subspan(at + header, size - header);
        at += size;
    }
    return {};
}

// The moov box of the file, read whole; empty when the file has none at its top level.
std::string read_moov(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[16];
    std::uint64_t at = 0;
    // Only box headers are read until moov is found; other boxes are skipped by seeking, so large
    // media data is never loaded.
    while (in.seekg(static_cast<std::streamoff>(at)) && in.read(head, 8)) {
        std::span<const char> h(head, 16);
        std::uint64_t size = u32(h, 0);
        std::uint64_t header = 8;
        if (size == 1) {
            if (!in.read(head + 8, 8)) return {};
            size = u64(h, 8);
            header = 16;
        }
        if (size < header) return {};
        if (std::string_view(head + 4, 4) == "moov") {
            if (size - header > MAX_MOOV) return {};
            std::string body(size - header, '\0');
            if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) return {};
            return body;
        }
        at += size;
    }
    return {};
}

// Version 1 of tkhd has 64-bit creation and modification times, which move the id from byte 12 to
// byte 20. A missing or short box gives 0.
std::uint32_t track_id_of(std::span<const char> trak) {
    auto tkhd = child(trak, "tkhd");
    if (tkhd.size() < 24) return 0;
    return u32(tkhd, tkhd[0] == 1 ? 20 : 12);
}

std::optional<Mp4Track> samples_of(std::span<const char> mdia) {
    auto mdhd = child(mdia, "mdhd");
    auto stbl = child(child(mdia, "minf"), "stbl");
    if (mdhd.size() < 24 || stbl.empty()) return std::nullopt;
    Mp4Track track;
    // The two times before the timescale widen in version 1 here too, hence the same offsets as in
    // tkhd.
    track.timescale = u32(mdhd, mdhd[0] == 1 ? 20 : 12);
    auto stsz = child(stbl, "stsz"), stsc = child(stbl, "stsc"), stts = child(stbl, "stts");
    auto stco = child(stbl, "stco"), co64 = child(stbl, "co64");
    if (track.timescale == 0 || stsz.size() < 12 || stsc.size() < 8 || stts.size() < 8 || (stco.empty() && co64.empty()))
        return std::nullopt;
    const std::uint32_t constant = u32(stsz, 4), count = u32(stsz, 8);
    // A nonzero constant size applies to all samples, and then no size list follows the count.
    if (constant == 0 && stsz.size() < 12 + 4ull * count) return std::nullopt;
    const bool wide = stco.empty();
    auto offsets = wide ? co64 : stco;
    const std::uint32_t chunks = u32(offsets, 4);
    if (offsets.size() < 8 + (wide ? 8ull : 4ull) * chunks) return std::nullopt;
    const std::uint32_t entries = u32(stsc, 4);
    if (stsc.size() < 8 + 12ull * entries || entries == 0) return std::nullopt;
    track.samples.reserve(count);
    std::uint32_t entry = 0;
    for (std::uint32_t chunk = 1; chunk <= chunks && track.samples.size() < count; ++chunk) {
        while (entry + 1 < entries && u32(stsc, 8 + 12 * (entry + 1)) <= chunk) ++entry;
        const std::uint32_t per_chunk = u32(stsc, 8 + 12 * entry + 4);
        std::uint64_t offset = wide ? u64(offsets, 8 + 8ull * (chunk - 1)) : u32(offsets, 8 + 4ull * (chunk - 1));
        for (std::uint32_t i = 0; i < per_chunk && track.samples.size() < count; ++i) {
            const std::size_t n = track.samples.size();
            const std::uint32_t size = constant ? constant : u32(stsz, 12 + 4 * n);
            track.samples.push_back({offset, size, 0, 0});
            // Samples lie back to back in a chunk: sizes 10, 20 and 30 in a chunk at 1000 start at
            // 1000, 1010 and 1030.
            offset += size;
        }
    }
    if (track.samples.size() != count) return std::nullopt;
    const std::uint32_t runs = u32(stts, 4);
    if (stts.size() < 8 + 8ull * runs) return std::nullopt;
    std::uint64_t dts = 0;
    std::size_t n = 0;
    for (std::uint32_t r = 0; r < runs; ++r) {
        // Each run gives a sample count and their shared duration: (2, 100) then (1, 50) gives
        // starts 0, 100 and 200.
        const std::uint32_t run = u32(stts, 8 + 8 * r), delta = u32(stts, 12 + 8 * r);
        for (std::uint32_t i = 0; i < run && n < track.samples.size(); ++i, ++n) {
            track.samples[n].dts = dts;
            track.samples[n].duration = delta;
            dts += delta;
        }
    }
    // The time runs must cover all samples; any they name beyond the last are ignored.
    if (n != track.samples.size()) return std::nullopt;
    return track;
}

}  // namespace

std::optional<Mp4Track> read_mp4_track(const std::string& path, std::uint32_t track_id) {
    const std::string moov = read_moov(path);
    std::span<const char> rest(moov);
    while (!rest.empty()) {
        auto trak = child(rest, "trak");
        if (trak.empty()) return std::nullopt;
        if (track_id_of(trak) == track_id) return samples_of(child(trak, "mdia"));
        // Past this trak: the span from its end on.
        rest = rest.subspan(static_cast<std::size_t>(trak.data() + trak.size() - rest.data()));
    }
    return std::nullopt;
}

}  // namespace zanth_tessel::media
