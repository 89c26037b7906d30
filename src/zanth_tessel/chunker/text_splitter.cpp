/*
 * Recovers byte offsets by searching the text for each piece in turn.
 */
#include "zanth_tessel/chunker/text_splitter.hpp"

namespace zanth_tessel::chunker {

std::vector<TextPiece> TextSplitter::split_text_with_offsets(std::string_view text) const {
    std::vector<TextPiece> pieces;
    std::size_t from = 0;
    for (auto& piece : split_text(text)) {
        std::size_t at = from <= text.size() ? text.find(piece, from) : std::string_view::npos;
        // Resuming one byte after the match start, not after its end, keeps overlapping pieces
        // findable.
        if (at != std::string_view::npos) from = at + 1;
        pieces.push_back({std::move(piece), at == std::string_view::npos ? TextPiece::npos : at});
    }
    return pieces;
}

}  // namespace zanth_tessel::chunker
