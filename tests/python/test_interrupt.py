"""Ctrl-C during a long call: the work is cancelled and the call raises KeyboardInterrupt."""
import os
import signal
import threading

import pytest

from zanth_tessel import _native

testing = _native._testing


def interrupt_once(started: threading.Event):
    def send():
        started.wait()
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
