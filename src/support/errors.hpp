#pragma once
// The exception kinds the library throws. They mirror the built-in exception kinds that callers
// of the original Python form catch, so "catch ValueError" keeps its meaning across the port.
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

// Throws the OSError subclass that matches errno `err` (ENOENT -> FileNotFoundError, ...),
// with "<what>: <strerror>" as its message.
[[noreturn]] void throw_os_error(int err, const std::string& what);

}  // namespace zanth_tessel
