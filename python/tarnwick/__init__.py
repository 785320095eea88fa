"""Tarnwick automation objects from Python, through the runtime's C API with ctypes.

    import tarnwick
    with tarnwick.Dispatch("Tarnwick.HTTP.1") as http:
        http.Port = 8080
        data = http.GetHttpFileIntoVar("127.0.0.1", "/index.html", "", "")   # bytes
        http.GetHttpFile(IPAddress="127.0.0.1", SourceFilePath="/a.bin",
                         DestinationFilePath="a.bin", ProxyUserName="", ProxyPassword="")

Members are attributes, described by the object's type information: properties read and
assigned, methods called with arguments by position or by parameter name (help(http) lists
them). Failures raise AutomationError; Ctrl-C during a call aborts it and raises
KeyboardInterrupt. DispatchWithEvents(progid, HandlerClass) also calls the handler's On<Event>
methods; WithEvents(obj, HandlerClass) does so for an object that exists already. The runtime
library is found through TARNWICK_RUNTIME (its full path), the path configured when the package
was installed, or the system's loader.
"""

from . import _codes
from ._codes import *  # noqa: F401,F403 (the status codes)
from ._dispatch import (AutomationObject, Dispatch, DispatchWithEvents, WithEvents,
                        get_dispid)
from ._errors import AutomationError, MemberAccessError, UnknownNameError
from ._runtime import RuntimeNotFoundError, library_path as runtime_path
from ._version import __version__

__all__ = ["Dispatch", "DispatchWithEvents", "WithEvents", "AutomationObject",
           "AutomationError", "UnknownNameError", "MemberAccessError", "RuntimeNotFoundError",
           "get_dispid", "runtime_path", "__version__"]
__all__ += [name for name in dir(_codes) if name.isupper()]
