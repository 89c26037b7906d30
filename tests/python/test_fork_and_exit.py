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


def wait_or_kill(pid, limit):
    """The child's exit code, or None when it is still running after `limit` seconds (a hang)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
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
    assert codes == [0] * len(codes)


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


@pytest.mark.parametrize("where", ["call", "library thread"])
def test_an_exit_with_a_daemon_thread_in_a_call_ends_cleanly(where):
    # The daemon's call ends while the interpreter finalises: it is parked rather than ended
    # inside C++ (which aborted the process in nearly every run).
    runs = [subprocess.run([sys.executable, "-W", "ignore", "-c", DAEMON_IN_A_CALL, where], timeout=120,
                           capture_output=True, text=True) for _ in range(25)]
    failed = [(run.returncode, run.stderr[-3000:]) for run in runs if run.returncode != 0]
    assert not failed, failed[0]
