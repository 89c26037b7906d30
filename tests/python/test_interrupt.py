"""Ctrl-C during a long call: the work is cancelled and the call raises KeyboardInterrupt."""
import os
import signal
import threading
import time

import pytest

from zanth_tessel import _native
from zanth_tessel.loader import BaseLoader, PipelineLoader
from zanth_tessel.loader.pdf import PDFMinerLoader

testing = _native._testing


def interrupt_once(started: threading.Event):
    def send():
        started.wait()
        thread.sent = time.monotonic()
        os.kill(os.getpid(), signal.SIGINT)
    thread = threading.Thread(target=send)
    thread.start()
    return thread


def test_ctrl_c_cancels_the_call_and_raises_keyboard_interrupt():
    started = threading.Event()
    sender = interrupt_once(started)
    with pytest.raises(KeyboardInterrupt):
        testing.wait_for_cancellation(started.set, 120)
    sender.join()
    # Python's own handler is back: the next call runs to its end.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert testing.round_trip([1]) == [1]


def test_a_host_handler_gets_the_signal_after_the_cancelled_call():
    seen = []
    previous = signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
    try:
        started = threading.Event()
        sender = interrupt_once(started)
        # The host's handler raises nothing: the cancelled work's CancelledError comes out.
        with pytest.raises(Exception, match="the wait cancelled"):
            testing.wait_for_cancellation(started.set, 120)
        sender.join()
        assert seen == [signal.SIGINT]
    finally:
        signal.signal(signal.SIGINT, previous)


def test_a_forked_child_watches_its_own_calls():
    testing.log("Before", "info", "the watcher runs in this process")
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            started = threading.Event()
            sender = interrupt_once(started)
            try:
                testing.wait_for_cancellation(started.set, 120)
            except KeyboardInterrupt:
                code = 0
            sender.join()
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0


class Started(BaseLoader):
    """First in a pipeline: marks that the call is inside the library."""

    def __init__(self, event):
        super().__init__()
        self.event = event

    def load(self, source, loaded_elements=None, **kwargs):
        self.event.set()
        return loaded_elements or []


def test_ctrl_c_ends_a_long_pdf_load(tmp_path):
    fitz = pytest.importorskip("fitz")
    document = fitz.open()
    document.new_page().insert_text((50, 50), "\n".join(f"line {line} with some words on it" for line in range(30)))
    document.select([0] * 2000)  # the one page 2,000 times
    path = str(tmp_path / "long.pdf")
    document.save(path)

    started = threading.Event()
    pipeline = PipelineLoader()
    pipeline.add_loader(Started(started))
    pipeline.add_loader(PDFMinerLoader())
    sender = interrupt_once(started)
    with pytest.raises(KeyboardInterrupt):
        pipeline.load(path)
    ended = time.monotonic()
    sender.join()
    # The pages left unread are skipped: the call ends within a page or two of the signal, not
    # after the whole document (the bound only tells a cancelled load from a finished one).
    assert ended - sender.sent < 60
