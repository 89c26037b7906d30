#pragma once
// Failures that carry the fields of Python's built-in exceptions besides their message: what a
// decoder, the JSON reader and the system calls on a named file know. Each is of the kind in
// support/errors.hpp it refines, so "catch JSONDecodeError" keeps its meaning; the Python module
// makes them as Python's own exceptions, fields and wording included.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/errors.hpp"

namespace zanth_tessel {

// Text that is not one JSON document: `msg`, the document, where the reading stopped (`pos` in
// code points, line and column counted from 1). Its message is "<msg>: line L column C (char P)".
class JSONDecodeFailure : public JSONDecodeError {
public:
    struct Position {
        std::string msg;
        std::string doc;
        std::size_t pos = 0, lineno = 1, colno = 1;
    };

    explicit JSONDecodeFailure(Position position);
    const Position& position() const noexcept { return *position_; }

private:
    std::shared_ptr<const Position> position_;  // shared: the document may be large
};

// Bytes that are not text in an encoding: the bytes decoded, the range [start, end) that failed
// and why, worded as Python words it.
class UnicodeDecodeFailure : public UnicodeDecodeError {
public:
    struct Range {
        std::string encoding;
        std::string object;
        std::size_t start = 0, end = 0;
        std::string reason;
    };

    explicit UnicodeDecodeFailure(Range range);
    // The same failure with `context` before its message; the fields stay.
    UnicodeDecodeFailure(const std::string& context, const UnicodeDecodeFailure& failure)
        : UnicodeDecodeError(context + failure.message()), range_(failure.range_) {}
    const Range& range() const noexcept { return *range_; }

private:
    std::shared_ptr<const Range> range_;
};

// The system's error number and, for a failure on a named file, the file's name.
class SystemErrorFields {
public:
    SystemErrorFields(int error_number, std::optional<std::string> filename)
        : error_number_(error_number), filename_(std::move(filename)) {}
    virtual ~SystemErrorFields() = default;
    int error_number() const noexcept { return error_number_; }
    const std::optional<std::string>& filename() const noexcept { return filename_; }

private:
    int error_number_;
    std::optional<std::string> filename_;
};

// An OSError kind (FileNotFoundError...) with its system fields.
template <class Kind>
class SystemFailure : public Kind, public SystemErrorFields {
public:
    SystemFailure(std::string message, int error_number, std::optional<std::string> filename = std::nullopt)
        : Kind(std::move(message)), SystemErrorFields(error_number, std::move(filename)) {}
};

// Throws `error` again with `context` ("<source>: ") before its message, its fields kept: a
// JSONDecodeFailure's msg takes the context too, so that the message made from the fields has it.
[[noreturn]] void throw_in_context(const JSONDecodeError& error, const std::string& context);
[[noreturn]] void throw_in_context(const UnicodeDecodeError& error, const std::string& context);

}  // namespace zanth_tessel
