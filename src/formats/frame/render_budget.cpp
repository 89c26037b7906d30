#include "formats/frame/render_budget.hpp"

namespace zanth_tessel::frame {

void RenderBudget::charge(std::size_t characters, std::string_view table) {
    ++tables_;
    const std::string where = (source_.empty() ? std::string() : source_ + ": ") +
                              (table.empty() ? "table " + std::to_string(tables_) : std::string(table));
    if (characters > kMaxTableCharacters)
        throw TableTooLargeError(where + " would render to " + std::to_string(characters) +
                                 " characters of Markdown, more than the limit of " +
                                 std::to_string(kMaxTableCharacters) + " for one table");
    if (characters > kMaxDocumentCharacters - characters_)
        throw TableTooLargeError(where + " would bring the Markdown tables of the document over the limit of " +
                                 std::to_string(kMaxDocumentCharacters) + " characters");
    characters_ += characters;
}

}  // namespace zanth_tessel::frame
