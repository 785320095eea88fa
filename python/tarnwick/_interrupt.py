"""Ctrl-C during a call: the call is aborted and KeyboardInterrupt raised when it returns.

While the main thread is inside a call, Python's own SIGINT handler cannot run: it runs between
byte codes, and the call is one. The C-level part of that handler still writes the signal's
number to the wakeup descriptor (signal.set_wakeup_fd), so for the duration of a call on the main
thread that descriptor is a pipe read by a watcher thread, which calls the object's Abort. The
operation then ends within a fraction of a second (removing a file it was creating), the call
returns, and Python raises KeyboardInterrupt as usual. A previous wakeup descriptor (asyncio's)
gets every byte forwarded.

Only the default SIGINT handler (KeyboardInterrupt) is served this way; with any other handler,
or on another thread, a call runs as it is.
"""

import contextlib
import os
import signal
import sys
import threading
from typing import Callable, Iterator, Optional


class _Watcher:
    def __init__(self) -> None:
        self.read_end, self.write_end = os.pipe()
        os.set_blocking(self.write_end, False)
        # Held while the abort runs, so that the call it aborts cannot end (and the object be
        # released) in between.
        self.lock = threading.Lock()
        self.abort: Optional[Callable[[], None]] = None
        self.forward = -1
        # A KeyboardInterrupt an event handler met during the call (the sink cannot raise it).
        self.interrupted = False
        threading.Thread(target=self._run, name="tarnwick-interrupt", daemon=True).start()

    def _run(self) -> None:
        while True:
            try:
                data = os.read(self.read_end, 64)
            except InterruptedError:
                continue
            if not data:
                return
            with self.lock:
                if self.forward != -1:
                    try:
                        os.write(self.forward, data)
                    except OSError:
                        pass
                if signal.SIGINT in data and self.abort is not None:
                    # Python may raise the KeyboardInterrupt inside a callback of the call,
                    # which cannot pass it on; the call raises it then.
                    self.interrupted = True
                    try:
                        self.abort()
                    except Exception:  # the call ends by itself then; nothing to report to
                        pass


_watcher: Optional[_Watcher] = None
_watcher_lock = threading.Lock()


def _get_watcher() -> _Watcher:
    global _watcher
    with _watcher_lock:
        if _watcher is None:
            _watcher = _Watcher()
        return _watcher


@contextlib.contextmanager
def abortable(abort: Optional[Callable[[], None]]) -> Iterator[None]:
    """Runs the block (one call) so that SIGINT calls abort(); raises KeyboardInterrupt after the
    block when an event handler inside it met one. Nothing changes without abort, off the main
    thread, under a SIGINT handler of the program's own, or inside another such block."""
    if (abort is None or threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
        yield
        return
    watcher = _get_watcher()
    if watcher.abort is not None:  # a call from an event handler inside a call
        yield
        return
    previous = signal.set_wakeup_fd(watcher.write_end, warn_on_full_buffer=False)
    previous_hook = sys.unraisablehook

    def unraisable(info):
        # A KeyboardInterrupt raised in a ctypes callback (an event sink's) is "ignored" there;
        # the call raises it instead.
        if not issubclass(info.exc_type, KeyboardInterrupt):
            previous_hook(info)

    with watcher.lock:
        watcher.abort, watcher.forward, watcher.interrupted = abort, previous, False
    sys.unraisablehook = unraisable
    try:
        yield
    finally:
        with watcher.lock:
            watcher.abort, watcher.forward = None, -1
            interrupted, watcher.interrupted = watcher.interrupted, False
        if sys.unraisablehook is unraisable:
            sys.unraisablehook = previous_hook
        signal.set_wakeup_fd(previous)
    if interrupted:
        raise KeyboardInterrupt


def handler_interrupted() -> None:
    """Notes that an event handler met KeyboardInterrupt during a call: the call is aborted and
    the interrupt raised when it returns."""
    watcher = _watcher
    if watcher is None or threading.current_thread() is not threading.main_thread():
        return
    with watcher.lock:
        abort = watcher.abort
        if abort is None:
            return
        watcher.interrupted = True
    try:
        abort()
    except Exception:
        pass
