#pragma once
// The extension <-> MIME type table, with the choices of Python's built-in mimetypes table (not
// the system's /etc/mime.types, so results do not depend on the machine). Letter case is ignored.
#include <optional>
#include <string>
#include <string_view>

namespace zanth_tessel::formats::mime {

// The one extension (with its leading ".") for `mime_type`, or nullopt. ValueError on a NUL.
std::optional<std::string> guess_extension(std::string_view mime_type);
// The MIME type of an extension given with or without its leading "."; nullopt when unknown.
std::optional<std::string> guess_type_of_extension(std::string_view extension);

}  // namespace zanth_tessel::formats::mime
