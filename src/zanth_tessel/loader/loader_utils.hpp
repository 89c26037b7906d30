#pragma once
// Helpers every file loader shares: the base metadata of a loaded element, the file-extension
// guard that a loader's load() calls first, and the trimming of table grids.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/kwargs.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace zanth_tessel::loader {

// source, source_type and loaded_datetime (local time, "%Y-%m-%d %H:%M:%S"), in that order and
// nothing else. A source naming an existing regular file (symbolic links followed) is recorded by
// its base name, the text after the last "/"; any other text (a URL, a missing path, a directory)
// stays whole. Never fails on the file probe.
model::ElementMetadata create_base_element_metadata(const std::string& source,
                                                    const std::string& source_type);

// What a loader records as its source: the keyword option `original_source` when it is present
// and neither null nor empty, else `source`. A present value that is not a string fails the
// metadata validation (ValidationError).
std::string metadata_source(const std::string& source, const Kwargs& kwargs);

// The text after the last "." of `source`, or the whole source when it holds no ".". No path or
// URL parsing: "/data/set.old/report" gives "old/report", "file.pdf?raw=1" gives "pdf?raw=1".
std::string file_extension(std::string_view source);

// The extension guard. A loader's load() calls it before any other work with its own source;
// it throws UnsupportedFileExtensionError(extension as found, loader_name) unless the extension,
// upper-cased, equals one of `expected_extensions` upper-cased (an empty list accepts nothing).
// It looks at the name only: the file is neither opened nor tested for existence.
void validate_file_extension(std::string_view source, const std::vector<std::string>& expected_extensions,
                             std::string_view loader_name);
void validate_file_extension(std::string_view source, std::span<const std::string_view> expected_extensions,
                             std::string_view loader_name);
void validate_file_extension(std::string_view source, std::string_view expected_extension,
                             std::string_view loader_name);

// Called in a catch block: rethrows the exception being handled as the same kind with
// "<source>: " before its message, so that every loader error names what was loaded (the
// decoding, JSON and key errors of the reading libraries do not). A message that already names
// the source, and kinds other than the built-in ones of support/errors.hpp (library errors with
// fixed texts), pass unchanged.
[[noreturn]] void rethrow_naming_source(const std::string& source);

// Cuts the blank cells (empty after stripping Python's whitespace) at the end of each row, drops
// rows left empty and pads the others with "" to the longest one. Kept cells are not changed.
std::vector<std::vector<std::string>> trim_table_empty_cells(const std::vector<std::vector<std::string>>& table);

}  // namespace zanth_tessel::loader
