#pragma once
// The exception kinds the library throws. They mirror the built-in exception kinds that callers
// of the original Python form catch, so "catch ValueError" keeps its meaning across the port.
#include <exception>
#include <stdexcept>
#include <string>

namespace zanth_tessel {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    // The Python kind this exception stands for ("ValueError", "KeyError", ...).
    virtual const char* kind() const noexcept { return "Exception"; }

private:
    std::string message_;
};

#define ZT_DEFINE_ERROR(Name, Base)                                   \
    class Name : public Base {                                        \
    public:                                                           \
        using Base::Base;                                             \
        const char* kind() const noexcept override { return #Name; }  \
    };

ZT_DEFINE_ERROR(ValueError, Exception)
ZT_DEFINE_ERROR(ValidationError, ValueError)
ZT_DEFINE_ERROR(JSONDecodeError, ValueError)
ZT_DEFINE_ERROR(UnicodeDecodeError, ValueError)
ZT_DEFINE_ERROR(TypeError, Exception)
ZT_DEFINE_ERROR(LookupError, Exception)
ZT_DEFINE_ERROR(KeyError, LookupError)
ZT_DEFINE_ERROR(IndexError, LookupError)
ZT_DEFINE_ERROR(AttributeError, Exception)
ZT_DEFINE_ERROR(RuntimeError, Exception)
ZT_DEFINE_ERROR(NotImplementedError, RuntimeError)
ZT_DEFINE_ERROR(OSError, Exception)
ZT_DEFINE_ERROR(FileNotFoundError, OSError)
ZT_DEFINE_ERROR(FileExistsError, OSError)
ZT_DEFINE_ERROR(PermissionError, OSError)
ZT_DEFINE_ERROR(IsADirectoryError, OSError)
ZT_DEFINE_ERROR(NotADirectoryError, OSError)
ZT_DEFINE_ERROR(TimeoutError, OSError)
ZT_DEFINE_ERROR(ConnectionError, OSError)

// A module or native framework the operation needs is missing. `cause()` holds the failure that
// revealed it, when there was one.
class ImportError : public Exception {
public:
    explicit ImportError(std::string message, std::exception_ptr cause = nullptr)
        : Exception(std::move(message)), cause_(std::move(cause)) {}
    const char* kind() const noexcept override { return "ImportError"; }
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

// The operation was cancelled (a stop request, a failing sibling task). It is no ordinary
// failure: a catch-all that keeps going must rethrow it first.
ZT_DEFINE_ERROR(CancelledError, Exception)

// Throws the OSError subclass that matches errno `err` (ENOENT -> FileNotFoundError, ...),
// with "<what>: <strerror>" as its message.
[[noreturn]] void throw_os_error(int err, const std::string& what);

}  // namespace zanth_tessel
