"""Python values <-> VARIANT.

Into a VARIANT (arguments):   str -> VT_BSTR (a NUL character in it is a ValueError: the object
would read the text only up to it), bool -> VT_I4 (1 or 0; the runtime coerces no
VT_BOOL), int -> VT_I4 (OverflowError outside 32 bits), float -> VT_R8, None -> VT_EMPTY,
bytes / bytearray / memoryview -> VT_ARRAY|VT_UI1, an automation object -> VT_DISPATCH.
Out of a VARIANT (results, event arguments): VT_EMPTY and VT_NULL -> None, VT_BSTR -> str (a null
BSTR -> None), VT_I2 / VT_I4 / VT_INT / VT_UI1 / VT_ERROR -> int, VT_R4 / VT_R8 -> float,
VT_BOOL -> bool, VT_ARRAY|VT_UI1 -> bytes, VT_DISPATCH -> an automation object (None for a null
pointer); a VT_BYREF form is read through its pointer. Any other type is a TypeError.
"""

import ctypes
from ctypes import byref, c_int32, c_void_p

from . import _runtime
from ._runtime import (VARIANT, VT_ARRAY, VT_BOOL, VT_BSTR, VT_BYREF, VT_DISPATCH, VT_EMPTY,
                       VT_ERROR, VT_I2, VT_I4, VT_INT, VT_NULL, VT_R4, VT_R8, VT_UI1)

_INT32 = (-(1 << 31), (1 << 31) - 1)


def to_variant(value, variant):
    """Fills variant (empty) with value; the variant then owns what it holds (VariantClear)."""
    lib = _runtime.library()
    if value is None:
        variant.vt = VT_EMPTY
    elif isinstance(value, str):
        if "\0" in value:
            raise ValueError("text holding a NUL character (at %d) cannot be passed: the object "
                             "would see it cut there" % value.index("\0"))
        variant.u.bstrVal = _runtime.alloc_bstr(value)
        variant.vt = VT_BSTR
    elif isinstance(value, bool):
        variant.u.lVal = 1 if value else 0
        variant.vt = VT_I4
    elif isinstance(value, int):
        if not _INT32[0] <= value <= _INT32[1]:
            raise OverflowError("%d does not fit in a 32-bit VT_I4" % value)
        variant.u.lVal = value
        variant.vt = VT_I4
    elif isinstance(value, float):
        variant.u.dblVal = value
        variant.vt = VT_R8
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        array = lib.SafeArrayCreateVector(VT_UI1, 0, len(data))
        if not array:
            raise MemoryError("SafeArrayCreateVector")
        if data:
            address = c_void_p()
            lib.SafeArrayAccessData(array, byref(address))
            ctypes.memmove(address.value, data, len(data))
            lib.SafeArrayUnaccessData(array)
        variant.u.parray = array
        variant.vt = VT_ARRAY | VT_UI1
    elif hasattr(value, "_tarnwick_dispatch_pointer"):
        pointer = value._tarnwick_dispatch_pointer()
        _runtime.add_ref(pointer)
        variant.u.pdispVal = pointer
        variant.vt = VT_DISPATCH
    else:
        raise TypeError("%s cannot be passed to an automation object" % type(value).__name__)


def from_variant(variant, wrap_dispatch):
    """The Python value of variant, which stays the caller's. wrap_dispatch(pointer) makes an
    automation object of a new reference to an IDispatch pointer."""
    vt = variant.vt
    if vt & VT_BYREF:
        direct = VARIANT()
        hr = _runtime.library().VariantCopyInd(byref(direct), byref(variant))
        if hr < 0:
            raise TypeError("variant type 0x%04X cannot be read (0x%08X)" % (vt, hr & 0xFFFFFFFF))
        try:
            return from_variant(direct, wrap_dispatch)
        finally:
            clear(direct)
    if vt in (VT_EMPTY, VT_NULL):
        return None
    if vt == VT_BSTR:
        return _runtime.read_bstr(variant.u.bstrVal)
    if vt in (VT_I4, VT_INT, VT_ERROR):
        return variant.u.lVal
    if vt == VT_I2:
        return variant.u.iVal
    if vt == VT_UI1:
        return variant.u.bVal
    if vt == VT_R8:
        return variant.u.dblVal
    if vt == VT_R4:
        return variant.u.fltVal
    if vt == VT_BOOL:
        return variant.u.boolVal != 0
    if vt == VT_ARRAY | VT_UI1:
        return _array_bytes(variant.u.parray)
    if vt == VT_DISPATCH:
        pointer = variant.u.pdispVal
        if not pointer:
            return None
        _runtime.add_ref(pointer)
        return wrap_dispatch(pointer)
    raise TypeError("variant type 0x%04X has no Python value here" % vt)


def _array_bytes(array):
    if not array:
        return b""
    lib = _runtime.library()
    lower, upper = c_int32(), c_int32()
    lib.SafeArrayGetLBound(array, 1, byref(lower))
    lib.SafeArrayGetUBound(array, 1, byref(upper))
    count = upper.value - lower.value + 1
    if count <= 0:
        return b""
    address = c_void_p()
    if lib.SafeArrayAccessData(array, byref(address)) < 0:
        raise TypeError("the byte array cannot be read")
    try:
        return ctypes.string_at(address.value, count)
    finally:
        lib.SafeArrayUnaccessData(array)


def clear(variant):
    """Frees what variant owns. Types the runtime does not know own nothing here (VT_BOOL)."""
    if variant.vt in (VT_BOOL, VT_I2, VT_R4):
        variant.vt = VT_EMPTY
        return
    _runtime.library().VariantClear(byref(variant))

