#!/usr/bin/env python3
"""The tarnwick package driving the real component against nginx on 127.0.0.1: downloads into
bytes, into a file and into a string, failures, Progress events, Abort from another
thread, and one object shared by a thread pool."""

import concurrent.futures
import contextlib
import io
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import support
import tarnwick

HOST = "127.0.0.1"
DATA = random.Random(20240611).randbytes(300 * 1024)
TEXT = "Gr\u00fc\u00dfe from nginx\nline two \u65e5\u672c\n"
SLOW = bytes(2 * 1024 * 1024)  # 32 s at the slow location's rate: an Abort has time to land
CANCELLED = (48, "The operation was cancelled.")

registry = None
nginx = None
site = None


def setUpModule():
    global registry, nginx, site
    site = tempfile.TemporaryDirectory(prefix="tarnwick-site-")
    os.mkdir(os.path.join(site.name, "slow"))
    for name, data in (("data.bin", DATA), ("page.txt", TEXT.encode("utf-8")),
                       ("slow/big.bin", SLOW)):
        with open(os.path.join(site.name, name), "wb") as out:
            out.write(data)
    try:
        registry = support.PrivateRegistry()
    except BaseException:
        site.cleanup()
        raise
    nginx = support.Nginx(site.name)
    try:
        nginx.start()
    except BaseException:  # tearDownModule does not run then
        nginx.close()
        registry.close()
        site.cleanup()
        raise


def tearDownModule():
    nginx.close()
    registry.close()
    site.cleanup()


def connect(http):
    http.Port = nginx.port
    return http


class Recorder:
    """Keeps every Progress(Received, Total)."""

    def __init__(self):
        self.calls = []

    def OnProgress(self, received, total):
        self.calls.append((received, total))


@support.memoized
def fires_events():
    """Whether the component fires Progress at all during a download."""
    with tarnwick.DispatchWithEvents(support.PROGID, Recorder) as http:
        connect(http).GetHttpFileIntoVar(HOST, "/data.bin", "", "")
        return bool(http.calls)


@support.memoized
def has_abort():
    """Whether the object has a member named Abort (GetIDsOfNames)."""
    with tarnwick.Dispatch(support.PROGID) as http:
        try:
            tarnwick.get_dispid(http, "Abort")
            return True
        except tarnwick.UnknownNameError:
            return False


class Downloads(unittest.TestCase):
    def setUp(self):
        self.http = connect(tarnwick.Dispatch(support.PROGID))
        self.addCleanup(self.http.close)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.target = os.path.join(folder.name, "saved.bin")

    def read_target(self):
        with open(self.target, "rb") as saved:
            return saved.read()

    def test_downloads_deliver_the_resource(self):
        http = self.http
        rows = [
            ("GetHttpFileIntoVar", lambda: http.GetHttpFileIntoVar(HOST, "/data.bin", "", ""),
             DATA),
            ("GetHttpFile",
             lambda: (http.GetHttpFile(HOST, "/data.bin", self.target, "", ""),
                      self.read_target()),
             (0, DATA)),
            ("GetHttpFileIntoString",
             lambda: http.GetHttpFileIntoString(HOST, "/page.txt", "", ""), TEXT),
        ]
        for member, download, expected in rows:
            with self.subTest(member):
                self.assertEqual(download(), expected)
                self.assertEqual(http.ShowErrorMessage, "")
                self.assertEqual(http.HttpStatus, 200)

    def test_a_missing_resource_gives_the_member_s_failure_value(self):
        http = self.http
        rows = [
            # A failed download into a string gives a null string.
            ("GetHttpFileIntoString",
             lambda: http.GetHttpFileIntoString(HOST, "/missing.txt", "", ""), None),
            # One into a byte array gives VT_UI1 0.
            ("GetHttpFileIntoVar",
             lambda: http.GetHttpFileIntoVar(HOST, "/missing.bin", "", ""), 0),
        ]
        for member, download, expected in rows:
            with self.subTest(member):
                self.assertIs(download(), expected)
                self.assertIn("404", http.ShowErrorMessage)
                self.assertEqual(http.HttpStatus, 404)
        self.assertNotEqual(http.GetHttpFile(HOST, "/missing.bin", self.target, "", ""), 0)
        self.assertEqual(http.HttpStatus, 404)


class Progress(unittest.TestCase):
    NO_EVENTS = "the component fired no Progress event during a download"

    def downloads(self, http, folder):
        target = os.path.join(folder, "saved.bin")
        return [
            ("GetHttpFileIntoVar", lambda: http.GetHttpFileIntoVar(HOST, "/data.bin", "", ""),
             DATA),
            ("GetHttpFile", lambda: http.GetHttpFile(HOST, "/data.bin", target, "", ""), 0),
        ]

    @support.requires_probe(fires_events, NO_EVENTS)
    def test_progress_events_reach_the_handler_up_to_the_size(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        with tarnwick.DispatchWithEvents(support.PROGID, Recorder) as http:
            connect(http)
            for member, download, expected in self.downloads(http, folder.name):
                with self.subTest(member):
                    http.calls = []
                    self.assertEqual(download(), expected)
                    self.assertTrue(http.calls, "OnProgress was called")
                    received = [r for r, _ in http.calls]
                    self.assertEqual(received, sorted(received), "counts only grow")
                    self.assertEqual(received[-1], float(len(DATA)))
                    self.assertEqual({t for _, t in http.calls}, {float(len(DATA))},
                                     "nginx announces the length")
                    self.assertTrue(all(type(r) is float and type(t) is float
                                        for r, t in http.calls))

    @support.requires_probe(fires_events, NO_EVENTS)
    def test_a_handler_that_raises_does_not_break_the_download(self):
        class Failing:
            def OnProgress(self, received, total):
                raise RuntimeError("the handler broke")

        errors = io.StringIO()
        with tarnwick.DispatchWithEvents(support.PROGID, Failing) as http:
            with contextlib.redirect_stderr(errors):
                data = connect(http).GetHttpFileIntoVar(HOST, "/data.bin", "", "")
            self.assertEqual(data, DATA)
        self.assertIn("the handler broke", errors.getvalue())


class Cancelling(unittest.TestCase):
    NO_ABORT = "the object has no member Abort (GetIDsOfNames does not know it)"

    @support.requires_probe(has_abort, NO_ABORT)
    def test_abort_from_another_thread_ends_a_running_download(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        target = os.path.join(folder.name, "big.bin")
        http = connect(tarnwick.Dispatch(support.PROGID))
        self.addCleanup(http.close)
        # Between operations Abort does nothing: the next operation is not cancelled by it.
        http.Abort()
        self.assertEqual(http.GetHttpFileIntoVar(HOST, "/data.bin", "", ""), DATA)

        finished = threading.Event()
        aborted = []

        def abort_once_running():
            # The download's file (a hidden temporary beside the target until it is complete)
            # is opened once the request went out: the download is running then.
            while not finished.wait(0.01):
                if os.listdir(folder.name):
                    try:
                        http.Abort()
                        aborted.append(None)
                    except Exception as error:  # reported by the test thread below
                        aborted.append(error)
                    return

        canceller = threading.Thread(target=abort_once_running)
        canceller.start()
        try:
            result = http.GetHttpFile(HOST, "/slow/big.bin", target, "", "")
        finally:
            finished.set()
            canceller.join()
        self.assertEqual(aborted, [None], "Abort was called from the other thread and returned")
        self.assertEqual((result, http.ShowErrorMessage), CANCELLED)
        self.assertEqual(os.listdir(folder.name), [], "the unfinished file is removed")
        # The object works on after a cancelled operation.
        self.assertEqual(http.GetHttpFileIntoVar(HOST, "/data.bin", "", ""), DATA)


class SharedObject(unittest.TestCase):
    def test_a_thread_pool_shares_one_object(self):
        """Eight threads of a pool download through one object at once, each into files of its
        own: the object runs their calls one after another and every one delivers."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        http = connect(tarnwick.Dispatch(support.PROGID))
        self.addCleanup(http.close)

        def download(n):
            kind = n % 3
            if kind == 0:
                target = os.path.join(folder.name, "saved%d.bin" % n)
                result = http.GetHttpFile(HOST, "/data.bin", target, "", "")
                if not os.path.exists(target):
                    return (n, result, "no file")
                with open(target, "rb") as saved:
                    return (n, result, saved.read() == DATA)
            if kind == 1:
                return (n, 0, http.GetHttpFileIntoVar(HOST, "/data.bin", "", "") == DATA)
            return (n, 0, http.GetHttpFileIntoString(HOST, "/page.txt", "", "") == TEXT)

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            outcomes = list(pool.map(download, range(48)))
        self.assertEqual(outcomes, [(n, 0, True) for n in range(48)])


# A program of a user: one slow download, interrupted by the test with SIGINT.
INTERRUPTED_PROGRAM = """
import sys, time, tarnwick

class Handler:
    def OnProgress(self, received, total):
        pass

port, target, kind = int(sys.argv[1]), sys.argv[2], sys.argv[3]
if kind == "events":
    http = tarnwick.DispatchWithEvents("Tarnwick.HTTP.1", Handler)
elif kind == "untyped":  # as an object whose GetTypeInfoCount says 0
    from unittest import mock
    with mock.patch.object(tarnwick._typeinfo, "dispatch_type_info", return_value=None):
        http = tarnwick.Dispatch("Tarnwick.HTTP.1")
else:
    http = tarnwick.Dispatch("Tarnwick.HTTP.1")
http.Port = port
try:
    result = http.GetHttpFile("127.0.0.1", "/slow/big.bin", target, "", "")
except KeyboardInterrupt:
    print("KeyboardInterrupt at %.3f" % time.monotonic(), flush=True)
    sys.exit(0)
print("the call returned %r: %s" % (result, http.ShowErrorMessage), flush=True)
sys.exit(1)
"""


class Interrupting(unittest.TestCase):
    """Ctrl-C (a real SIGINT to a Python program) during a download."""

    @support.requires_probe(has_abort, Cancelling.NO_ABORT)
    def test_ctrl_c_aborts_the_call_and_raises_keyboard_interrupt_at_once(self):
        env = support.package_environment()
        for handler in ("none", "events", "untyped"):
            with self.subTest(handler=handler):
                folder = tempfile.TemporaryDirectory()
                self.addCleanup(folder.cleanup)
                child = subprocess.Popen(
                    [sys.executable, "-c", INTERRUPTED_PROGRAM, str(nginx.port),
                     os.path.join(folder.name, "big.bin"), handler],
                    env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.addCleanup(child.kill)
                # The download's file appears once the request went out: it is running then
                # (and has 30 s to go at the slow location's rate).
                deadline = time.monotonic() + 30
                while not os.listdir(folder.name) and child.poll() is None \
                        and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertIsNone(child.poll(), "the download ended early")
                self.assertTrue(os.listdir(folder.name), "the download started")
                time.sleep(0.3)
                sent = time.monotonic()
                child.send_signal(signal.SIGINT)
                out, err = child.communicate(timeout=30)
                self.assertEqual(child.returncode, 0, out + err)
                self.assertRegex(out, r"^KeyboardInterrupt at [0-9.]+\n$", err)
                raised = float(out.split()[-1])
                self.assertLess(raised - sent, 1.0, "KeyboardInterrupt within a second")
                self.assertEqual(os.listdir(folder.name), [], "no partial file is left")


if __name__ == "__main__":
    unittest.main(verbosity=2)
