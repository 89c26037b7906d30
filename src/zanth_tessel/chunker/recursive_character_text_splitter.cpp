/*
 * Cuts text into overlapping chunks by working on byte spans of the original string, so a chunk
 * keeps its byte offset while sizes are counted in code points. split() cuts a span at one
 * separator, gathers the short pieces and recurses into long ones with the later separators.
 * Gathered pieces go through merge() before each long piece is handled, which keeps the output in
 * text order, and merge() passes finished ranges to emit() for stripping. Overlap therefore forms
 * only within one gathered run, not across a long piece.
 */
#include "zanth_tessel/chunker/recursive_character_text_splitter.hpp"

#include <deque>

#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::chunker {

namespace {

// Length in bytes of the code point at `pos`; an invalid sequence counts as one byte, as the
// support layer counts it.
std::size_t code_point_size(std::string_view s, std::size_t pos, char32_t* cp = nullptr) {
    auto byte = static_cast<unsigned char>(s[pos]);
    std::size_t size = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    // A byte that cannot lead a sequence, or a sequence cut off by the end of the text, counts as
    // one byte, so loops that step by this size always advance.
    if (size == 0 || pos + size > s.size()) {
        if (cp) *cp = byte;
        return 1;
    }
    // The shifted mask strips the length marker from the lead byte: for size 3, 0x7F >> 3 is 0x0F,
    // so 0xE2 contributes 2.
    char32_t value = size == 1 ? byte : byte & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        auto next = static_cast<unsigned char>(s[pos + i]);
        if (!text::is_continuation_byte(static_cast<char>(next))) {
            if (cp) *cp = byte;
            return 1;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (cp) *cp = value;
    return size;
}

std::size_t code_points(std::string_view s, std::size_t begin, std::size_t end) {
    std::size_t count = 0;
    for (std::size_t pos = begin; pos < end; pos += code_point_size(s, pos)) ++count;
    return count;
}

// Bytes of the whitespace code point that starts at `pos`, or 0. Python's whitespace lies below
// U+3001, so stray bytes are never whitespace.
std::size_t space_at(std::string_view s, std::size_t pos) {
    char32_t cp = 0;
    std::size_t size = code_point_size(s, pos, &cp);
    // A stray byte reports its own value as the code point, so 0xA0 would otherwise pass for the
    // no-break space U+00A0.
    bool stray = size == 1 && static_cast<unsigned char>(s[pos]) >= 0x80;
    return !stray && text::is_space(cp) ? size : 0;
}

// Bytes of the whitespace code point that ends at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t begin, std::size_t end) {
    // Whitespace below U+3001 takes at most three bytes in UTF-8, so the lead byte is sought no
    // further back than that.
    for (std::size_t size = 1; size <= 3 && size <= end - begin; ++size) {
        if (text::is_continuation_byte(s[end - size])) continue;
        // The sequence must end exactly at `end`; a lead byte whose sequence is broken or has
        // another length gives 0.
        return code_point_size(s, end - size) == size ? space_at(s, end - size) : 0;
    }
    return 0;
}

}  // namespace

RecursiveCharacterTextSplitter::RecursiveCharacterTextSplitter(std::vector<std::string> separators,
                                                               std::int64_t chunk_size,
                                                               std::int64_t chunk_overlap)
    : separators_(std::move(separators)), chunk_size_(chunk_size), chunk_overlap_(chunk_overlap) {
    if (chunk_size <= 0) throw ValueError("chunk_size must be > 0, got " + std::to_string(chunk_size));
    if (chunk_overlap < 0)
        throw ValueError("chunk_overlap must be >= 0, got " + std::to_string(chunk_overlap));
    if (chunk_overlap > chunk_size)
        throw ValueError("Got a larger chunk overlap (" + std::to_string(chunk_overlap) +
                         ") than chunk size (" + std::to_string(chunk_size) + "), should be smaller.");
    // split() falls back to the last index of this list, so it must hold at least one separator.
    if (separators_.empty()) separators_ = {"\n\n", "\n", " ", ""};
}

std::vector<std::string> RecursiveCharacterTextSplitter::split_text(std::string_view text) const {
    std::vector<std::string> texts;
    for (auto& piece : split_text_with_offsets(text)) texts.push_back(std::move(piece.text));
    return texts;
}

std::vector<TextPiece> RecursiveCharacterTextSplitter::split_text_with_offsets(std::string_view text) const {
    std::vector<TextPiece> out;
    // The length can stay 0 here because split() reads only the begin and end of the span it is
    // given.
    split(text, {0, text.size(), 0}, 0, out);
    return out;
}

void RecursiveCharacterTextSplitter::split(std::string_view text, Span span, std::size_t first_separator,
                                           std::vector<TextPiece>& out) const {
    std::string_view part = text.substr(span.begin, span.end - span.begin);
    // The first separator that the text holds wins; the empty one always does.
    std::size_t chosen = separators_.size() - 1;
    // Stays past the end when the empty separator is chosen or none occurs in the part, which
    // marks the resulting pieces as impossible to cut further.
    std::size_t next_separator = separators_.size();
    for (std::size_t i = first_separator; i < separators_.size(); ++i) {
        if (separators_[i].empty()) {
            chosen = i;
            break;
        }
        if (part.find(separators_[i]) != std::string_view::npos) {
            chosen = i;
            next_separator = i + 1;
            break;
        }
    }
    const std::string& separator = separators_[chosen];

    // Pieces, each but the first starting with the separator; empty pieces are dropped.
    std::vector<Span> splits;
    auto add = [&](std::size_t begin, std::size_t end) {
        if (begin < end) splits.push_back({begin, end, code_points(text, begin, end)});
    };
    if (separator.empty()) {
        for (std::size_t pos = span.begin; pos < span.end;) {
            std::size_t size = code_point_size(text, pos);
            splits.push_back({pos, pos + size, 1});
            pos += size;
        }
    } else {
        std::size_t start = span.begin;
        std::size_t at = part.find(separator);
        while (at != std::string_view::npos) {
            add(start, span.begin + at);
            // The next piece begins at the separator itself: "a\n\nb" cut at "\n\n" gives "a" and
            // "\n\nb". The search then resumes behind it, so the same match is not found twice.
            start = span.begin + at;
            at = part.find(separator, at + separator.size());
        }
        add(start, span.end);
    }

    std::vector<Span> good;
    for (const Span& s : splits) {
        // The test is strict: a piece of exactly chunk_size code points is not merged but cut
        // again, or put out as it is when no separators remain.
        if (static_cast<std::int64_t>(s.length) < chunk_size_) {
            good.push_back(s);
            continue;
        }
        if (!good.empty()) {
            // The short pieces gathered so far precede this long one in the text, so they must go
            // out first.
            merge(text, good, out);
            good.clear();
        }
        if (next_separator >= separators_.size())
            // A piece that no separator can cut further goes out as it is, unstripped.
            out.push_back({std::string(text.substr(s.begin, s.end - s.begin)), s.begin});
        else
            split(text, s, next_separator, out);
    }
    if (!good.empty()) merge(text, good, out);
}

void RecursiveCharacterTextSplitter::merge(std::string_view text, const std::vector<Span>& splits,
                                           std::vector<TextPiece>& out) const {
    // Splits are contiguous and kept separators make the join separator empty, so a chunk is the
    // text from its first split to its last.
    std::deque<Span> current;
    // Holds the summed length of the spans in `current`, and must change with each push and pop.
    std::int64_t total = 0;
    for (const Span& s : splits) {
        auto length = static_cast<std::int64_t>(s.length);
        if (total + length > chunk_size_ && !current.empty()) {
            emit(text, current.front().begin, current.back().end, out);
            // Drops spans from the front until the rest fits the overlap and leaves room for the
            // new split. With size 10, overlap 4 and splits of 4, 3, 3 and 5, the first three go
            // out as one chunk; dropping 4 and then 3 leaves 3, and the next chunk holds 3 + 5 =
            // 8. The check for total > 0 ends the loop once nothing is left to drop.
            while (total > chunk_overlap_ || (total + length > chunk_size_ && total > 0)) {
                total -= static_cast<std::int64_t>(current.front().length);
                current.pop_front();
            }
        }
        current.push_back(s);
        total += length;
    }
    if (!current.empty()) emit(text, current.front().begin, current.back().end, out);
}

void RecursiveCharacterTextSplitter::emit(std::string_view text, std::size_t begin, std::size_t end,
                                          std::vector<TextPiece>& out) {
    while (begin < end) {
        std::size_t size = space_at(text, begin);
        if (size == 0) break;
        begin += size;
    }
    while (end > begin) {
        std::size_t size = space_before(text, begin, end);
        if (size == 0) break;
        end -= size;
    }
    // `begin` has moved past the leading whitespace, so the offset names the first byte of the
    // stripped text. A range of whitespace alone yields no chunk.
    if (begin < end) out.push_back({std::string(text.substr(begin, end - begin)), begin});
}

}  // namespace zanth_tessel::chunker
