#pragma once
// What both routers ask of a source before they route it.
#include <string>

namespace zanth_tessel::wenra_router {

// A web address as it may appear in a log line (net::redact_url); anything else (a path) as given.
std::string shown_source(const std::string& source);
// Whether `path`, links followed, names a regular file; false for "" and for a path holding a NUL
// byte, which no file name can (the system call would see only the text before it).
bool names_regular_file(const std::string& path);

}  // namespace zanth_tessel::wenra_router
