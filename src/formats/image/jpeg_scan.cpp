#include "formats/image/jpeg_scan.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "formats/image/image_file.hpp"
#include "formats/image/tiff_tags.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

// The MP index of an APP2 "MPF" segment: the offsets and sizes of the pictures, or empty.
std::vector<std::pair<std::size_t, std::size_t>> mpo_entries(const ByteReader& b, std::size_t seg, std::size_t seg_len) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t base = seg + 4;  // the TIFF header after "MPF\0"
    if (!b.starts(seg, std::string_view("MPF\0", 4)) || !b.has(base, 8)) return out;
    bool little = b.starts(base, "II");
    auto rd16 = [&](std::size_t at) { return little ? b.le16(at) : b.be16(at); };
    auto rd32 = [&](std::size_t at) { return little ? b.le32(at) : b.be32(at); };
    auto ifd = rd32(base + 4);
    if (!ifd) return out;
    std::size_t at = base + *ifd;
    auto count = rd16(at);
    if (!count) return out;
    std::optional<std::uint32_t> images, entry_offset;
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::size_t e = at + 2 + 12 * i;
        auto tag = rd16(e);
        if (!tag) return out;
        if (*tag == tiff_tag::kMpNumberOfImages) images = rd32(e + 8);
        if (*tag == tiff_tag::kMpEntry) entry_offset = rd32(e + 8);
    }
    if (!images || !entry_offset || *images < 2 || *images > 4096) return out;
    for (std::uint32_t i = 0; i < *images; ++i) {
        std::size_t e = base + *entry_offset + 16 * i;
        auto size = rd32(e + 4), offset = rd32(e + 8);
        if (!size || !offset) return {};
        out.emplace_back(i == 0 ? 0 : base + *offset, *size);
    }
    (void)seg_len;
    return out;
}

// The blocks a frame header's components hold, each sampled at its factors of the largest.
std::uint64_t jpeg_blocks(const ByteReader& b, std::size_t sof, std::uint32_t width, std::uint32_t height) {
    auto count = b.u8(sof + 5);
    if (!count) return 0;
    std::uint32_t hmax = 1, vmax = 1;
    for (std::uint32_t c = 0; c < *count; ++c) {
        auto hv = b.u8(sof + 7 + 3 * c);
        if (!hv) return 0;
        hmax = std::max(hmax, *hv >> 4), vmax = std::max(vmax, *hv & 15);
    }
    std::uint64_t blocks = 0;
    for (std::uint32_t c = 0; c < *count; ++c) {
        std::uint32_t hv = *b.u8(sof + 7 + 3 * c);
        std::uint64_t cw = (std::uint64_t(width) * (hv >> 4) + hmax - 1) / hmax;
        std::uint64_t ch = (std::uint64_t(height) * (hv & 15) + vmax - 1) / vmax;
        blocks += ((cw + 7) / 8) * ((ch + 7) / 8);
    }
    return blocks;
}

// The next marker at or after `at`, as the decoder finds it: bytes before a 0xFF, fill bytes
// (0xFF 0xFF) and stuffed zeros (0xFF 0x00) are skipped, so a stray byte does not hide a header.
// Returns the marker's offset (its 0xFF), or nullopt at the end of the data.
std::optional<std::size_t> next_marker(const ByteReader& b, std::size_t at) {
    const std::string_view v = b.view();
    for (;;) {
        at = v.find('\xff', at);
        if (at == std::string_view::npos) return std::nullopt;
        while (at + 1 < v.size() && static_cast<unsigned char>(v[at + 1]) == 0xFF) ++at;
        if (at + 1 >= v.size()) return std::nullopt;
        if (v[at + 1] != '\0') return at;
        at += 2;
    }
}

// Whether the decoder reads on after a scan's coded data ends at `marker`: the end of the
// picture, another scan or a table or metadata segment. Any other marker (an unknown one, a second
// frame header or SOI, where a damaged file runs into the next picture) fails the decode, after
// the decoder has drawn the rest of the picture grey.
bool follows_a_scan(std::uint32_t marker) {
    return marker == 0xD9 || marker == 0xDA || marker == 0xC4 || marker == 0xCC || marker == 0xDB ||
           marker == 0xDC || marker == 0xDD || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0x01;
}

// The offset of the marker that ends the coded data starting at `at` (stuffed zeros, fill bytes
// and restart markers are part of it), or nullopt when the data runs to the end.
std::optional<std::size_t> coded_data_end(std::string_view v, std::size_t at) {
    for (;;) {
        at = v.find('\xff', at);
        if (at == std::string_view::npos) return std::nullopt;
        while (at + 1 < v.size() && static_cast<unsigned char>(v[at + 1]) == 0xFF) ++at;
        if (at + 1 >= v.size()) return std::nullopt;
        const unsigned next = static_cast<unsigned char>(v[at + 1]);
        if (next != 0 && (next < 0xD0 || next > 0xD7)) return at;
        at += 2;
    }
}

}  // namespace

std::optional<std::uint32_t> jpeg_bad_scan_end(std::string_view stream) {
    const ByteReader b(stream);
    if (!b.starts(0, "\xff\xd8")) return std::nullopt;
    for (std::optional<std::size_t> found = next_marker(b, 2); found;) {
        const std::size_t at = *found;
        const std::uint32_t marker = *b.u8(at + 1);
        if (marker == 0xD9) return std::nullopt;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            found = next_marker(b, at + 2);
            continue;
        }
        auto len = b.be16(at + 2);
        if (!len || *len < 2) return std::nullopt;  // the decoder reports a cut or broken header
        if (marker != 0xDA) {
            found = next_marker(b, at + 2 + *len);
            continue;
        }
        found = coded_data_end(stream, at + 2 + *len);
        if (found && !follows_a_scan(*b.u8(*found + 1))) return *b.u8(*found + 1);
    }
    return std::nullopt;
}

std::optional<JpegScan> scan_jpeg(const ByteReader& b) {
    if (!b.starts(0, "\xff\xd8")) return std::nullopt;
    JpegScan scan;
    bool sof = false;
    std::optional<std::size_t> found = next_marker(b, 2);
    while (found) {
        const std::size_t at = *found;
        std::uint32_t marker = *b.u8(at + 1);
        if (marker == 0xD9) break;
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            found = next_marker(b, at + 2);
            continue;
        }
        auto len = b.be16(at + 2);
        if (!len || *len < 2) return std::nullopt;
        std::size_t seg = at + 4;
        if (marker == 0xDA) break;
        bool is_sof = (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (is_sof && !sof) {
            auto h = b.be16(seg + 1), w = b.be16(seg + 3);
            if (!h || !w) return std::nullopt;
            scan.height = *h, scan.width = *w, sof = true;
            scan.components = b.u8(seg + 5).value_or(0);
            scan.huffman = marker <= 0xC2;
            scan.arithmetic = marker == 0xC9 || marker == 0xCA;
            scan.blocks = jpeg_blocks(b, seg, *w, *h);
        }
        if (marker == 0xE2 && scan.mpo.empty()) scan.mpo = mpo_entries(b, seg, *len - 2);
        found = next_marker(b, at + 2 + *len);
    }
    if (!sof) return std::nullopt;
    return scan;
}

bool jpeg_data_may_hold(const JpegScan& scan, std::uint64_t bytes) {
    if (scan.huffman) return bytes * 8 >= scan.blocks;
    if (scan.arithmetic) return scan.blocks <= kArithmeticFreeBlocks || bytes * 8 >= scan.blocks;
    return true;
}

std::optional<std::string> jpeg_without_bulk_metadata(std::string_view bytes) {
    const ByteReader b(bytes);
    if (!b.starts(0, "\xff\xd8")) return std::nullopt;
    std::string out(bytes.substr(0, 2));
    std::size_t dropped = 0, copied_to = 2;
    bool first_app1 = true;
    for (std::optional<std::size_t> found = next_marker(b, 2); found;) {
        const std::size_t at = *found;
        const std::uint32_t marker = *b.u8(at + 1);
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            found = next_marker(b, at + 2);
            continue;
        }
        auto len = b.be16(at + 2);
        if (!len || *len < 2 || !b.has(at + 2, *len)) return std::nullopt;
        const std::size_t end = at + 2 + *len;
        // The pixels need none of these: comments, and application data other than the first
        // APP1 (Exif: orientation), APP2 (ICC profiles, in parts) and APP14 (Adobe's colour transform).
        const bool keep_app1 = marker == 0xE1 && first_app1;
        if (marker == 0xE1) first_app1 = false;
        const bool drop = marker == 0xFE || (marker >= 0xE1 && marker <= 0xEF && marker != 0xE2 && marker != 0xEE && !keep_app1);
        out.append(bytes.substr(copied_to, at - copied_to));
        if (drop) dropped += end - at;
        else out.append(bytes.substr(at, end - at));
        copied_to = end;
        found = next_marker(b, end);
    }
    if (dropped < kBulkMetadataBytes) return std::nullopt;
    out.append(bytes.substr(copied_to));
    return out;
}

std::optional<std::string_view> mpo_stream(std::string_view bytes, const JpegScan& scan, std::size_t index) {
    auto [offset, size] = scan.mpo.at(index);
    if (offset >= bytes.size()) return std::nullopt;
    std::string_view stream = bytes.substr(offset, index == 0 ? bytes.size() : size);
    if (stream.substr(0, 2) != "\xff\xd8") return std::nullopt;
    return stream;
}

void check_mpo_picture(std::string_view stream, std::size_t index) {
    std::optional<JpegScan> entry = scan_jpeg(ByteReader(stream));
    // Unmeasured is undecoded: a header the scan cannot read is not handed to the decoder.
    if (!entry) throw OSError("cannot decode MPO picture " + std::to_string(index + 1) + ": its frame header does not read");
    check_picture_pixels(std::uint64_t(entry->width) * entry->height);
    if (std::optional<std::uint32_t> marker = jpeg_bad_scan_end(stream)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(*marker));
        throw OSError("broken data stream in MPO picture " + std::to_string(index + 1) + ": its coded data ends at marker " +
                      hex + ", which the decoder cannot read on from");
    }
    if (!jpeg_data_may_hold(*entry, stream.size()))
        throw OSError("image file is truncated: MPO picture " + std::to_string(index + 1) + " of " +
                      std::to_string(entry->width) + "x" + std::to_string(entry->height) + " pixels holds " +
                      std::to_string(stream.size()) + " bytes");
}

}  // namespace zanth_tessel::image
