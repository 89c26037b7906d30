#pragma once
// PythonDOCXTableLoader: a second DOCX stage. It reads the file again with PythonDOCXLoader and
// puts each of its tables of two or more columns into the first table element of the earlier
// result whose non-blank cell values it covers (same distinct values, none more often than in
// the candidate). Without an earlier result it returns those tables alone.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class PythonDOCXTableLoader : public BaseLoader {
public:
    PythonDOCXTableLoader() = default;

    // Keyword read: `original_source` (handed to the DOCX loader).
    Value load(const std::string& source, const Value& loaded_elements = nullptr,
               const Kwargs& kwargs = {}) override;

protected:
    using ContentCount = std::map<std::string, int>;

    static std::vector<model::Element> filter_table_elements(const std::vector<model::Element>& elements);
    // TypeError when `raw_table` is not a list of rows of strings.
    static ContentCount get_table_content_count(const Value& raw_table);
    static bool is_table_match(const ContentCount& table, const ContentCount& merged_table);
    // The index in `merged_table` of the first candidate matching `table`.
    static std::optional<std::size_t> find_matching_merged_table(const model::Element& table,
                                                                 const std::vector<model::Element>& merged_table);
};

}  // namespace zanth_tessel::loader
