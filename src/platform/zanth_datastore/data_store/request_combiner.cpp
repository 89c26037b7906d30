/*
 * Tells failures that got no reply from other failures by rethrowing the stored exception, which
 * must not be null, and seeing which handler catches it.
 */
#include "platform/zanth_datastore/data_store/request_combiner.hpp"

#include "net/http_errors.hpp"

namespace zanth_datastore {

bool got_no_answer(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const zanth_tessel::net::TransportError&) {
        return true;
    } catch (const zanth_tessel::net::TimeoutException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace zanth_datastore
