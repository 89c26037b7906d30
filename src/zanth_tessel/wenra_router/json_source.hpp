#pragma once
// Reading a JSON file as the routers do: the whole file as strict UTF-8 (a byte-order mark is
// not skipped, so it fails to parse), NaN and Infinity accepted, a repeated key keeping its last
// value, nesting bounded by support/json's limit.
#include <string>

#include "support/fs.hpp"
#include "support/value.hpp"

namespace zanth_tessel::wenra_router::json_source {

// The JSON value in the file at `path`. A missing or unreadable file, a directory or a NUL in
// the path raises what Python's open() raises; anything but a regular file (a FIFO, a device)
// is an OSError at once and is never read; bad UTF-8 is a UnicodeDecodeError and bad JSON a
// JSONDecodeError.
Value load(const std::string& path);

// load(path) with the stamp of the file that was read.
struct JsonFile {
    Value value;
    fs::FileStamp stamp;
};
JsonFile read(const std::string& path);

}  // namespace zanth_tessel::wenra_router::json_source
