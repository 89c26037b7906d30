#pragma once
// OpenpyxlLoader: a workbook to one table element per worksheet, in tab order. Each carries the
// sheet's whole grid from A1 as text (`raw_table`, untrimmed), its name (`sheet_name`) and its
// 1-based position among all sheets (`page_number`). Chart sheets yield nothing but keep their
// place in the numbering.
#include <string>
#include <vector>

#include "formats/frame/render_budget.hpp"
#include "formats/ooxml/xlsx_workbook.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class OpenpyxlLoader : public BaseLoader {
public:
    OpenpyxlLoader() = default;

    // Keyword read: `original_source`. `loaded_elements` is ignored.
    Value load(const std::string& source, const Value& loaded_elements = nullptr,
               const Kwargs& kwargs = {}) override;

    // The text a cell value reads as: strings as stored, True/False, integers' digits, reals in
    // their shortest round-trip form, dates and times as "2024-03-01 14:05:09".
    static std::string value_text(const ooxml::XlsxValue& value, const ooxml::XlsxWorkbook& workbook);

protected:
    // TableTooLargeError when the sheet's Markdown would pass `budget` (or the table bound).
    model::Element extract_table_element(const ooxml::XlsxSheet& sheet, const ooxml::XlsxWorkbook& workbook,
                                         const model::ElementMetadata& element_metadata,
                                         frame::RenderBudget* budget = nullptr) const;
};

}  // namespace zanth_tessel::loader
