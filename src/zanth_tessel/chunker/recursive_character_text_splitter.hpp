#pragma once
// RecursiveCharacterTextSplitter: splits at the first separator (in order of preference) that the
// text holds, keeping each separator at the start of the piece after it; pieces still too long are
// split again with the separators after that one. Consecutive small pieces are then merged into
// chunks of at most chunk_size code points, each chunk starting with up to chunk_overlap code
// points of the end of the chunk before. Chunks are stripped of Python whitespace at both ends.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zanth_tessel/chunker/text_splitter.hpp"

namespace zanth_tessel::chunker {

class RecursiveCharacterTextSplitter : public TextSplitter {
public:
    // ValueError when chunk_size is not positive, chunk_overlap is negative or above chunk_size.
    // An empty separator cuts between any two code points.
    explicit RecursiveCharacterTextSplitter(
        std::vector<std::string> separators = {"\n\n", "\n", " ", ""},
        std::int64_t chunk_size = 4000, std::int64_t chunk_overlap = 200);

    std::vector<std::string> split_text(std::string_view text) const override;
    std::vector<TextPiece> split_text_with_offsets(std::string_view text) const override;

    std::optional<std::int64_t> chunk_size() const override { return chunk_size_; }
    std::optional<std::int64_t> chunk_overlap() const override { return chunk_overlap_; }
    const std::vector<std::string>& separators() const { return separators_; }

private:
    struct Span {
        std::size_t begin;
        std::size_t end;
        std::size_t length;  // code points
    };

    void split(std::string_view text, Span span, std::size_t first_separator,
               std::vector<TextPiece>& out) const;
    void merge(std::string_view text, const std::vector<Span>& splits,
               std::vector<TextPiece>& out) const;
    static void emit(std::string_view text, std::size_t begin, std::size_t end,
                     std::vector<TextPiece>& out);

    std::vector<std::string> separators_;
    std::int64_t chunk_size_;
    std::int64_t chunk_overlap_;
};

}  // namespace zanth_tessel::chunker
