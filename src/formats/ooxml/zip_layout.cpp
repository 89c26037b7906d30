/*
 * Finds the central directory from the end of the archive, turns its records into the byte ranges
 * the entries occupy, and refuses the archive when two ranges overlap or one reaches into the
 * directory. LayoutReader::check calls find_directory, then entry_spans, which resolves zip64
 * values before stored_span compares a record with its local header. Bytes come through the
 * caller's ZipBytes function, after the wanted range has been tested against the archive size. A
 * broken rule ends in a ValueError from fail.
 */
#include "formats/ooxml/zip_layout.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "support/errors.hpp"

namespace zanth_tessel::ooxml {
namespace {

// Sizes of the fixed part of each record; names, extra fields and comments follow it. The end
// record's comment can take 65535 bytes, so that record starts within the last 65557 bytes of the
// archive.
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kDirectoryRecord = 46;
constexpr std::size_t kLocalHeader = 30;
// In a 32-bit field this value means that the real one stands in a zip64 structure.
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFFu;

// Reads a little-endian number, highest byte first: the bytes 34 12 (hex) give 0x12, then 0x1234.
// The cast keeps bytes from 0x80 up from turning negative. The caller must have checked that at +
// width lies within bytes.
std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool signature_at(std::string_view bytes, std::size_t at, char a, char b) {
    return at + 4 <= bytes.size() && bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == a && bytes[at + 3] == b;
}

struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

struct Directory {
    std::uint64_t offset = 0;  // where the central directory starts in the file
    std::uint64_t size = 0;
    std::uint64_t shift = 0;   // bytes before the archive (a stub): offsets in the records omit them
};

class LayoutReader {
public:
    LayoutReader(const ZipBytes& read_at, std::uint64_t size, const std::string& label)
        : read_at_(read_at), size_(size), label_(label) {}

    void check() {
        const Directory directory = find_directory();
        std::vector<Span> spans = entry_spans(directory);
        // Once sorted by start, comparing neighbours is enough: if each span ends by the start of
        // the next, no two overlap. Spans 0 to 100 and 60 to 160 fail, since 100 > 60; touching
        // spans and gaps pass.
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const std::uint64_t next = i + 1 < spans.size() ? spans[i + 1].start : directory.offset;
            if (spans[i].end > next)
                fail("entries overlap (an entry's stored data lies within another entry or the directory)");
        }
    }

private:
    [[noreturn]] void fail(const std::string& why) const { throw ValueError(label_ + ": damaged zip archive: " + why); }

    std::string read(std::uint64_t offset, std::size_t size) const {
        // Written as a subtraction because offset + size could wrap; the first test has already
        // shown that offset is at most size_.
        if (offset > size_ || size > size_ - offset) fail("a record lies beyond the end of the archive");
        std::string bytes = read_at_(offset, size);
        if (bytes.size() != size) fail("a record cannot be read");
        return bytes;
    }

    Directory find_directory() const {
        const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size_, kEndRecord + kMaxComment));
        const std::uint64_t tail_start = size_ - tail_size;
        const std::string tail = read(tail_start, tail_size);
        // The search goes backwards, so the record nearest the end wins; the first place tried is
        // that of a record without a comment.
        std::size_t at = tail.size() < kEndRecord ? std::string::npos : tail.size() - kEndRecord;
        while (at != std::string::npos && !signature_at(tail, at, '\5', '\6')) at = at == 0 ? std::string::npos : at - 1;
        if (at == std::string::npos) fail("no end of central directory");
        const std::uint64_t end_record = tail_start + at;
        std::uint64_t entries = little(tail, at + 10, 2);
        std::uint64_t dir_size = little(tail, at + 12, 4);
        std::uint64_t dir_offset = little(tail, at + 16, 4);
        std::uint64_t dir_end = end_record;
        // The zip64 locator, 20 bytes long, stands right before the end record. Without its
        // signature the values already read are kept and must pass the range test below.
        if ((entries == 0xFFFF || dir_size == kSaturated32 || dir_offset == kSaturated32) && end_record >= 20) {
            const std::string locator = read(end_record - 20, 20);
            if (signature_at(locator, 0, '\6', '\7')) {
                const std::uint64_t record_at = little(locator, 8, 8);
                const std::string record = read(record_at, 56);
                if (!signature_at(record, 0, '\6', '\6')) fail("no zip64 end of central directory");
                dir_size = little(record, 40, 8);
                dir_offset = little(record, 48, 8);
                dir_end = record_at;
            }
        }
        if (dir_size > dir_end || dir_offset > dir_end - dir_size) fail("the central directory lies beyond its end record");
        // The directory is placed by its end and size, and the recorded offset only yields the
        // shift: with an end at 1000, a size of 200 and an offset of 700, it starts at 800 and the
        // shift is 100.
        return {dir_end - dir_size, dir_size, dir_end - dir_size - dir_offset};
    }

    std::vector<Span> entry_spans(const Directory& directory) const {
        const std::string records = read(directory.offset, static_cast<std::size_t>(directory.size));
        std::vector<Span> spans;
        std::size_t at = 0;
        while (at + kDirectoryRecord <= records.size()) {
            if (!signature_at(records, at, '\1', '\2')) fail("a central directory record is damaged");
            std::uint64_t compressed = little(records, at + 20, 4);
            const std::uint64_t uncompressed = little(records, at + 24, 4);
            const std::size_t name_size = little(records, at + 28, 2);
            const std::size_t extra_size = little(records, at + 30, 2);
            const std::size_t comment_size = little(records, at + 32, 2);
            std::uint64_t header = little(records, at + 42, 4);
            const std::size_t extra_at = at + kDirectoryRecord + name_size;
            // Has to precede the substr calls and the step to the next record, which rely on these
            // lengths staying within records.
            if (extra_at + extra_size + comment_size > records.size()) fail("a central directory record is cut short");
            read_zip64_sizes(std::string_view(records).substr(extra_at, extra_size), uncompressed, compressed, header);
            spans.push_back(stored_span(header + directory.shift, compressed,
                                        std::string_view(records).substr(at + kDirectoryRecord, name_size)));
            at = extra_at + extra_size + comment_size;
        }
        return spans;
    }

    // The zip64 extra field holds, in this order, each of the sizes and the offset that is
    // saturated in the record.
    void read_zip64_sizes(std::string_view extra, std::uint64_t uncompressed, std::uint64_t& compressed,
                          std::uint64_t& header) const {
        if (uncompressed != kSaturated32 && compressed != kSaturated32 && header != kSaturated32) return;
        std::size_t at = 0;
        while (at + 4 <= extra.size()) {
            const std::size_t id = little(extra, at, 2);
            const std::size_t length = little(extra, at + 2, 2);
            if (at + 4 + length > extra.size()) break;
            if (id == 1) {
                std::string_view field = extra.substr(at + 4, length);
                std::size_t pos = 0;
                // Only a saturated value takes 8 bytes from the field: when the compressed size
                // and the offset are saturated but the uncompressed size is not, they come from
                // bytes 0 to 7 and 8 to 15.
                auto next = [&](std::uint64_t& value) {
                    if (value != kSaturated32) return;
                    if (pos + 8 > field.size()) fail("a zip64 extra field is cut short");
                    value = little(field, pos, 8);
                    pos += 8;
                };
                // Read only to move pos past it; the span does not depend on the uncompressed
                // size.
                std::uint64_t size = uncompressed;
                next(size);
                next(compressed);
                next(header);
                return;
            }
            at += 4 + length;
        }
        fail("a zip64 entry has no zip64 extra field");
    }

    // A reader that walks the local headers (or a libzip that trusts them) would see another
    // name than the directory's: the entry is refused when the two disagree.
    Span stored_span(std::uint64_t header, std::uint64_t compressed, std::string_view name) const {
        const std::string local = read(header, kLocalHeader);
        if (!signature_at(local, 0, '\3', '\4')) fail("an entry's local header is missing");
        const std::size_t local_name_size = little(local, 26, 2);
        if (local_name_size != name.size() || read(header + kLocalHeader, local_name_size) != name)
            fail("the name of an entry in the central directory and in its local header differ");
        // The extra field's length comes from the local header, since it may differ from the
        // directory's. A header at 0 with a 5-byte name and 4 extra bytes has its data at 39.
        const std::uint64_t data = header + kLocalHeader + local_name_size + little(local, 28, 2);
        if (compressed > size_ || data > size_ - compressed) fail("an entry's data runs past the end of the archive");
        return {header, data + compressed};
    }

    // A reference, not a copy: the reader must not outlive the arguments of check_zip_layout.
    const ZipBytes& read_at_;
    std::uint64_t size_;
    const std::string& label_;
};

}  // namespace

void check_zip_layout(const ZipBytes& read_at, std::uint64_t archive_size, const std::string& label) {
    LayoutReader(read_at, archive_size, label).check();
}

}  // namespace zanth_tessel::ooxml
