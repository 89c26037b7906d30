/*
 * Replaces the tables of an earlier loading result with the versions PythonDOCXLoader reads from
 * the same file. The freshly read tables form a pool; each earlier table element looks for the
 * first pool entry that covers its cell counts, takes over its text and metadata, and removes it
 * from the pool. Elements that are not tables, or find no match, pass through unchanged and in
 * their old order.
 */
#include "zanth_tessel/loader/docx/python_docx_table_loader.hpp"

#include "support/errors.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/docx/python_docx_loader.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::loader {

using model::Element;

Value PythonDOCXTableLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    // The source name is resolved here and passed on as original_source, so the inner loader's
    // metadata carries the caller's name for the file.
    Kwargs docx_kwargs{{"original_source", Value(metadata_source(source, kwargs))}};
    std::vector<Element> docx = Element::from_list_dict(PythonDOCXLoader().load(source, nullptr, docx_kwargs));
    std::vector<Element> pool = filter_table_elements(docx);
    if (loaded_elements.is_null() || (loaded_elements.is_array() && loaded_elements.empty()))
        return Element::to_list_dict(pool);
    std::vector<Element> elements = Element::from_list_dict(loaded_elements);
    for (Element& element : elements) {
        if (element.structure != model::element::TABLE) continue;
        auto match = find_matching_merged_table(element, pool);
        if (!match) continue;
        element.text = pool[*match].text;
        element.metadata = pool[*match].metadata;
        // A pool entry is used once, so two identical earlier tables take two separate entries in
        // document order.
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(*match));
    }
    return Element::to_list_dict(elements);
}

std::vector<Element> PythonDOCXTableLoader::filter_table_elements(const std::vector<Element>& elements) {
    std::vector<Element> out;
    for (const Element& e : elements) {
        if (e.structure != model::element::TABLE) continue;
        const Value* raw = e.metadata.find("raw_table");
        // The width is judged by the first row alone, and the checks run from left to right so
        // that indexing happens on a non-empty array.
        if (raw && raw->is_array() && !raw->empty() && (*raw)[0].is_array() && (*raw)[0].size() > 1)
            out.push_back(e);
    }
    return out;
}

PythonDOCXTableLoader::ContentCount PythonDOCXTableLoader::get_table_content_count(const Value& raw_table) {
    ContentCount count;
    if (!raw_table.is_array()) throw TypeError("raw_table must be a list of rows");
    for (const Value& row : raw_table) {
        if (!row.is_array()) throw TypeError("raw_table rows must be lists of strings");
        for (const Value& cell : row) {
            if (!cell.is_string()) throw TypeError("raw_table cells must be strings");
            // Blank cells are not counted, so tables that differ only in empty cells can still
            // match.
            std::string value = text::strip(cell.get<std::string>());
            if (!value.empty()) ++count[value];
        }
    }
    return count;
}

// The comparison is one-sided: {A:1, B:1} matches a candidate {A:3, B:1}, but {A:2} does not match
// {A:1}. Equal sizes plus every key found mean the sets of distinct values are the same.
bool PythonDOCXTableLoader::is_table_match(const ContentCount& table, const ContentCount& merged_table) {
    if (table.size() != merged_table.size()) return false;
    for (const auto& [value, n] : table) {
        auto it = merged_table.find(value);
        if (it == merged_table.end() || n > it->second) return false;
    }
    return true;
}

std::optional<std::size_t> PythonDOCXTableLoader::find_matching_merged_table(const Element& table,
                                                                             const std::vector<Element>& merged_table) {
    const Value* raw = table.metadata.find("raw_table");
    // Without raw_table the counts are empty, which matches only a candidate with no non-blank
    // cell.
    ContentCount wanted = raw ? get_table_content_count(*raw) : ContentCount{};
    for (std::size_t i = 0; i < merged_table.size(); ++i) {
        if (is_table_match(wanted, get_table_content_count(merged_table[i].metadata.at("raw_table")))) return i;
    }
    return std::nullopt;
}

}  // namespace zanth_tessel::loader
