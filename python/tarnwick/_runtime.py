"""The automation runtime (libtarnwickautomation.so.1) seen through ctypes.

Every type has the size the runtime gives it: HRESULT, DISPID and LONG are c_int32; ULONG, LCID,
UINT and DWORD c_uint32; OLECHAR is UTF-16-LE. c_long and c_wchar are never used: they are 8 and
4 bytes on Linux.

The library is loaded on first use (`library()`), from the first of:
1. the file TARNWICK_RUNTIME names (when it is set, nothing else is tried);
2. the path written into tarnwick/_config.py when the package was installed;
3. the system's loader: libtarnwickautomation.so.1 as the dynamic linker finds it, then that
   file in the system's library folder of this architecture (/usr/lib/<triplet>, where the
   Debian package puts it) should the loader's cache not know it yet.
"""

import ctypes
import ctypes.util
import os
import sysconfig
import threading
from ctypes import (CFUNCTYPE, POINTER, Structure, Union, byref, c_double, c_int16, c_int32,
                    c_uint8, c_uint16, c_uint32, c_uint64, c_void_p)

from . import _config

SONAME = "libtarnwickautomation.so.1"

HRESULT = c_int32
DISPID = c_int32


def signed(code):
    """An HRESULT written as an unsigned 32-bit number (0x80020006) as the signed value."""
    return c_int32(code).value


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", c_uint8 * 8)]

    def __str__(self):
        tail = bytes(self.Data4)
        return "{%08X-%04X-%04X-%s-%s}" % (self.Data1, self.Data2, self.Data3,
                                            tail[:2].hex().upper(), tail[2:].hex().upper())


class _VariantValue(Union):
    _fields_ = [("lVal", c_int32), ("intVal", c_int32), ("dblVal", c_double),
                ("bVal", c_uint8), ("iVal", c_int16), ("boolVal", c_int16),
                ("fltVal", ctypes.c_float), ("scode", c_int32),
                ("bstrVal", c_void_p), ("punkVal", c_void_p), ("pdispVal", c_void_p),
                ("parray", c_void_p), ("byref", c_void_p), ("record", c_uint64 * 2)]


class VARIANT(Structure):
    _fields_ = [("vt", c_uint16), ("wReserved1", c_uint16), ("wReserved2", c_uint16),
                ("wReserved3", c_uint16), ("u", _VariantValue)]


class DISPPARAMS(Structure):
    _fields_ = [("rgvarg", POINTER(VARIANT)), ("rgdispidNamedArgs", POINTER(DISPID)),
                ("cArgs", c_uint32), ("cNamedArgs", c_uint32)]


class EXCEPINFO(Structure):
    _fields_ = [("wCode", c_uint16), ("wReserved", c_uint16), ("bstrSource", c_void_p),
                ("bstrDescription", c_void_p), ("bstrHelpFile", c_void_p),
                ("dwHelpContext", c_uint32), ("pvReserved", c_void_p),
                ("pfnDeferredFillIn", c_void_p), ("scode", c_int32)]


class TYPEATTR(Structure):
    _fields_ = [("guid", GUID), ("lcid", c_uint32), ("typekind", c_int32), ("cFuncs", c_uint16),
                ("wTypeFlags", c_uint16), ("wMajorVerNum", c_uint16),
                ("wMinorVerNum", c_uint16), ("cImplTypes", c_uint16)]


class ParamDescription(Structure):
    """TarnwickParamDescription: one parameter of a member, from the type information."""
    _fields_ = [("Name", ctypes.c_char_p), ("Type", c_uint16), ("Flags", c_uint16)]


class MemberDescription(Structure):
    """TarnwickMemberDescription: one row of an interface's member table."""
    _fields_ = [("Id", c_int32), ("Kind", c_uint16), ("Name", ctypes.c_char_p),
                ("HelpString", ctypes.c_char_p), ("ParamCount", c_uint32),
                ("Params", POINTER(ParamDescription)), ("VtableSlot", c_uint32)]


class CONNECTDATA(Structure):
    _fields_ = [("pUnk", c_void_p), ("dwCookie", c_uint32)]


for _type, _size in ((GUID, 16), (VARIANT, 24), (DISPPARAMS, 24), (EXCEPINFO, 64),
                     (TYPEATTR, 36), (ParamDescription, 16), (MemberDescription, 48),
                     (CONNECTDATA, 16)):
    assert ctypes.sizeof(_type) == _size, _type.__name__
assert EXCEPINFO.scode.offset == 56 and VARIANT.u.offset == 8

# Variant types.
VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8 = 0, 1, 2, 3, 4, 5
VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN = 8, 9, 10, 11, 12, 13
VT_UI1, VT_INT, VT_VOID, VT_HRESULT = 17, 22, 24, 25
VT_ARRAY, VT_BYREF, VT_TYPEMASK = 0x2000, 0x4000, 0x0FFF

DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT = 1, 2, 4
DISPID_PROPERTYPUT = -3
DISPID_UNKNOWN = -1
PARAMFLAG_FIN, PARAMFLAG_FOUT, PARAMFLAG_FRETVAL = 1, 2, 8
IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FSOURCE, IMPLTYPEFLAG_FRESTRICTED = 1, 2, 4
CLSCTX_INPROC_SERVER = 1

S_OK, S_FALSE = 0, 1


class RuntimeNotFoundError(OSError):
    """The automation runtime library could not be loaded; the message names every place tried."""


def _attempts():
    """(where, what to load) in the order they are tried."""
    explicit = os.environ.get("TARNWICK_RUNTIME")
    if explicit:
        return [("TARNWICK_RUNTIME", explicit)]
    attempts = []
    if getattr(_config, "RUNTIME", None):
        attempts.append(("the path configured at install time", _config.RUNTIME))
    attempts.append(("the system's loader", SONAME))
    found = ctypes.util.find_library("tarnwickautomation")
    if found and found != SONAME:
        attempts.append(("the system's loader", found))
    triplet = sysconfig.get_config_var("MULTIARCH")
    if triplet:
        attempts.append(("the system's library folder", "/usr/lib/%s/%s" % (triplet, SONAME)))
    return attempts


_lock = threading.Lock()
_library = None
_library_path = None


def library():
    """The loaded runtime (a ctypes.CDLL with its prototypes set); RuntimeNotFoundError when none
    of the places loads."""
    global _library, _library_path
    if _library is not None:
        return _library
    with _lock:
        if _library is None:
            failures = []
            for where, name in _attempts():
                try:
                    loaded = ctypes.CDLL(name)
                    _declare(loaded)
                except (OSError, AttributeError) as error:
                    failures.append("%s (%s): %s" % (name, where, error))
                    continue
                _library_path = _path_of(loaded, name)
                _library = loaded
                break
            else:
                raise RuntimeNotFoundError(
                    "the automation runtime %s was not found; tried %s. Set TARNWICK_RUNTIME to "
                    "its full path." % (SONAME, "; ".join(failures)))
    return _library


def library_path() -> str:
    """The file the runtime was loaded from (loading it first)."""
    library()
    return str(_library_path)


def _path_of(loaded, name):
    """The full path of a loaded library, from the dynamic linker's own list."""
    dladdr_info = _DlInfo()
    libc = ctypes.CDLL(None)
    libc.dladdr.argtypes = [c_void_p, POINTER(_DlInfo)]
    libc.dladdr.restype = ctypes.c_int
    address = ctypes.cast(loaded.SysFreeString, c_void_p)
    if libc.dladdr(address, byref(dladdr_info)) and dladdr_info.dli_fname:
        return os.fsdecode(dladdr_info.dli_fname)
    return name


class _DlInfo(Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", c_void_p)]


def _declare(lib):
    """Sets the prototypes of the functions this package calls."""
    prototypes = {
        "SysAllocStringLen": (c_void_p, [c_void_p, c_uint32]),
        "SysFreeString": (None, [c_void_p]),
        "SysStringLen": (c_uint32, [c_void_p]),
        "VariantInit": (None, [POINTER(VARIANT)]),
        "VariantClear": (HRESULT, [POINTER(VARIANT)]),
        "VariantCopyInd": (HRESULT, [POINTER(VARIANT), POINTER(VARIANT)]),
        "SafeArrayCreateVector": (c_void_p, [c_uint16, c_int32, c_uint32]),
        "SafeArrayDestroy": (HRESULT, [c_void_p]),
        "SafeArrayAccessData": (HRESULT, [c_void_p, POINTER(c_void_p)]),
        "SafeArrayUnaccessData": (HRESULT, [c_void_p]),
        "SafeArrayGetLBound": (HRESULT, [c_void_p, c_uint32, POINTER(c_int32)]),
        "SafeArrayGetUBound": (HRESULT, [c_void_p, c_uint32, POINTER(c_int32)]),
        "CoInitialize": (HRESULT, [c_void_p]),
        "CLSIDFromProgID": (HRESULT, [c_void_p, POINTER(GUID)]),
        "CLSIDFromString": (HRESULT, [c_void_p, POINTER(GUID)]),
        "CoCreateInstance": (HRESULT, [POINTER(GUID), c_void_p, c_uint32, POINTER(GUID),
                                       POINTER(c_void_p)]),
        "SetErrorInfo": (HRESULT, [c_uint32, c_void_p]),
        "GetErrorInfo": (HRESULT, [c_uint32, POINTER(c_void_p)]),
    }
    for name, (restype, argtypes) in prototypes.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    lib.iids = {name: GUID.in_dll(lib, "IID_" + name)
                for name in ("NULL", "IUnknown", "IDispatch", "IConnectionPointContainer")}


def iid(name):
    """One of the runtime's interface identifiers by name ("IDispatch")."""
    return library().iids[name]


_initialized = threading.local()


def initialize_thread():
    """CoInitialize once on the calling thread, as creation needs."""
    if not getattr(_initialized, "done", False):
        library().CoInitialize(None)
        _initialized.done = True


# ---- Strings.

def wide(text):
    """A NUL-terminated UTF-16-LE buffer of text, for LPOLESTR arguments (the caller keeps it)."""
    return ctypes.create_string_buffer(text.encode("utf-16-le", "surrogatepass") + b"\0\0")


def alloc_bstr(text):
    """A new BSTR holding text; the caller (or the variant it is put in) frees it."""
    data = text.encode("utf-16-le", "surrogatepass")
    value = library().SysAllocStringLen(data, len(data) // 2)
    if not value:
        raise MemoryError("SysAllocStringLen")
    return value


def read_bstr(value):
    """The text of a BSTR; None for a null one. The BSTR stays the caller's."""
    if not value:
        return None
    length = library().SysStringLen(value)
    return ctypes.string_at(value, length * 2).decode("utf-16-le", "surrogatepass")


def take_bstr(value):
    """read_bstr, then frees the BSTR."""
    try:
        return read_bstr(value)
    finally:
        if value:
            library().SysFreeString(value)


# ---- Vtable calls. A slot is called with the interface pointer first (the runtime's header
# explains why that is a C++ virtual call here).

_prototypes: dict = {}


def method(interface, slot, restype, *argtypes):
    """The function in vtable slot `slot` of interface, taking the interface pointer first."""
    key = (restype,) + argtypes
    prototype = _prototypes.get(key)
    if prototype is None:
        prototype = _prototypes[key] = CFUNCTYPE(restype, c_void_p, *argtypes)
    vtable = ctypes.cast(interface, POINTER(POINTER(c_void_p)))[0]
    return prototype(vtable[slot])


def call(interface, slot, *arguments, argtypes=None):
    """Calls an HRESULT slot with arguments (declared by argtypes, c_void_p each by default)."""
    if argtypes is None:
        argtypes = (c_void_p,) * len(arguments)
    return method(interface, slot, HRESULT, *argtypes)(interface, *arguments)


def add_ref(interface):
    return method(interface, 1, c_uint32)(interface)


def release(interface):
    return method(interface, 2, c_uint32)(interface)


def query_interface(interface, iid_value):
    """A new reference to interface iid of the object, or None (E_NOINTERFACE)."""
    out = c_void_p()
    hr = call(interface, 0, byref(iid_value), byref(out), argtypes=(POINTER(GUID),
                                                                     POINTER(c_void_p)))
    if hr < 0 or not out.value:
        return None
    return out.value
