#include "zanth_tessel/loader/html/flat/text_join.hpp"

#include "support/text.hpp"
#include "zanth_tessel/loader/html/flat/page_spacing.hpp"

namespace zanth_tessel::loader {
namespace {

// Removes the Python white space at the end of `s` in place, reading back from the end.
void drop_trailing_space(std::string& s) {
    while (!s.empty()) {
        std::size_t start = s.size();
        // A stray byte comes back as a raw unit, never a space.
        if (!text::is_space(text::previous_code_point(s, start))) return;
        s.resize(start);
    }
}

}  // namespace

void TextJoin::add(std::string_view text, std::uint8_t spacing) {
    if (text == "\n") {
        // Leading blanks of the next line go with the final strip, so each break costs only what
        // it removes.
        if (owed_) text_ += separator_;
        drop_trailing_space(text_);
        text_ += '\n';
        owed_ = false;
    } else {
        if (owed_ && ((spacing & page_spacing::kLead) != 0 || (previous_ & page_spacing::kTrail) != 0))
            text_ += separator_;
        text_ += text;
        owed_ = true;
    }
    previous_ = spacing;
}

void TextJoin::skip(std::uint8_t spacing) { previous_ |= spacing & page_spacing::kTrail; }

void TextJoin::add_block(std::string_view text, std::uint8_t spacing) {
    if (owed_) text_ += separator_;
    text_ += '\n';
    text_ += text;
    text_ += '\n';
    owed_ = false;
    previous_ = spacing;
}

std::string TextJoin::take() && {
    text::strip_in_place(text_);
    return std::move(text_);
}

}  // namespace zanth_tessel::loader
