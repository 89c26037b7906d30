/*
 * Wraps a view of a file's bytes and reads integers of either byte order at absolute offsets, each
 * behind the same range check. It keeps no position and no copy, so the bytes must outlive the
 * reader.
 */
#pragma once
// Bounds-checked reads of a picture file's bytes; a read past the end yields nullopt so that a
// truncated header is simply "not this format".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zanth_tessel::image {

class ByteReader {
public:
    explicit ByteReader(std::string_view data) : d_(data) {}
    std::size_t size() const { return d_.size(); }
    // Compares n with what is left instead of adding at + n, which could wrap around for a huge
    // offset.
    bool has(std::size_t at, std::size_t n) const { return at <= d_.size() && n <= d_.size() - at; }
    bool starts(std::size_t at, std::string_view s) const { return has(at, s.size()) && d_.substr(at, s.size()) == s; }
    std::optional<std::uint32_t> u8(std::size_t at) const {
        if (!has(at, 1)) return std::nullopt;
        return static_cast<unsigned char>(d_[at]);
    }
    std::optional<std::uint32_t> le16(std::size_t at) const { return le(at, 2); }
    std::optional<std::uint32_t> le32(std::size_t at) const { return le(at, 4); }
    std::optional<std::uint32_t> be16(std::size_t at) const { return be(at, 2); }
    std::optional<std::uint32_t> be32(std::size_t at) const { return be(at, 4); }
    // n is at most 4, since v holds 32 bits. The loop starts at the last byte: 34 12 reads as
    // 0x1234.
    std::optional<std::uint32_t> le(std::size_t at, int n) const {
        if (!has(at, n)) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d_[at + i]);
        return v;
    }
    // Starts at the first byte, so the same 34 12 reads as 0x3412.
    std::optional<std::uint32_t> be(std::size_t at, int n) const {
        if (!has(at, n)) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(d_[at + i]);
        return v;
    }
    std::string_view view() const { return d_; }

private:
    std::string_view d_;
};

}  // namespace zanth_tessel::image
