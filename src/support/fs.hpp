#pragma once
// File helpers shared by every layer: whole-file reads, atomic writes, and the containment check
// for file names that come from outside input.
#include <string>
#include <string_view>

namespace zanth_tessel::fs {

// The whole content of `path`; FileNotFoundError / PermissionError / IsADirectoryError / OSError.
std::string read_file(const std::string& path);
// Writes `content` to a temporary file beside `path` and renames it into place, so a failed
// write never leaves a half-written file. Throws the matching OSError kind.
void write_file_atomic(const std::string& path, std::string_view content);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
bool exists(const std::string& path);
// The last path component ("a/b/c.txt" -> "c.txt").
std::string base_name(std::string_view path);
// Throws ValueError unless `name` is a plain file name that stays inside its folder:
// not empty, not ".", not "..", no path separator, not absolute, no NUL.
void check_plain_file_name(std::string_view name);

}  // namespace zanth_tessel::fs
