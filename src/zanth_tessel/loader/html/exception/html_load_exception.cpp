/*
 * Sorts the exception in flight by rethrowing it into typed handlers: cancellation leaves
 * unchanged, and other standard exceptions become HtmlLoadException.
 */
#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"

namespace zanth_tessel::loader {

void rethrow_as_html_load_exception(const std::string& prefix) {
    std::exception_ptr cause = std::current_exception();
    try {
        // A bare throw with no exception being handled ends the program, so call this only from a
        // catch block.
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw HtmlLoadException(prefix + e.what(), cause);
    }
}

}  // namespace zanth_tessel::loader
