"""Ctrl-C during a long call: the work is cancelled and the call raises KeyboardInterrupt."""
import importlib
import os
import signal
import socket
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
        # To the main thread itself: a signal sent to the process may be taken by another thread,
        # which does not interrupt a sleep of the main thread's Python code (pure Python neither).
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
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


class SilentServer:
    """Accepts connections and never answers; `accepted` is set once a request is out."""

    def __init__(self):
        self.socket = socket.create_server(("127.0.0.1", 0))
        self.accepted = threading.Event()
        self.held = []
        self.url = f"http://127.0.0.1:{self.socket.getsockname()[1]}/file.pdf"
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.held.append(connection)
            self.accepted.set()

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        self.socket.close()
        for connection in self.held:
            connection.close()


def sleep_long():
    # Short sleeps: a signal that lands between the event and the first sleep's system call
    # would let one long sleep run to its end (so in pure Python too); the next one is cut short.
    end = time.monotonic() + 120
    while time.monotonic() < end:
        time.sleep(0.05)


class Sleeps(BaseLoader):
    def __init__(self, event):
        super().__init__()
        self.event = event

    def load(self, source, loaded_elements=None, **kwargs):
        self.event.set()
        sleep_long()
        return []


class Spins(Sleeps):
    def load(self, source, loaded_elements=None, **kwargs):
        self.event.set()
        end = time.monotonic() + 120
        while time.monotonic() < end:
            pass
        return []


class SleepingCache:
    def __init__(self, event):
        self.event = event

    def retrieve(self, key):
        self.event.set()
        sleep_long()

    def store(self, key, value, ttl):
        pass


def downloading(module, name):
    def call(server, tmp_path, event):
        downloader = getattr(importlib.import_module(f"zanth_tessel.downloader.{module}"), name)()
        server_event = server.accepted
        threading.Thread(target=lambda: (server_event.wait(60), event.set()), daemon=True).start()
        downloader.download(server.url, str(tmp_path))
    return call


def loading(loader_class, cache_class=None):
    def call(server, tmp_path, event):
        source = tmp_path / "a.txt"
        source.write_text("a")
        pipeline = PipelineLoader(cache_class(event) if cache_class else None)
        pipeline.add_loader(loader_class(event))
        pipeline.load(str(source))
    return call


@pytest.mark.parametrize("call", [
    downloading("html.requests_downloader", "RequestsDownloader"),
    downloading("direct_file_url_downloader", "DirectFileURLDownloader"),
    loading(Sleeps),
    loading(Spins),
    loading(Started, SleepingCache),
], ids=["requests download", "direct download", "Python loader sleeps", "Python loader spins",
        "cache retrieve sleeps"])
def test_ctrl_c_is_heard_while_a_call_waits(call, tmp_path):
    # A transfer waiting on a silent server, or the host's own code inside a call: each ends with
    # KeyboardInterrupt soon after the signal, long before its own time-out (60 s or more).
    server = SilentServer()
    started = threading.Event()
    sender = interrupt_once(started)
    try:
        with pytest.raises(KeyboardInterrupt):
            call(server, tmp_path, started)
        ended = time.monotonic()
    finally:
        sender.join()
        server.close()
    assert ended - sender.sent < 30
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


class RaisingCache:
    def __init__(self, error):
        self.error = error

    def retrieve(self, key):
        raise self.error

    def store(self, key, value, ttl):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_a_cache_raising_an_interrupt_or_exit_ends_the_load(error, tmp_path):
    source = tmp_path / "a.txt"
    source.write_text("a")
    pipeline = PipelineLoader(RaisingCache(error))
    pipeline.add_loader(Started(threading.Event()))
    with pytest.raises(error):
        pipeline.load(str(source))
