#pragma once
// TextSplitter: cuts a text into pieces that stand verbatim, in order, in the text. The chunkers
// need to know where each piece stands, so a splitter reports the byte offset of every piece.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::chunker {

struct TextPiece {
    // Offset of a piece that does not stand in the text it was cut from.
    static constexpr std::size_t npos = std::string::npos;

    std::string text;
    std::size_t offset = npos;  // byte offset of `text` in the split text
};

class TextSplitter {
public:
    virtual ~TextSplitter() = default;

    // The pieces of `text`, in the order of their positions. An empty text gives no piece.
    virtual std::vector<std::string> split_text(std::string_view text) const = 0;

    // The pieces with their offsets. The default searches each piece of split_text() after the
    // start of the piece before it (offset npos when it is not there); splitters that know where
    // they cut override it.
    virtual std::vector<TextPiece> split_text_with_offsets(std::string_view text) const;

    // The configured chunk size and overlap in code points, for splitters that have them.
    virtual std::optional<std::int64_t> chunk_size() const { return std::nullopt; }
    virtual std::optional<std::int64_t> chunk_overlap() const { return std::nullopt; }
};

}  // namespace zanth_tessel::chunker
