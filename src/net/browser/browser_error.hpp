#pragma once
// The browser's own failures. They are not RuntimeError (callers tell "the browser failed" apart
// from a broken program), and TimeoutError is the browser's, not the OSError kind.
#include "support/errors.hpp"

namespace zanth_tessel::net::browser {

class Error : public Exception {
public:
    using Exception::Exception;
    const char* kind() const noexcept override { return "Error"; }
};

class TimeoutError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "TimeoutError"; }
};

}  // namespace zanth_tessel::net::browser
