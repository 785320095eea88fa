"""What the package's tests share: the built libraries, a private registry with the component
registered in it, nginx on 127.0.0.1 with a site of its own, and a skip decided by a probe.

CTest runs the tests with
  TARNWICK_RUNTIME         the runtime, libtarnwickautomation.so.1, which the package loads
  TARNWICK_TEST_COMPONENT  the component's server library, libTarnwickHTTP.so
  PYTHONPATH               the folder holding the package (python/)
Without them (`python -m pytest python/tests`) the libraries of the default build
(build/default) are used, else the installed ones (the runtime as the system's loader finds it,
the component in its private folder); where neither is there, or nginx is missing, the tests
that need them are skipped.
"""

import ctypes
import ctypes.util
import functools
import os
import shutil
import signal
import socket
import subprocess
import sysconfig
import tempfile
import time
import unittest

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGID = "Tarnwick.HTTP.1"
INSTALL_HINT = "run scripts/install-deps.sh (as root) to install the test peers"
RUNTIME_SONAME = "libtarnwickautomation.so.1"


def _installed_runtime():
    """The full path of the runtime the system's loader finds, or ""."""
    try:
        loaded = ctypes.CDLL(RUNTIME_SONAME)
    except OSError:
        return ""
    info = (ctypes.c_char_p * 4)()
    libc = ctypes.CDLL(None)
    libc.dladdr.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    if libc.dladdr(ctypes.cast(loaded.SysFreeString, ctypes.c_void_p), info) and info[0]:
        return os.fsdecode(info[0])
    return ""


def _find_libraries():
    """(runtime, component): from CTest's variables, the default build, or the installed
    packages, in that order; "" for what is not found."""
    runtime = os.environ.get("TARNWICK_RUNTIME", "")
    component = os.environ.get("TARNWICK_TEST_COMPONENT", "")
    if runtime and component:
        return runtime, component
    build = os.path.join(os.path.dirname(PACKAGE_DIR), "build", "default")
    built = (os.path.join(build, "platform", "automation", RUNTIME_SONAME),
             os.path.join(build, "component", "automation", "libTarnwickHTTP.so"))
    if not runtime and all(os.path.isfile(path) for path in built):
        return built
    runtime = runtime or _installed_runtime()
    if not component and runtime:
        folders = [os.path.dirname(runtime)]
        triplet = sysconfig.get_config_var("MULTIARCH")
        if triplet:
            folders.append("/usr/lib/" + triplet)
        for folder in folders:
            candidate = os.path.join(folder, "tarnwick", "libTarnwickHTTP.so")
            if os.path.isfile(candidate):
                component = candidate
                break
    return runtime, component


RUNTIME, COMPONENT = _find_libraries()
# The CMake build the libraries come from, when they come from one (CTest names it).
BUILD_DIR = os.environ.get("TARNWICK_BUILD_DIR") or (
    os.path.join(os.path.dirname(PACKAGE_DIR), "build", "default")
    if RUNTIME.startswith(os.path.join(os.path.dirname(PACKAGE_DIR), "build", "default") + os.sep)
    else "")


def _project_version():
    """The CMake project's version: CTest passes it; else the top CMakeLists.txt is read."""
    if os.environ.get("TARNWICK_PROJECT_VERSION"):
        return os.environ["TARNWICK_PROJECT_VERSION"]
    import re
    try:
        with open(os.path.join(os.path.dirname(PACKAGE_DIR), "CMakeLists.txt")) as source:
            return re.search(r"project\(TarnwickHTTP VERSION (\S+)", source.read()).group(1)
    except (OSError, AttributeError):
        return None


PROJECT_VERSION = _project_version()
if RUNTIME:
    # The package and every child process load this one.
    os.environ["TARNWICK_RUNTIME"] = RUNTIME


class PrivateRegistry:
    """A registry file of its own in a temporary folder (TARNWICK_REGISTRY, which is then the only
    file the runtime reads), with the component registered in it."""

    def __init__(self):
        if not RUNTIME or not COMPONENT:
            raise unittest.SkipTest(
                "neither built (build/default) nor installed: the runtime %s and the component "
                "libTarnwickHTTP.so (or set TARNWICK_RUNTIME and TARNWICK_TEST_COMPONENT)"
                % (RUNTIME or RUNTIME_SONAME))
        self.folder = tempfile.TemporaryDirectory(prefix="tarnwick-python-")
        self.path = os.path.join(self.folder.name, "registry.reg")
        self._previous = os.environ.get("TARNWICK_REGISTRY")
        os.environ["TARNWICK_REGISTRY"] = self.path
        component = ctypes.CDLL(COMPONENT)
        component.DllRegisterServer.restype = ctypes.c_int32
        hr = component.DllRegisterServer()
        if hr != 0:
            raise RuntimeError("DllRegisterServer failed: 0x%08X" % (hr & 0xFFFFFFFF))

    def set_value(self, key, name, data):
        """Writes one value (name None: the key's default value) into the registry."""
        runtime = ctypes.CDLL(RUNTIME)
        runtime.TarnwickRegSetValue.restype = ctypes.c_int32
        runtime.TarnwickRegSetValue.argtypes = [ctypes.c_char_p] * 3
        hr = runtime.TarnwickRegSetValue(key.encode(), name.encode() if name else None,
                                         data.encode())
        if hr != 0:
            raise RuntimeError("TarnwickRegSetValue(%s) failed: 0x%08X" % (key, hr & 0xFFFFFFFF))

    def close(self):
        if self._previous is None:
            os.environ.pop("TARNWICK_REGISTRY", None)
        else:
            os.environ["TARNWICK_REGISTRY"] = self._previous
        self.folder.cleanup()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def find_program(name):
    # Server programs live in sbin, which a non-root PATH often leaves out.
    path = os.environ.get("PATH", "") + ":/usr/local/sbin:/usr/sbin:/sbin"
    return shutil.which(name, path=path)


class Nginx:
    """nginx on 127.0.0.1 and a free port, serving docroot; `slow/` is sent at 64 KiB/s.
    A port another process took meanwhile is retried with another one."""

    SLOW_RATE = 64 * 1024

    def __init__(self, docroot):
        self.docroot = docroot
        self.folder = tempfile.TemporaryDirectory(prefix="tarnwick-nginx-")
        self.process = None
        self.port = 0

    def _config(self, port):
        folder = self.folder.name
        mime = "  include /etc/nginx/mime.types;\n" if os.path.exists("/etc/nginx/mime.types") else ""
        return "".join([
            "user root;\n" if os.geteuid() == 0 else "",
            "worker_processes 1;\n",
            "pid %s/nginx.pid;\n" % folder,
            "error_log %s/error.log warn;\n" % folder,
            "events { worker_connections 64; }\n",
            "http {\n", mime,
            "  default_type application/octet-stream;\n",
            "  access_log off;\n  server_tokens off;\n  sendfile on;\n",
            "".join("  %s_temp_path %s/%s;\n" % (kind, folder, kind)
                    for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")),
            "  server {\n",
            "    listen 127.0.0.1:%d;\n" % port,
            "    server_name localhost;\n",
            "    root %s;\n" % self.docroot,
            "    location /slow/ { limit_rate %d; }\n" % self.SLOW_RATE,
            "  }\n}\n"])

    def log(self):
        texts = []
        for name in ("output.log", "error.log"):
            try:
                with open(os.path.join(self.folder.name, name), errors="replace") as log:
                    texts.append(log.read())
            except OSError:
                pass
        return "\n".join(texts)[-2000:] or "(no output)"

    def start(self):
        program = find_program("nginx")
        if not program:
            raise unittest.SkipTest("nginx not found; " + INSTALL_HINT)
        for _ in range(4):
            port = free_port()
            conf = os.path.join(self.folder.name, "nginx.conf")
            with open(conf, "w") as out:
                out.write(self._config(port))
            with open(os.path.join(self.folder.name, "output.log"), "wb") as log:
                self.process = subprocess.Popen(
                    [program, "-p", self.folder.name, "-c", conf, "-e",
                     os.path.join(self.folder.name, "error.log"), "-g", "daemon off;"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                if self.process.poll() is not None:
                    break
                if accepts(port):
                    self.port = port
                    return
                time.sleep(0.02)
            log = self.log()
            self.stop()
            if "in use" not in log:
                raise RuntimeError("nginx did not start on 127.0.0.1:%d:\n%s" % (port, log))
        raise RuntimeError("nginx found no free port")

    def stop(self):
        if self.process is None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            # Workers go too, also when the master went first.
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.process = None
        self.port = 0

    def close(self):
        self.stop()
        self.folder.cleanup()


def requires_probe(probe, reason):
    """A condition the test needs, decided when it runs (the probe may need the fixtures
    setUpModule started): the test fails with reason when probe() is false, so a component that
    lost the feature cannot pass by skipping."""

    def decorate(test):
        @functools.wraps(test)
        def run(self, *args, **kwargs):
            if not probe():
                self.fail(reason)
            return test(self, *args, **kwargs)
        return run

    return decorate


def memoized(function):
    """The first result of function, kept (probes ask once)."""
    return functools.lru_cache(maxsize=None)(function)


def package_environment():
    """The environment for a Python child that imports the package this process imported (from
    the source tree or an installed copy)."""
    import tarnwick
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.abspath(tarnwick.__file__)))
    return env


def python_environment():
    """The environment for a Python child that must not see this package's source folder."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    return env

