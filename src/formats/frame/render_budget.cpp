/*
 * Works out how much Markdown a table and a document may render to, and keeps the document's
 * running totals. charge() tests a table against its own limit, then against the document's, and
 * adds to the totals of characters and cells only when both hold.
 */
#include "formats/frame/render_budget.hpp"

#include <algorithm>

namespace zanth_tessel::frame {
namespace {

std::size_t allowance(std::size_t floor, std::size_t cell_characters) {
    // Clamping before the multiplication keeps the product from wrapping. With the table floor of
    // 64 Mi, the factor of 8 takes over above 8 Mi characters of text: 10 Mi allow 80 Mi.
    const std::size_t cap = SIZE_MAX / RenderBudget::kMaxPaddingFactor;
    return std::max(floor, std::min(cell_characters, cap) * RenderBudget::kMaxPaddingFactor);
}

std::size_t with_cells(std::size_t text_allowance, std::size_t cells) {
    std::size_t padding = 0, total = 0;
    // Overflow saturates to SIZE_MAX. Otherwise 1000 cells add 131000 characters.
    if (__builtin_mul_overflow(cells, RenderBudget::kMaxCellCharacters, &padding)) return SIZE_MAX;
    if (__builtin_add_overflow(text_allowance, padding, &total)) return SIZE_MAX;
    return total;
}

}  // namespace

std::size_t RenderBudget::table_allowance(std::size_t cell_characters) {
    return allowance(kMaxTableCharacters, cell_characters);
}

std::size_t RenderBudget::rendering_allowance(std::size_t cell_characters, std::size_t cells) {
    return with_cells(table_allowance(cell_characters), cells);
}

void RenderBudget::charge(std::size_t characters, std::size_t cell_characters, std::size_t cells,
                          std::string_view table) {
    // Tables with a name of their own advance the number too.
    ++tables_;
    const std::string where = (source_.empty() ? std::string() : source_ + ": ") +
                              (table.empty() ? "table " + std::to_string(tables_) : std::string(table));
    const std::size_t table_limit = rendering_allowance(cell_characters, cells);
    if (characters > table_limit)
        throw TableTooLargeError(where + " would render to " + std::to_string(characters) +
                                 " characters of Markdown, more than the limit of " + std::to_string(table_limit) +
                                 " for one table");
    // The document's limit grows with the text and cells of the tables already charged plus this
    // one.
    const std::size_t document_limit =
        with_cells(allowance(kMaxDocumentCharacters, cell_characters_ + cell_characters), cells_ + cells);
    // The first test guards the subtraction in the second, which avoids adding two counts that
    // could wrap.
    if (characters > document_limit || characters_ > document_limit - characters)
        throw TableTooLargeError(where + " would bring the Markdown tables of the document over the limit of " +
                                 std::to_string(document_limit) + " characters");
    characters_ += characters;
    cell_characters_ += cell_characters;
    cells_ += cells;
}

}  // namespace zanth_tessel::frame
