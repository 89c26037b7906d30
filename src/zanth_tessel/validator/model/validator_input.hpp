#pragma once
// ValidatorInput: one file to validate (its name, extension, size, open stream and MIME type).
// The record holds its stream: close() closes it, and so does the end of the record's life, so
// a record left by an exception never leaks a descriptor. Validators read the stream and move
// its position, but never close it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zanth_tessel/validator/model/file_stream.hpp"

namespace zanth_tessel::validator {

class ValidatorInput {
public:
    // The fields as given: `extension` is stored unchanged (no lower-casing, no dot removal).
    // ValidationError naming "file" when there is no stream, "size" when it is negative.
    ValidatorInput(std::string name, std::string extension, std::int64_t size,
                   std::shared_ptr<FileStream> file, std::optional<std::string> content_type = std::nullopt);
    ~ValidatorInput();
    ValidatorInput(ValidatorInput&&) noexcept = default;
    ValidatorInput& operator=(ValidatorInput&&) noexcept = default;
    ValidatorInput(const ValidatorInput&) = delete;
    ValidatorInput& operator=(const ValidatorInput&) = delete;

    // Opens `path` first and measures the open file (see FileStream: a directory is
    // IsADirectoryError, anything but a regular file an OSError), then derives the name (after
    // the last "/"), the extension (after the last "." that has a character other than "."
    // before it, Unicode lower-cased; empty otherwise) and the MIME type of the name's suffix.
    static ValidatorInput from_path(const std::string& path);

    // Closes the stream; never fails, a second call does nothing.
    void close() noexcept;

    std::string name;
    std::string extension;
    std::int64_t size = 0;
    std::shared_ptr<FileStream> file;
    std::optional<std::string> content_type;
};

}  // namespace zanth_tessel::validator
