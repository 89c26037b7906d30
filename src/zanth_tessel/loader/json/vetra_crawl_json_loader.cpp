/*
 * Turns a crawl export into one table element per record. load() parses the file, gathers pointers
 * to the records that are objects, and has resolve_columns() settle one column list for all of
 * them. normalize_value() then makes each cell's text, which goes both into the element's text and
 * into its raw_table, so the two agree.
 */
#include "zanth_tessel/loader/json/vetra_crawl_json_loader.hpp"

#include <unordered_set>

#include "formats/text/text_decoding.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

std::shared_ptr<zanth_tessel::logging::Logger> VetraCrawlJSONLoader::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

std::vector<std::string> VetraCrawlJSONLoader::resolve_columns(const std::vector<const Value*>& rows,
                                                               const Value& schema) {
    std::vector<std::string> columns;
    if (schema.is_null()) {
        // The set answers whether a name is new, the vector keeps the order: records with fields
        // a, b and then b, c give a, b, c.
        std::unordered_set<std::string> seen;
        for (const Value* row : rows)
            for (const auto& [name, value] : row->items())
                if (seen.insert(name).second) columns.push_back(name);
        return columns;
    }
    // An empty list is an error and does not count as "no schema"; only null selects the union
    // above.
    if (!schema.is_array() || schema.empty()) throw ValueError("Invalid schema: must be a non-empty list of strings");
    for (const auto& name : schema) {
        if (!name.is_string() || name.get_ref<const std::string&>().empty())
            throw ValueError("Invalid schema: all keys must be non-empty strings");
        // Repeated names are kept, so each occurrence becomes its own column.
        columns.push_back(name.get<std::string>());
    }
    return columns;
}

std::string VetraCrawlJSONLoader::normalize_value(const Value& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array() || value.is_object()) {
        // Nested values stay on one line, which keeps the "column: value" text at one line per
        // column for them.
        json::DumpOptions options;
        options.ensure_ascii = false;
        return json::dumps(value, options);
    }
    return py::str(value);
}

Value VetraCrawlJSONLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "json", "Vetra Crawl JSON Loader");
    auto log = logger();
    log->info("Loading Vetra Crawl JSON from source: %s", source);
    // Errors of the file itself name it; a bad `schema` option keeps its fixed message.
    Value exported;
    // These point into `exported`, which is declared outside the try so that it outlives them. It
    // must not be changed or moved while the rows are in use.
    std::vector<const Value*> rows;
    try {
        exported = json::loads(text::decode_text(fs::read_file(source), "utf-8"));
        if (!exported.is_object()) throw ValueError("Invalid Vetra Crawl export: the top level is not an object");
        auto data = exported.find("data");
        // An export without "data" is no error: it leaves `rows` empty and ends in the empty list
        // below.
        if (data != exported.end()) {
            if (!data->is_array()) throw ValueError("Invalid Vetra Crawl export: \"data\" is not a list");
            for (const auto& entry : *data)
                if (entry.is_object()) rows.push_back(&entry);
        }
    } catch (const Exception&) {
        rethrow_naming_source(source);
    }
    // This returns before the schema is looked at, so a bad `schema` goes unreported when there
    // are no rows.
    if (rows.empty()) {
        log->info("No valid rows found in source: %s", source);
        return Value::array();
    }

    std::vector<std::string> columns = resolve_columns(rows, kwargs.get("schema"));
    // Built once and copied for each row, so all elements of one load carry the same source and
    // load time.
    model::ElementMetadata base = create_base_element_metadata(
        metadata_source(source, kwargs), std::string(model::element_metadata::VETRA_CRAWL));

    std::vector<model::Element> elements;
    elements.reserve(rows.size());
    for (const Value* row : rows) {
        Value values = Value::array();
        std::vector<std::string> lines;
        for (const auto& column : columns) {
            auto field = row->find(column);
            // A column the record lacks is treated like null and becomes "", so each row has
            // exactly as many cells as there are columns.
            std::string text = normalize_value(field == row->end() ? Value() : *field);
            lines.push_back(column + ": " + text);
            // The move must come after the line above, which still reads `text`.
            values.push_back(std::move(text));
        }
        model::ElementMetadata metadata = base;
        metadata.set("source_url", row->value("source_url", Value()));
        // Header row first, then the cells. A record with a = 1 and b = null gives [["a", "b"],
        // ["1", ""]] here and the two lines "a: 1" and "b: " as text.
        metadata.set("raw_table", Value::array({Value(columns), std::move(values)}));
        elements.emplace_back(text::join(lines, "\n"), std::move(metadata), std::string(model::element::TABLE));
    }
    log->info("Loaded %d elements from source: %s", static_cast<int>(elements.size()), source);
    return model::Element::to_list_dict(elements);
}

}  // namespace zanth_tessel::loader
