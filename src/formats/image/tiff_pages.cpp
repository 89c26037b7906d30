/*
 * Walks a TIFF's chain of directories and rebuilds single pages as files of their own. walk_tiff()
 * lists the directories that lie wholly inside the file; tiff_page_alone() copies one of them with
 * its pixel data and notes whether its strips provably hold their rows; decoded_tiff_page() hands
 * out the bytes and runs the decoder only where that proof is lacking. tiff_page_alone() reads the
 * entries without testing that they exist, so it must be given offsets found by walk_tiff(). Its
 * `room` is lowered by each copy and limits what repeated calls can add up to.
 */
#include "formats/image/tiff_pages.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "formats/image/image_codec.hpp"
#include "formats/image/tiff_tags.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

// Whether the uncompressed strips of a page hold their rows: true or false when that is known
// from the directory alone (`why` says which strip falls short), nullopt when only a decoder can
// tell (compression, tiles, a layout this does not work out).
template <class Value, class Count>
std::optional<bool> plain_strips_hold_rows(Value value, std::uint32_t strips, Count count, std::string& why) {
    const std::uint64_t width = value(tiff_tag::kImageWidth, 0), height = value(tiff_tag::kImageLength, 0);
    const std::uint64_t bits = value(tiff_tag::kBitsPerSample, 1), samples = value(tiff_tag::kSamplesPerPixel, 1);
    const std::uint64_t planar = value(tiff_tag::kPlanarConfiguration, tiff_value::kChunky);
    const std::uint64_t compression = value(tiff_tag::kCompression, tiff_value::kUncompressed);
    std::uint64_t rows = value(tiff_tag::kRowsPerStrip, 0xFFFFFFFFu);
    if (compression != tiff_value::kUncompressed || value(tiff_tag::kTileWidth, 0) != 0 || width == 0 || height == 0 ||
        samples == 0 || bits == 0 || bits > 64 || (planar != tiff_value::kChunky && planar != tiff_value::kPlanar))
        return std::nullopt;
    // A missing, zero or oversized value means one strip for the whole height, which also keeps
    // the divisor below above zero.
    rows = std::min(rows == 0 ? height : rows, height);
    // Rounded up for a shorter last strip: 100 rows at 30 a strip make 4 strips, the last with 10
    // rows.
    const std::uint64_t per_plane = (height + rows - 1) / rows;
    const std::uint64_t planes = planar == tiff_value::kPlanar ? samples : 1;
    if (std::uint64_t(strips) != per_plane * planes) return std::nullopt;
    // A row ends on a whole byte: 10 pixels of 1 bit take 2. In planar layout a strip holds one
    // sample per pixel, not all of them.
    const std::uint64_t line = (width * bits * (planar == tiff_value::kPlanar ? 1 : samples) + 7) / 8;
    for (std::uint32_t i = 0; i < strips; ++i) {
        // The remainder starts the row count again at each plane, as the strips of one plane
        // follow those of the one before.
        const std::uint64_t first_row = (i % per_plane) * rows;
        const std::uint64_t need = std::min(rows, height - first_row) * line;
        if (count(i) < need) {
            why = "strip " + std::to_string(i + 1) + " holds " + std::to_string(count(i)) + " bytes of its " +
                  std::to_string(need);
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<TiffChain> walk_tiff(const ByteReader& b) {
    TiffChain chain;
    // The length is given because the signature contains a zero byte, at which a plain literal
    // would end.
    chain.little = b.starts(0, std::string_view("II*\0", 4));
    if (!chain.little && !b.starts(0, std::string_view("MM\0*", 4))) return std::nullopt;
    auto rd16 = [&](std::size_t at) { return chain.little ? b.le16(at) : b.be16(at); };
    auto rd32 = [&](std::size_t at) { return chain.little ? b.le32(at) : b.be32(at); };
    auto first = rd32(4);
    if (!first) return std::nullopt;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t ifd = *first;
    // A link back to a directory already seen ends the walk, so a looping chain terminates with
    // each directory listed once.
    while (ifd != 0 && !seen.count(ifd)) {
        auto count = rd16(ifd);
        // The count, all entries and the closing link must lie in the file, which is why the reads
        // below are dereferenced unchecked. Otherwise the pages found so far are kept and the
        // chain is marked as cut.
        if (!count || !b.has(ifd + 2, 12u * *count + 4)) {
            chain.cut = true;
            break;
        }
        std::uint64_t width = 0, height = 0;
        for (std::uint32_t i = 0; i < *count; ++i) {
            std::size_t e = ifd + 2 + 12 * i;
            std::uint32_t tag = *rd16(e), type = *rd16(e + 2);
            if (tag != tiff_tag::kImageWidth && tag != tiff_tag::kImageLength) continue;
            // A SHORT fills only the first two bytes of the value field; read as four big-endian
            // bytes, 100 would come out as 6553600.
            std::optional<std::uint32_t> v = type == tiff_type::kShort ? rd16(e + 8) : rd32(e + 8);
            if (tag == tiff_tag::kImageWidth && v) width = *v;
            if (tag == tiff_tag::kImageLength && v) height = *v;
        }
        // The chain's size is that of its first page, while `pixels` adds up all pages.
        if (chain.directories.empty()) chain.width = width, chain.height = height;
        chain.pixels += width * height;
        seen.insert(ifd);
        chain.directories.push_back(ifd);
        ifd = *rd32(ifd + 2 + 12 * *count);
    }
    if (chain.directories.empty()) return std::nullopt;
    return chain;
}

std::optional<TiffPageCopy> tiff_page_alone(const ByteReader& b, bool little, std::uint32_t ifd, std::uint64_t& room) {
    auto rd16 = [&](std::size_t at) { return little ? b.le16(at) : b.be16(at); };
    auto rd32 = [&](std::size_t at) { return little ? b.le32(at) : b.be32(at); };
    auto put = [&](std::string& out, std::size_t at, std::uint32_t v, int n) {
        // Writes the low n bytes of v in the file's own byte order, so values copied as stored and
        // values written anew agree.
        for (int i = 0; i < n; ++i) out[at + (little ? i : n - 1 - i)] = static_cast<char>(v >> (8 * i));
    };
    constexpr std::uint32_t kTypeSize[tiff_type::kLast + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};  // bytes
    // Links to other directories and pointers to data outside the page's strips and tiles.
    constexpr std::uint32_t kLeftOut[] = {
        tiff_tag::kSubIfds, tiff_tag::kExifIfd, tiff_tag::kGpsIfd,
        tiff_tag::kInteroperabilityIfd, tiff_tag::kFreeOffsets, tiff_tag::kFreeByteCounts,
        tiff_tag::kJpegInterchangeFormat, tiff_tag::kJpegInterchangeFormatLength};
    struct Entry {
        std::uint32_t tag, type, count;
        std::string_view value;  // as stored; empty for rebuilt offsets
    };
    std::uint32_t n = *rd16(ifd);
    std::vector<Entry> entries;
    entries.reserve(n);
    std::optional<std::uint32_t> offsets_tag, counts_tag;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t e = ifd + 2 + 12 * i;
        std::uint32_t tag = *rd16(e), type = *rd16(e + 2), count = *rd32(e + 4);
        // Has to come before the size lookup, as the type indexes kTypeSize. nullopt means that
        // the page cannot be rebuilt, whereas data outside the file throws.
        if (type == 0 || type > tiff_type::kLast) return std::nullopt;
        if (tag == tiff_tag::kCompression && type == tiff_type::kShort && *rd16(e + 8) == tiff_value::kOldStyleJpeg)
            return std::nullopt;
        if (std::find(std::begin(kLeftOut), std::end(kLeftOut), tag) != std::end(kLeftOut)) continue;
        std::uint64_t size = std::uint64_t(kTypeSize[type]) * count;
        // A value of up to four bytes sits in the entry itself; a longer one lies at the offset
        // stored there.
        std::size_t at = size <= 4 ? e + 8 : *rd32(e + 8);
        if (!b.has(at, size)) throw OSError("image file is truncated");
        if (tag == tiff_tag::kStripOffsets || tag == tiff_tag::kTileOffsets) offsets_tag = tag;
        if (tag == tiff_tag::kStripByteCounts || tag == tiff_tag::kTileByteCounts) counts_tag = tag;
        // The value is a view into the source, and element() and value() recover its position from
        // the pointer difference.
        entries.push_back({tag, type, count, b.view().substr(at, size)});
    }
    // These point into `entries`, so the vector must not grow from here on; their addresses also
    // tell which entry is rebuilt.
    const Entry* offsets = nullptr;
    const Entry* counts = nullptr;
    for (const Entry& entry : entries) {
        if (offsets_tag && entry.tag == *offsets_tag) offsets = &entry;
        if (counts_tag && entry.tag == *counts_tag) counts = &entry;
    }
    auto short_or_long = [](std::uint32_t type) { return type == tiff_type::kShort || type == tiff_type::kLong; };
    if (!offsets || !counts || offsets->count != counts->count || !short_or_long(offsets->type) ||
        !short_or_long(counts->type))
        return std::nullopt;
    auto element = [&](const Entry& entry, std::uint32_t i) -> std::uint32_t {
        std::size_t at = static_cast<std::size_t>(entry.value.data() - b.view().data());
        return entry.type == tiff_type::kShort ? *rd16(at + 2 * i) : *rd32(at + 4 * i);
    };

    // Layout: header, directory, out-of-line values, then the pixel data.
    std::size_t directory_size = 2 + 12 * entries.size() + 4;
    std::size_t end = 8 + directory_size;
    std::vector<std::size_t> placed(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Offsets are written as LONG even where the source has SHORT, so they take four bytes
        // each. A single one fits in its entry.
        std::size_t size = &entries[i] == offsets ? 4u * offsets->count : entries[i].value.size();
        if (size > 4) {
            // Out-of-line values start at an even offset, as TIFF requires. A `placed` of 0 means
            // the value stays in the entry.
            end += end & 1;
            placed[i] = end;
            end += size;
        }
    }
    std::uint64_t data = 0;
    for (std::uint32_t i = 0; i < counts->count; ++i) data += element(*counts, i);
    // Tested before the pixel data gets any memory, so many strips or pages that name the same
    // bytes cannot multiply them without bound.
    if (data > room) throw OSError("broken TIFF file: its pages share or repeat data");
    room -= data;
    std::string out(end, '\0');
    out.reserve(end + data);
    out.replace(0, 4, little ? std::string_view("II*\0", 4) : std::string_view("MM\0*", 4));
    put(out, 4, 8, 4);
    put(out, 8, static_cast<std::uint32_t>(entries.size()), 2);
    std::vector<std::uint32_t> new_offsets;
    new_offsets.reserve(offsets->count);
    for (std::uint32_t i = 0; i < offsets->count; ++i) {
        std::uint32_t from = element(*offsets, i), size = element(*counts, i);
        if (!b.has(from, size)) throw OSError("image file is truncated");
        // The strip's new offset is the file's length before it is appended, so the order of these
        // two lines matters.
        new_offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.append(b.view().substr(from, size));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        // The entries begin after the 8-byte header and the 2-byte count.
        std::size_t e = 10 + 12 * i;
        bool rebuilt = &entry == offsets;
        put(out, e, entry.tag, 2);
        put(out, e + 2, rebuilt ? tiff_type::kLong : entry.type, 2);
        put(out, e + 4, entry.count, 4);
        std::size_t at = placed[i] != 0 ? placed[i] : e + 8;
        if (placed[i] != 0) put(out, e + 8, static_cast<std::uint32_t>(placed[i]), 4);
        if (rebuilt) {
            for (std::uint32_t k = 0; k < entry.count; ++k) put(out, at + 4 * k, new_offsets[k], 4);
        } else {
            out.replace(at, entry.value.size(), entry.value);
        }
    }
    // A zero link ends the chain, so the copy has just this page.
    put(out, 10 + 12 * entries.size(), 0, 4);

    // Gives the first element of a tag, read from the source and not from `out`, so it still works
    // once `out` has been moved. A missing tag or another type gives the fallback.
    auto value = [&](std::uint32_t tag, std::uint64_t fallback) -> std::uint64_t {
        for (const Entry& entry : entries) {
            if (entry.tag != tag || entry.count == 0) continue;
            std::size_t at = static_cast<std::size_t>(entry.value.data() - b.view().data());
            if (entry.type == tiff_type::kByte) return *b.u8(at);
            if (entry.type == tiff_type::kShort) return *rd16(at);
            if (entry.type == tiff_type::kLong) return *rd32(at);
            return fallback;
        }
        return fallback;
    };
    TiffPageCopy copy{std::move(out), false, {}};
    if (*offsets_tag == tiff_tag::kStripOffsets) {
        std::optional<bool> holds =
            plain_strips_hold_rows(value, counts->count, [&](std::uint32_t i) { return element(*counts, i); }, copy.short_strip);
        // An undecided layout counts as not proven but leaves `short_strip` empty, which sends the
        // page to the decoder. Tiled pages skip the test and end up the same way.
        copy.proven = holds.value_or(false);
    }
    return copy;
}

std::string decoded_tiff_page(TiffPageCopy page, std::size_t index) {
    const std::string failed = "TIFF page " + std::to_string(index + 1) + " does not decode: ";
    // A known short strip fails without a decode and a proven page returns without one; only the
    // rest pay for a trial decode, whose error is thrown again with the page number, counted from
    // 1.
    if (!page.short_strip.empty()) throw OSError(failed + page.short_strip);
    if (page.proven) return std::move(page.bytes);
    try {
        image_codec().check_tiff_decodes(page.bytes, "TIFF page");
    } catch (const OSError& e) {
        throw OSError(failed + e.what());
    }
    return std::move(page.bytes);
}

}  // namespace zanth_tessel::image
