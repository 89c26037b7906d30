#pragma once
// Folder, path and file helpers for element lists and page records.
#include <string>

#include "support/value.hpp"

namespace zanth_tessel::utils {

// Creates the folder with its parents when nothing exists at the path; does nothing otherwise.
// An empty path raises FileNotFoundError.
void create_folder(const std::string& folder_path);
// dir_path joined with filename + "." + file_extension (os.path.join rules).
std::string create_full_path(const std::string& dir_path, const std::string& filename,
                             const std::string& file_extension);
// Writes `elements` as JSON (indent 4, ASCII only) to folder_path/file_name.json, replacing an
// existing file, and returns the path. `file_name` must stay inside the folder (ValueError).
// The file is written under a temporary name and renamed into place.
std::string save_to_json(const Value& elements, const std::string& folder_path, const std::string& file_name);
// Writes a list of mappings as CSV (",", backslash escape, no index) to folder_path/file_name.csv.
void save_to_csv(const Value& elements, const std::string& folder_path, const std::string& file_name);
// Writes `content` to `filename`, replacing it; no folder is created.
void save_file(const std::string& content, const std::string& filename);
// Parses a JSON file (JSONDecodeError, a ValueError, on bad content).
Value read_json_file(const std::string& file_path);

}  // namespace zanth_tessel::utils
