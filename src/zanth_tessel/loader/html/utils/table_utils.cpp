/*
 * Reads one table element into a grid of cell texts with a type per row and a width per column,
 * leaving span expansion, layout and limits to html::TableGrid. get_table() drives the work:
 * extract_table() resets grid_, wraps the row nodes in NodeRows, has the grid created and then
 * filled, and the row types, widths and rendered size follow from that. NodeRows and NodeCells
 * present the nodes as texts and span numbers. TableTooLargeError and CancelledError pass through
 * the catch blocks, while other standard exceptions become warnings. leave_out() records an
 * oversized table in the page's budget, which require_content() consults later.
 */
#include "zanth_tessel/loader/html/utils/table_utils.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "formats/html/selectors.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/html/utils/string_utils.hpp"
#include "zanth_tessel/utils/html_constants.hpp"
#include "zanth_tessel/utils/table_texts.hpp"

namespace zanth_tessel::loader {
namespace {

using utils::html_constants::TableConstants;

std::shared_ptr<zanth_tessel::logging::Logger> logger() {
    // A function-local static: the logger is looked up at the first call, and the language makes
    // that initialisation safe between threads.
    static const std::shared_ptr<zanth_tessel::logging::Logger> instance =
        zanth_core::LoggerManager().get_logger("zanth_tessel.loader.html.utils.table_utils");
    return instance;
}

Value string_array(const std::vector<std::string>& v) {
    Value out = Value::array();
    for (const auto& s : v) out.push_back(s);
    return out;
}

// Elements that stand apart from their neighbours on the page: a line break, a block.
bool parts_words(std::string_view name) {
    // Inline elements such as b or span are absent on purpose of the result: "<b>a</b>b" must read
    // "ab", while "<p>a</p><p>b</p>" must not. The comparison is exact, so names have to be in
    // lower case to match.
    static constexpr std::string_view kParting[] = {
        "br",     "p",      "div",     "li",      "ul",    "ol",     "dl",       "dt",     "dd",     "h1",
        "h2",     "h3",     "h4",      "h5",      "h6",    "pre",    "blockquote", "hr",   "section", "article",
        "aside",  "header", "footer",  "nav",     "address", "figure", "figcaption", "main", "form",  "fieldset",
        "legend", "details", "summary", "table",  "caption", "thead", "tbody",    "tfoot",  "tr",     "td",
        "th"};
    for (std::string_view parting : kParting)
        if (name == parting) return true;
    return false;
}

// The text of `node`'s children as the page shows it: text as written (character references
// decoded once), a parting element between blanks.
void append_shown_text(const html::Node& node, std::string& out) {
    for (const html::Node& child : node.children()) {
        // A child without a name is taken as text; a named one is descended into, so its own tag
        // never reaches the output.
        std::optional<std::string> name = child.name();
        if (!name) {
            out += child.text();
            continue;
        }
        bool parts = parts_words(*name);
        // Neighbouring blocks leave doubled blanks, which is harmless because cell_text() cleans
        // the finished string: "<p>a</p><p>b</p>" gives " a  b " here and "a b" in the end.
        if (parts) out += ' ';
        append_shown_text(child, out);
        if (parts) out += ' ';
    }
}

std::string cell_text(const html::Node& cell) {
    // The pieces keep the white space between them: "Total <b>12</b> kg" is "Total 12 kg", not
    // "Total12kg". Read from the tree, not by stripping tags from markup, which would take
    // "a<b and c>d" for a tag and keep "&lt;" as written. A table inside the cell stays markup.
    std::string out;
    for (const html::Node& child : cell.children()) {
        std::optional<std::string> name = child.name();
        if (!name) {
            out += child.text();
        } else if (*name == "table") {
            // The blanks keep the markup from running into the words around it, as with a parting
            // element.
            out += ' ';
            out += child.outer_html();
            out += ' ';
        } else {
            bool parts = parts_words(*name);
            if (parts) out += ' ';
            append_shown_text(child, out);
            if (parts) out += ' ';
        }
    }
    // Cleaning happens once, over the joined pieces. Cleaning each piece alone would trim the
    // blank in "Total " and join it to the next word. White space inside a nested table's markup
    // is collapsed as well.
    return StringUtils::clean_text(out);
}

// The cells of a table's rows, read from its nodes.
class NodeCells : public html::TableGrid::Cells {
public:
    explicit NodeCells(html::NodeList cells) : cells_(std::move(cells)) {}
    std::size_t size() const override { return cells_.size(); }
    std::int64_t span(std::size_t cell, const char* name, std::int64_t limit) const override {
        return TableUtils::read_span(cells_[cell], name, limit);
    }
    std::string text(std::size_t cell) const override { return cell_text(cells_[cell]); }

private:
    html::NodeList cells_;
};

// Gives TableGrid the rows one at a time. Only the cells of the row last asked for are held, so
// the selector runs again whenever a row is asked for again.
class NodeRows : public html::TableGrid::Rows {
public:
    explicit NodeRows(html::NodeList rows) : rows_(std::move(rows)) {}
    std::size_t size() const override { return rows_.size(); }
    const html::TableGrid::Cells& row(std::size_t r) override {
        // emplace destroys the previous row's cells, so a reference returned by an earlier row()
        // call is no longer valid after this line.
        row_.emplace(rows_[r].xpath(html::selectors::kRowCells));
        return *row_;
    }

private:
    html::NodeList rows_;
    std::optional<NodeCells> row_;
};

}  // namespace

std::int64_t TableUtils::read_span(const html::Node& cell, const char* attribute, std::int64_t limit) {
    return read_span_text(cell.attribute(attribute), limit);
}

std::int64_t TableUtils::read_span_text(const std::optional<std::string>& raw, std::int64_t limit) {
    return html::TableGrid::read_span_text(raw, limit);
}

void TableUtils::charge_table_text(TextTally& tally, std::size_t written, std::size_t repeated, std::size_t rendered,
                                   html::PageBudget* page) {
    html::TableGrid::charge_table_text(tally, written, repeated, rendered, page);
}

std::size_t TableUtils::rendered_size(std::size_t rows, const std::vector<std::int64_t>& widths) {
    return html::TableGrid::rendered_size(rows, widths);
}

namespace {

bool is_table_part_named(const html::Node& node, std::string_view name) {
    if (!node.is_element()) return false;
    std::optional<std::string> tag = node.name();
    return tag && *tag == name;
}

// Searches at every depth, not just among the children, so a td wrapped in another element still
// makes its row count. The recursion goes as deep as the markup is nested and stops at the first
// cell found.
bool row_has_cell_below(const html::Node& node) {
    for (const html::Node& child : node.element_children())
        if (is_table_part_named(child, "td") || is_table_part_named(child, "th") || row_has_cell_below(child)) return true;
    return false;
}

void add_row_if_it_has_cells(const html::Node& node, html::NodeList& rows) {
    if (is_table_part_named(node, "tr") && row_has_cell_below(node)) rows.push_back(node);
}

}  // namespace

// The rows selectors::kTableRows selects (tr children of the table and of its tbody, thead and
// tfoot that hold a td or th), found by one walk in document order: libxml2 sorts the union of
// those eight paths by comparisons that walk sibling lists, which took seconds on a table of
// 50,000 rows.
html::NodeList TableUtils::rows() const {
    html::NodeList out;
    // A handle that is not an element has no children of its own to walk by the rules below, so
    // the selector answers for it.
    if (!table_selector_.is_element()) return table_selector_.xpath(html::selectors::kTableRows);
    // Only the table's children and the children of its sections are looked at, so the rows of a
    // table nested in a cell stay out. Rows keep their order in the source: a tfoot written before
    // the tbody comes first here too.
    for (const html::Node& child : table_selector_.element_children()) {
        if (is_table_part_named(child, "tbody") || is_table_part_named(child, "thead") || is_table_part_named(child, "tfoot")) {
            for (const html::Node& row : child.element_children()) add_row_if_it_has_cells(row, out);
        } else {
            add_row_if_it_has_cells(child, out);
        }
    }
    return out;
}

// extract_table() has to run first: it resets grid_ for this table, and the widths are measured on
// the grid it returns. The rendered size is charged before the content is copied into the result,
// so a table over the limit is given up before that copy is made.
Value TableUtils::get_table() {
    try {
        Grid grid = extract_table();
        Value meta = Value::object();
        meta[std::string(TableConstants::TABLE_ROW_TYPE_KEY)] = string_array(extract_table_row_type());
        std::vector<std::int64_t> max_widths = extract_max_char_count(grid);
        // The padded text rendering of the grid counts too.
        grid_.charge(0, 0, html::TableGrid::rendered_size(grid));
        Value widths = Value::array();
        for (std::int64_t w : max_widths) widths.push_back(w);
        meta[std::string(TableConstants::MAX_CHAR_COUNT_PER_COLUMN)] = std::move(widths);
        Value content = Value::array();
        for (const auto& row : grid) content.push_back(string_array(row));
        Value result = Value::object();
        result[std::string(TableConstants::TABLE_META_KEY)] = std::move(meta);
        result[std::string(TableConstants::TABLE_CONTENT_KEY)] = std::move(content);
        return result;
    } catch (const TableTooLargeError&) {
        // Handlers are tried in order, so these two must stand before the std::exception one. The
        // caller needs the size error to leave the table out, and a cancellation must not turn
        // into an empty table.
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        logger()->warning("Error in get_table: %s", e.what());
        // Both outer keys are present after a failure too, but the meta object is empty: a reader
        // must not count on row types or widths being there.
        Value result = Value::object();
        result[std::string(TableConstants::TABLE_META_KEY)] = Value::object();
        result[std::string(TableConstants::TABLE_CONTENT_KEY)] = Value::array();
        return result;
    }
}

TableUtils::Grid TableUtils::extract_table() {
    grid_.reset();
    // The same NodeRows object serves both passes, first to create the array and then to fill it,
    // so both see the same list of rows.
    NodeRows table_rows(rows());
    Grid grid = grid_.create_table_array(table_rows);
    // Fills `grid` in place; the returned reference is to the same object and can be ignored.
    extract_content(grid, table_rows);
    return grid;
}

void TableUtils::update_col_count(const html::NodeList& row_cells, std::size_t carried_spans) {
    grid_.update_col_count(NodeCells(row_cells), carried_spans);
}

// A failure other than the two rethrown ones is logged and not passed on, so the caller goes on
// with the grid as far as it was filled, and get_table() still returns row types and widths for
// it.
TableUtils::Grid& TableUtils::extract_content(Grid& table, html::TableGrid::Rows& table_rows) {
    try {
        grid_.populate(table, table_rows);
    } catch (const TableTooLargeError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        logger()->warning("Error in _extract_content: %s", e.what());
    }
    return table;
}

std::vector<std::string> TableUtils::extract_table_row_type() {
    std::vector<std::string> out;
    // Walks rows() afresh, the same walk extract_table() uses, so the types come in the order of
    // the rows the grid was filled from.
    for (const html::Node& row : rows()) out.push_back(get_row_type(row));
    return out;
}

// The section decides before the cells do: a row of td cells in a thead is a header. Elsewhere a
// row is a header only when none of its cells is something other than th, so "th, td, td" is a
// body row.
std::string TableUtils::get_row_type(const html::Node& row) const {
    html::Node parent = row.parent();
    std::string parent_name = parent.name().value_or("");
    // rfind with position 0 tests only the start of the string, which makes it a prefix test.
    if (parent_name.rfind("thead", 0) == 0) return std::string(TableConstants::HEADER);
    if (parent_name.rfind("tfoot", 0) == 0) return std::string(TableConstants::FOOTER);
    // Starts as true, so a row for which the selector finds no cell counts as a header.
    bool all_th = true;
    for (const html::Node& cell : row.xpath(html::selectors::kDescendantCells))
        if (cell.name().value_or("") != "th") all_th = false;
    return std::string(all_th ? TableConstants::HEADER : TableConstants::BODY);
}

std::vector<std::int64_t> TableUtils::extract_max_char_count(const Grid& table) const {
    std::vector<std::int64_t> widths;
    for (const auto& row : table) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            auto length = static_cast<std::int64_t>(text::length(row[i]));
            // Since i rises by one, reaching past the end means i equals the size, and push_back
            // lands at index i. Rows may differ in length: lengths {2, 1} followed by {1, 4, 3}
            // give {2, 4, 3}. An empty grid gives no widths.
            if (i >= widths.size()) widths.push_back(length);
            else widths[i] = std::max(widths[i], length);
        }
    }
    return widths;
}

std::string TableUtils::print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size) {
    return html::TableGrid::print_row(row, col_size);
}

std::string TableUtils::print_table_separator(const std::vector<std::int64_t>& row) {
    return html::TableGrid::print_table_separator(row);
}

std::vector<std::string> TableUtils::convert_to_texts(Value& table) { return utils::table_texts(table); }

void TableUtils::leave_out(const html::Node& table, const TableTooLargeError& error) {
    html::PageBudget* page = table.budget();
    // Without a budget there is nowhere to note the loss, so the error is thrown on to the caller
    // instead of the table vanishing silently.
    if (page == nullptr) throw error;
    // Counted on this path only: a page of many tables pays nothing for it.
    const std::string number = table.xpath_string("count(preceding::table) + count(ancestor::table) + 1");
    const std::string name = page->name().empty() ? std::string("the page") : page->name();
    logger()->warning("Leaving out table %s of %s: %s", number, name, error.what());
    // This note is what require_content() later relies on; without it a page holding nothing but
    // this table would pass as empty.
    page->note_left_out_table(error.what());
}

void TableUtils::require_content(const html::PageBudget* page, bool found_content) {
    // All three conditions are needed: a page that was empty from the start, or one that kept some
    // other content, must not fail. Without a budget there is nothing to check, as leave_out() has
    // already thrown.
    if (page != nullptr && page->left_out_tables() > 0 && !found_content)
        throw TableTooLargeError(page->first_left_out_table());
}

}  // namespace zanth_tessel::loader
