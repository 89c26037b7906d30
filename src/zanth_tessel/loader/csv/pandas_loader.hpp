#pragma once
// PandasLoader: one delimited text file (csv, tsv, psv, ssv) into exactly one table element: the
// Markdown table as text, every cell as written in raw_table.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/csv_variants.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

namespace pandas_loader {
// The delimited-text extensions, lower case, without a dot.
using model::CSV_VARIANTS;
}  // namespace pandas_loader

class PandasLoader : public BaseLoader {
public:
    // Options: `sep` (skips detection), `encoding` (default "utf-8"), `header` (row number of
    // the header row; default none: columns 0, 1, 2, ...), `original_source`.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    // The same element as a record, its raw_table one packed grid (support/packed_grid.hpp): a
    // large table's cells cost 8 bytes each beside their text instead of a Value each.
    std::vector<model::Element> load_elements(const std::string& source, const Kwargs& kwargs = {}) override;

    // tsv: tab, psv: "|", ssv: " "; otherwise the sniffer over the first 4096 characters with the
    // candidates tab, "|", "," and ";", and "," when it cannot tell or the file cannot be read.
    std::string detect_separator(const std::string& source, const std::string& encoding = "utf-8") const;

private:
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;
};

}  // namespace zanth_tessel::loader
