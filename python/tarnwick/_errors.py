"""AutomationError and the status codes a host meets."""

from ctypes import byref, c_void_p
from typing import Optional

from . import _runtime
from ._runtime import signed
from ._codes import *  # noqa: F401,F403 (used below and reached as _errors.<code>)

# What a failure means when neither EXCEPINFO nor error information describes it.
_TEXTS = {
    E_NOTIMPL: "Not implemented.",
    E_NOINTERFACE: "No such interface supported.",
    E_POINTER: "Invalid pointer.",
    E_FAIL: "Unspecified error.",
    E_OUTOFMEMORY: "Out of memory.",
    E_INVALIDARG: "The parameter is incorrect.",
    CLASS_E_NOAGGREGATION: "Class does not support aggregation.",
    CLASS_E_CLASSNOTAVAILABLE: "Class not available.",
    CONNECT_E_NOCONNECTION: "No such connection.",
    CONNECT_E_CANNOTCONNECT: "The sink does not implement the outgoing interface.",
    REGDB_E_CLASSNOTREG: "Class not registered.",
    CO_E_NOTINITIALIZED: "CoInitialize has not been called.",
    CO_E_CLASSSTRING: "Invalid class string.",
    CO_E_DLLNOTFOUND: "The server library could not be loaded.",
    CO_E_ERRORINDLL: "The server library has no class objects.",
    DISP_E_MEMBERNOTFOUND: "Member not found.",
    DISP_E_PARAMNOTFOUND: "Parameter not found.",
    DISP_E_TYPEMISMATCH: "Type mismatch.",
    DISP_E_UNKNOWNNAME: "Unknown name.",
    DISP_E_NONAMEDARGS: "No named arguments.",
    DISP_E_BADVARTYPE: "Bad variable type.",
    DISP_E_EXCEPTION: "Exception occurred.",
    DISP_E_OVERFLOW: "Out of present range.",
    DISP_E_BADPARAMCOUNT: "Invalid number of parameters.",
    DISP_E_PARAMNOTOPTIONAL: "Parameter not optional.",
    TYPE_E_LIBNOTREGISTERED: "Library not registered.",
    TYPE_E_ELEMENTNOTFOUND: "Element not found.",
    TYPE_E_CANTLOADLIBRARY: "Error loading type library.",
}


class AutomationError(Exception):
    """A call into the automation runtime or an object failed.

    hresult      the failure as a signed 32-bit HRESULT (compare with tarnwick.DISP_E_UNKNOWNNAME
                 and the other constants); for a member that reported an exception
                 (DISP_E_EXCEPTION) it is the member's own code from EXCEPINFO.
    description  what the object or the runtime said about it (EXCEPINFO or the thread's error
                 information), else the usual text of the code.
    source       the source the object named, or None.
    member       the member (or ProgID) the call was about, or None.
    """

    hresult: int
    description: str
    source: Optional[str]
    member: Optional[str]

    def __init__(self, hresult: int, description: Optional[str] = None,
                 source: Optional[str] = None, member: Optional[str] = None) -> None:
        hresult = signed(hresult)
        if not description:
            description = _TEXTS.get(hresult, "")
        super().__init__(hresult, description)
        self.hresult = hresult
        self.description = description
        self.source = source
        self.member = member

    def __str__(self) -> str:
        text = "0x%08X" % (self.hresult & 0xFFFFFFFF)
        if self.member:
            text = "%s: %s" % (self.member, text)
        if self.description:
            text += " " + self.description
        return text


class UnknownNameError(AutomationError, AttributeError):
    """The object has no member of that name (DISP_E_UNKNOWNNAME). Also an AttributeError, so that
    hasattr() and getattr(obj, name, default) work on automation objects."""


class MemberAccessError(AutomationError, AttributeError):
    """A property was read that can only be written, or assigned that can only be read
    (DISP_E_MEMBERNOTFOUND). Also an AttributeError, as reading a Python property without a
    getter is: hasattr() says False and tab completion goes on."""


def error_info_description():
    """The description in the calling thread's error information (taking it), or None."""
    lib = _runtime.library()
    info = c_void_p()
    if lib.GetErrorInfo(0, byref(info)) != _runtime.S_OK or not info.value:
        return None
    try:
        text = c_void_p()
        # IErrorInfo::GetDescription is slot 5 (after GetGUID and GetSource).
        if _runtime.call(info.value, 5, byref(text)) < 0:
            return None
        return _runtime.take_bstr(text.value)
    finally:
        _runtime.release(info.value)


def clear_error_info():
    _runtime.library().SetErrorInfo(0, None)


def check(hresult, member=None):
    """Raises AutomationError for a failing HRESULT, described by the thread's error information
    when there is some (clear it with clear_error_info before the call)."""
    if hresult < 0:
        raise error_for(hresult, member)
    return hresult


def error_for(hresult, member=None):
    cls = UnknownNameError if hresult == DISP_E_UNKNOWNNAME else AutomationError
    return cls(hresult, error_info_description(), member=member)
