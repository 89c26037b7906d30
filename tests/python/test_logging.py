"""The library's log records reach Python's logging under their logger names and levels, from any
thread, and the module writes nothing to standard error itself."""
import contextlib
import logging
import subprocess
import sys
import threading
import time

import pytest

from zanth_tessel import _native

testing = _native._testing


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append((record.name, record.levelno, record.getMessage()))


@contextlib.contextmanager
def on_the_root_logger(handler):
    root = logging.getLogger()
    previous = root.level
    root.addHandler(handler)
    root.setLevel(logging.DEBUG)
    try:
        yield handler
    finally:
        root.removeHandler(handler)
        root.setLevel(previous)


@pytest.fixture
def collected():
    with on_the_root_logger(Collect()) as handler:
        yield handler.records


@pytest.mark.parametrize("where", ["call", "library thread", "holding the GIL"])
@pytest.mark.parametrize("level, number", [("debug", 10), ("info", 20), ("warning", 30), ("error", 40)])
def test_records_keep_name_level_and_text(collected, where, level, number):
    testing.log("PDFMinerLoader", level, "100% done: %s", where)
    testing.round_trip(None)  # a record logged outside a call is forwarded by the next call
    testing.log("Other", "info", "second", "call")
    assert collected == [("PDFMinerLoader", number, "100% done: %s"), ("Other", 20, "second")]


def test_host_levels_apply(collected):
    logging.getLogger("Quiet").setLevel(logging.ERROR)
    try:
        testing.log("Quiet", "warning", "dropped by the host's level")
        testing.log("Quiet", "error", "kept")
    finally:
        logging.getLogger("Quiet").setLevel(logging.NOTSET)
    assert collected == [("Quiet", 40, "kept")]


def test_records_from_many_threads_all_arrive(collected):
    threads = [threading.Thread(target=testing.log, args=(f"T{i}", "info", "m", "library thread", 200))
               for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i in range(4):
        assert collected.count((f"T{i}", 20, "m")) == 200


class Keep(logging.Handler):
    """Keeps each record with the thread that handled it."""
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []
        self.arrived = threading.Event()

    def emit(self, record):
        self.records.append((record, threading.get_ident()))
        self.arrived.set()


@pytest.fixture
def kept():
    with on_the_root_logger(Keep()) as handler:
        yield handler


def log_in_named_thread(where, kept):
    """Logs one record from a Python thread named "host-worker", which waits until the record has
    been handed to Python by another thread: in a call, by the watcher while the call waits;
    holding the GIL, by the main thread's next call."""
    marks = {}
    logged, done = threading.Event(), threading.Event()

    def until_arrived():
        marks["logged"] = time.time()
        kept.arrived.wait(60)

    def work():
        marks["ident"] = threading.get_ident()
        marks["before"] = time.time()
        testing.log("Timed", "info", "m", where, then=None if where == "holding the GIL" else until_arrived)
        marks.setdefault("logged", time.time())
        logged.set()
        done.wait(60)

    thread = threading.Thread(target=work, name="host-worker")
    thread.start()
    try:
        assert logged.wait(60)
        testing.call_back(lambda value: value, None)  # the next call forwards what waits
    finally:
        done.set()
        thread.join()
    assert len(kept.records) == 1
    record, handled_on = kept.records[0]
    assert handled_on != marks["ident"]
    return record, marks


@pytest.mark.parametrize("where, thread_name, same_thread", [
    ("call", "host-worker", True),
    ("holding the GIL", "host-worker", True),
    ("library thread", "zt-test-logger", False),
])
def test_records_keep_the_thread_and_time_of_the_logging_call(kept, where, thread_name, same_thread):
    record, marks = log_in_named_thread(where, kept)
    assert record.threadName == thread_name
    assert (record.thread == marks["ident"]) == same_thread
    assert marks["before"] <= record.created <= marks["logged"]
    assert record.msecs == int((record.created - int(record.created)) * 1000)
    assert record.relativeCreated == pytest.approx((record.created - logging._startTime) * 1000, abs=0.01)


def test_records_leave_thread_fields_alone_when_the_host_turned_them_off(kept):
    logging.logThreads = False
    try:
        testing.log("Quiet", "info", "m", "library thread")
    finally:
        logging.logThreads = True
    record, _ = kept.records[0]
    assert (record.thread, record.threadName) == (None, None)


def test_nothing_on_standard_error():
    script = (
        "import logging, zanth_tessel\n"
        "from zanth_tessel import _native\n"
        "logging.getLogger().addHandler(logging.NullHandler())\n"
        "_native._testing.log('X', 'error', 'an error', 'library thread')\n"
        "_native._testing.log('X', 'warning', 'a warning', 'holding the GIL')\n"
        "_native._testing.round_trip(None)\n"
        "try:\n"
        "    _native._testing.raise_error('ValueError', 'failure')\n"
        "except ValueError:\n"
        "    pass\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    assert (result.stdout, result.stderr) == ("", "")
