#include "core/host_error.hpp"

namespace zt_py {

HostError::HostError(const py::error_already_set& error)
    : zanth_tessel::CancelledError(error.what()), exception_(error.value()) {
    // The traceback was fetched apart from the exception: it goes back on it, to travel with it.
    if (error.trace()) PyException_SetTraceback(error.value().ptr(), error.trace().ptr());
}

void HostError::restore() const {
    // With its own traceback, so the frames of the callback stay in what the host sees.
    PyObject* value = exception_.get().ptr();
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    Py_INCREF(type);
    Py_INCREF(value);
    PyErr_Restore(type, value, PyException_GetTraceback(value));
}

}  // namespace zt_py
