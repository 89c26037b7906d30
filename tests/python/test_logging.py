"""The library's log records reach Python's logging under their logger names and levels, from any
thread, and the module writes nothing to standard error itself."""
import logging
import subprocess
import sys
import threading

import pytest

from zanth_tessel import _native

testing = _native._testing


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append((record.name, record.levelno, record.getMessage()))


@pytest.fixture
def collected():
    handler = Collect()
    root = logging.getLogger()
    previous = root.level
    root.addHandler(handler)
    root.setLevel(logging.DEBUG)
    yield handler.records
    root.removeHandler(handler)
    root.setLevel(previous)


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
