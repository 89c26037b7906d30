#pragma once
// VetraCrawlJSONLoader: a VetraCrawl data export ({"data": [record, ...]}) into one table element
// per record: one "column: value" line per column, the record as a two-row raw_table.
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {

class VetraCrawlJSONLoader : public BaseLoader {
public:
    // Options: `schema` (a non-empty list of non-empty column names; default every field name in
    // first-seen order) and `original_source`. Entries of "data" that are not objects are
    // skipped; a "data" member that is not a list is a ValueError.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

    // The column list: `schema` itself when valid (ValueError otherwise), else the union of the
    // records' field names in first-seen order.
    static std::vector<std::string> resolve_columns(const std::vector<const Value*>& rows, const Value& schema);
    // A field value as text: null "", texts unchanged, lists and objects as one-line JSON with
    // non-ASCII kept, True/False, numbers as Python writes them.
    static std::string normalize_value(const Value& value);

private:
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;
};

}  // namespace zanth_tessel::loader
