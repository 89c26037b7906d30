#pragma once
// The text of a merged element, joined from its pieces in order: a separator between two pieces
// unless the page sets them without white space between them, a line break ending its line, a
// merged list on lines of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zanth_tessel::loader {

class TextJoin {
public:
    explicit TextJoin(std::string_view separator) : separator_(separator) {}

    // A piece, with the page's white space around it (page_spacing's kLead and kTrail; both
    // where unknown). A piece that is "\n" ends the line: the blanks before it go.
    void add(std::string_view text, std::uint8_t spacing);
    // Room for `bytes` of text, pieces and separators together.
    void reserve(std::size_t bytes) { text_.reserve(bytes); }
    // A piece left out of the text (a picture its link already carries): the white space the
    // page sets after it follows the last piece.
    void skip(std::uint8_t spacing);
    // A merged list: it stands on lines of its own.
    void add_block(std::string_view text, std::uint8_t spacing);
    // The joined text, stripped at both ends.
    std::string take() &&;

private:
    std::string_view separator_;
    std::string text_;
    // The separator owed after the last piece: written before what comes next, unless the page
    // sets the two without white space between them.
    bool owed_ = false;
    std::uint8_t previous_ = 0;  // the spacing of the last piece
};

}  // namespace zanth_tessel::loader
