/*
 * Writes values out as JSON or CSV files and reads JSON back. Both save functions create the
 * folder first, build the whole text in memory, check the file name and only then write, so a
 * value that cannot be converted leaves an existing file as it was.
 */
#include "zanth_tessel/utils/file_utils.hpp"

#include <cerrno>
#include <filesystem>
#include <set>
#include <vector>

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::utils {
namespace {

// Null becomes an empty field. Text with a comma, quote or newline is wrapped in quotes and its
// inner quotes are doubled, so a "b" becomes "a ""b""".
std::string csv_field(const Value& value) {
    if (value.is_null()) return "";
    std::string text = value.is_string() ? value.get<std::string>() : py::str(value);
    bool quote = text.find_first_of(",\"\n") != std::string::npos;
    std::string out;
    out.reserve(text.size() + 2);
    if (quote) out += '"';
    for (char c : text) {
        if (c == '\\') out += '\\';
        if (c == '"') out += '"';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// Rows may have different keys, so a first pass gathers the columns in the order they first appear
// and a second writes each row against them. The rows {a: 1} and {b: 2} give the lines "a,b", "1,"
// and ",2". An empty list gives a single empty line.
std::string csv_text(const Value& elements) {
    if (!elements.is_array()) throw TypeError("save_to_csv expects a list of mappings");
    std::vector<std::string> columns;
    std::set<std::string> seen;
    for (const Value& row : elements) {
        if (!row.is_object()) throw TypeError("save_to_csv expects a list of mappings");
        for (auto it = row.begin(); it != row.end(); ++it)
            if (seen.insert(it.key()).second) columns.push_back(it.key());
    }
    std::string out;
    auto write_line = [&out](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) out += ',';
            out += fields[i];
        }
        out += '\n';
    };
    std::vector<std::string> header;
    // Keys are quoted like values, so a comma in a key does not split the header.
    for (const auto& column : columns) header.push_back(csv_field(column));
    write_line(header);
    for (const Value& row : elements) {
        std::vector<std::string> fields;
        for (const auto& column : columns) {
            auto it = row.find(column);
            fields.push_back(it == row.end() ? "" : csv_field(*it));
        }
        write_line(fields);
    }
    return out;
}

}  // namespace

void create_folder(const std::string& folder_path) {
    if (folder_path.empty()) fs::throw_python_os_error(ENOENT, "");
    if (fs::exists(folder_path)) return;
    // The error_code overload does not throw filesystem_error, so a failure is reported through
    // throw_os_error with the folder's path.
    std::error_code error;
    std::filesystem::create_directories(folder_path, error);
    if (error) throw_os_error(error.value(), folder_path);
}

std::string create_full_path(const std::string& dir_path, const std::string& filename,
                             const std::string& file_extension) {
    std::string name = filename + "." + file_extension;
    // An absolute file name replaces dir_path instead of being joined to it: "out" and "/tmp/a"
    // with "json" give "/tmp/a.json".
    if (!name.empty() && name.front() == '/') return name;
    // An empty directory adds no slash, which would otherwise turn a relative name into one at the
    // root.
    if (dir_path.empty() || dir_path.back() == '/') return dir_path + name;
    return dir_path + "/" + name;
}

std::string save_to_json(const Value& elements, const std::string& folder_path, const std::string& file_name) {
    create_folder(folder_path);
    json::DumpOptions options;
    options.indent = 4;
    std::string text = json::dumps(elements, options);
    fs::check_plain_file_name(file_name + ".json");
    std::string path = create_full_path(folder_path, file_name, "json");
    fs::write_file_atomic(path, text);
    return path;
}

void save_to_csv(const Value& elements, const std::string& folder_path, const std::string& file_name) {
    create_folder(folder_path);
    std::string text = csv_text(elements);
    fs::check_plain_file_name(file_name + ".csv");
    fs::write_file_atomic(create_full_path(folder_path, file_name, "csv"), text);
}

void save_file(const std::string& content, const std::string& filename) { fs::write_file_atomic(filename, content); }

Value read_json_file(const std::string& file_path) { return json::load_file(file_path); }

}  // namespace zanth_tessel::utils
