/*
 * Collects the ruled tables of a PDF as elements and hands them over for merging into earlier
 * loaders' elements. load() opens a reading, asks it for the tables of each page, cleans each grid
 * and renders it through table_element. One render budget serves the whole document, and finish()
 * is called after the last page.
 */
#include "zanth_tessel/loader/pdf/pdf_plumber_loader.hpp"

#include <algorithm>

#include "formats/frame/render_budget.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;
using namespace formats::pdf;

namespace {

// Cells without a value become empty strings and line ends become spaces before trimming, so the
// trim sees plain strings only. A grid may come back with no rows, which load() skips.
std::vector<std::vector<std::string>> clean_grid(const TableGrid& grid) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : grid) {
        std::vector<std::string> cells;
        for (const auto& cell : row) cells.push_back(cell ? text::replace(*cell, "\n", " ") : std::string());
        rows.push_back(std::move(cells));
    }
    return trim_table_empty_cells(rows);
}

}  // namespace

Value PDFPlumberLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "PDF", "PDF Plumber Loader");
    const ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::PDF));
    std::vector<Element> tables;
    {
        const auto log = zanth_core::LoggerManager().get_logger(class_name());
        const std::shared_ptr<PDFReading> reading = PDFReading::open(source);
        frame::RenderBudget budget(source);
        for (int i = 0; i < reading->page_count(); ++i) {
            const PDFPageTables* page = reading->tables(i, *log);
            if (page == nullptr) continue;
            std::size_t number = 0;
            for (const PDFPageTables::Ruled& ruled : page->ruled) {
                const auto grid = clean_grid(ruled.grid);
                if (grid.empty()) continue;
                // The number rises before rendering, so a table too large to render still uses one
                // up, while an empty grid does not. If the first of three grids is empty and the
                // second too large, the third is table 2. Counting restarts on each page.
                if (auto element = pdf_loader_utils::table_element(page->table_metadata(base, ruled.table), grid, i + 1,
                                                                   ++number, &budget, *log))
                    tables.push_back(std::move(*element));
            }
        }
        reading->finish(*log);
    }
    return pdf_loader_utils::merge_into_loaded_elements(tables, loaded_elements, kwargs, source);
}

}  // namespace zanth_tessel::loader
