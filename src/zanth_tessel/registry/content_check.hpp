#pragma once
// The checks routing makes on a file's content, beside LoaderRouter's look at its name: an empty
// file, a file whose content is another of the types whose loaders insist on an extension (a PDF
// named .docx), and such a file named without its extension, recognised by its content.
#include <string>

namespace zanth_tessel::registry::content_check {

// A loader type and the extension its loaders insist on.
struct ContentType {
    std::string type;
    std::string extension;
};

// ValueError "no loader for PATH: the file is empty, ..." for an empty file (one that cannot be
// read is left to its loader, which says why).
void require_content(const std::string& path);
// ValueError naming what the file is when it is routed by its extension to `type` (a PDF or an
// office type) but its content is another of them.
void check_content_matches(const std::string& path, const std::string& type);
// The PDF or office type of the file's content, or an empty type.
ContentType sniffed_type(const std::string& path);
// Why `path` has no loader: it is empty, or its content type; with the loader its extension
// suggests (`extension_owner`, "" for none).
std::string unplaced_reason(const std::string& path, const std::string& extension_owner);

}  // namespace zanth_tessel::registry::content_check
