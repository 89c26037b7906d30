#pragma once
// The library's log records go to Python's logging, under the library's logger names and at
// their levels, so the host's handlers and levels apply. The library's sinks run under the
// logging core's mutex, on any thread, where calling Python could deadlock (a thread holding the
// GIL may be waiting for that mutex): the sink only queues a record, and the records are handed
// to Python with the GIL held and the mutex free: at the start and end of every call_released,
// and every 100 ms by the call's watcher while one runs.

namespace zt_py {

// Once, as the module loads: the sink added and the standard-error sink silenced.
void install_python_log_sink();

// True when records wait to be forwarded (any thread, no lock of Python's).
bool log_records_waiting();

// Hands the queued records to logging.getLogger(<name>).log(<level>, <message>). Needs the GIL.
void forward_log_records();

}  // namespace zt_py
