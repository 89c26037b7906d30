#pragma once
// libcurl's callbacks run inside libcurl's frames, which no C++ exception may unwind through.
// A callback does its work through keeping_failure: an exception it throws (an allocation
// failure, a log sink's) is kept in `failure` for the owner to act on once libcurl has returned,
// and the callback answers 0, which ends the transfer.
#include <cstddef>
#include <exception>

namespace zanth_tessel::net {

template <class Step>
std::size_t keeping_failure(std::exception_ptr& failure, Step step) noexcept {
    try {
        return step();
    } catch (...) {
        if (!failure) failure = std::current_exception();
        return 0;
    }
}

}  // namespace zanth_tessel::net
