"""Tarnwick automation objects from Python, through the runtime's C API with ctypes.

    import tarnwick
    with tarnwick.Dispatch("Tarnwick.HTTP.1") as http:
        http.Port = 8080
        data = http.GetHttpFileIntoVar("127.0.0.1", "/index.html", "", "")   # bytes

Members are attributes (properties read and assigned, methods called with positional
arguments); failures raise AutomationError. DispatchWithEvents(progid, HandlerClass) also calls
the handler's On<Event> methods. The runtime library is found through TARNWICK_RUNTIME (its full
path), the path configured when the package was installed, or the system's loader.
"""

from ._dispatch import AutomationObject, Dispatch, DispatchWithEvents, get_dispid
from ._errors import *  # noqa: F401,F403 (the status codes)
from ._errors import AutomationError, UnknownNameError
from ._runtime import RuntimeNotFoundError, library_path as runtime_path

__version__ = "1.0.0"
