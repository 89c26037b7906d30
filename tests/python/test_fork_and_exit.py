"""A process's life around the module: a fork while another thread logs, and an exit while a daemon
thread is inside a call."""
import logging
import os
import subprocess
import sys
import threading
import time

import pytest

from zanth_tessel import _native

testing = _native._testing


# The sanitizer's runtime of this compiler holds none of its own locks across a fork (its
# allocator's, in a table of its size classes just past its 4 TiB heap at 0x600000000000 on x86-64,
# and those in its own data), so a child can inherit one that another thread of the parent held and
# wait on it at its first allocation or thread: the runtime's hazard, not the module's (a build
# without the sanitizer uses glibc's malloc, which holds its locks across a fork). The module's own
# locks are in the heap or in its library's data, so a wait on them is never taken for this.
SANITIZER_ALLOCATOR_TABLE = range(0x640000000000, 0x640000010000)
FUTEX = 202


def sanitizer_data(pid):
    """The address ranges of the sanitizer runtime's own mappings in process `pid` (its file's and
    the anonymous data right after them)."""
    ranges, previous_was_runtime_file, previous_end = [], False, None
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split()
            start, end = (int(bound, 16) for bound in fields[0].split("-"))
            path = fields[5] if len(fields) > 5 else ""
            if "libasan" in path or (not path and previous_was_runtime_file and start == previous_end):
                ranges.append(range(start, end))
            previous_was_runtime_file, previous_end = "libasan" in path, end
    return ranges


def waits_on_the_sanitizer(pid):
    """Whether the hung child `pid` waits on a lock of the sanitizer's runtime."""
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        return False
    try:
        with open(f"/proc/{pid}/syscall") as syscall:
            fields = syscall.read().split()
        if len(fields) < 2 or fields[0] != str(FUTEX):
            return False
        address = int(fields[1], 16)
        return address in SANITIZER_ALLOCATOR_TABLE or any(address in r for r in sanitizer_data(pid))
    except OSError:
        return False


def wait_or_kill(pid, limit):
    """The child's exit code; None when it is still running after `limit` seconds (a hang), or
    "sanitizer" when it hangs on a lock of the sanitizer's runtime."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    if waits_on_the_sanitizer(pid):
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        return "sanitizer"
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def test_children_forked_while_a_thread_logs_all_end():
    # The logging core's and the forwarding queue's locks are held across the fork, so a child
    # never inherits one held by a thread it does not have (a child hung at its first call).
    # The records stay out of pytest's handlers: a fork while another thread is inside Python
    # code holding one of Python's own locks is Python's hazard, not the module's.
    for name in ("Forking", "Child"):
        logging.getLogger(name).propagate = False
    stop = threading.Event()

    logging_began = threading.Event()

    def log_on():
        while not stop.is_set():
            testing.log("Forking", "info", "from the parent's thread", "call", 200)
            logging_began.set()

    logger = threading.Thread(target=log_on)
    logger.start()
    # The module's watcher thread has started by then: a fork while a thread is being made (a
    # Python thread state) is CPython's own hazard, which the test leaves out.
    assert logging_began.wait(60)
    try:
        codes = []
        for _ in range(150):
            pid = os.fork()
            if pid == 0:
                try:
                    testing.log("Child", "info", "the child's own record")
                finally:
                    os._exit(0)
            codes.append(wait_or_kill(pid, 60))
    finally:
        stop.set()
        logger.join()
    # Every child ends, save those the sanitizer's own locks stopped (about one in a thousand on
    # two busy cores).
    ended = [code for code in codes if code != "sanitizer"]
    assert ended == [0] * len(ended) and len(ended) >= len(codes) - 5


DAEMON_IN_A_CALL = """
import sys, threading
from zanth_tessel import _native
started = threading.Event()
def spin():
    started.set()
    while True:
        _native._testing.log("Exit", "debug", "x", sys.argv[1], 1)
threading.Thread(target=spin, daemon=True).start()
started.wait()
"""


def without_leak_check():
    """The environment for a child that exits with a daemon thread still running: CPython 3.11 never
    clears such a thread's frames, so what they hold is never freed (a pure-Python program with a
    daemon thread at exit shows the same 112 bytes to LeakSanitizer in every run). The module shows
    the sanitizer those frames (docs/python.md), but a daemon thread caught in Python code as the
    interpreter finalises still gives a report now and then; the child is checked for its exit."""
    options = os.environ.get("ASAN_OPTIONS")
    return os.environ if options is None else {**os.environ, "ASAN_OPTIONS": options + ":detect_leaks=0"}


@pytest.mark.parametrize("where", ["call", "library thread"])
def test_an_exit_with_a_daemon_thread_in_a_call_ends_cleanly(where):
    # The daemon's call ends while the interpreter finalises: it is parked rather than ended
    # inside C++ (which aborted the process in nearly every run).
    runs = [subprocess.run([sys.executable, "-W", "ignore", "-c", DAEMON_IN_A_CALL, where], timeout=120,
                           capture_output=True, text=True, env=without_leak_check()) for _ in range(25)]
    failed = [(run.returncode, run.stderr[-3000:]) for run in runs if run.returncode != 0]
    assert not failed, failed[0]
