"""What the type information says about an object: its members and kinds, and its class's
default source interface."""

from ctypes import POINTER, byref, c_int32, c_uint32, c_void_p
from typing import Dict, List, Optional, Tuple

from . import _errors, _runtime
from ._runtime import (DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, GUID,
                       IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FSOURCE, PARAMFLAG_FRETVAL, TYPEATTR,
                       MemberDescription)

# ITypeInfo slots after IUnknown's three.
_GET_TYPE_ATTR, _GET_CONTAINING_TYPE_LIB, _GET_MEMBER_DESCRIPTION = 3, 4, 5
_GET_DOCUMENTATION = 8
_GET_REF_TYPE_OF_IMPL_TYPE, _GET_REF_TYPE_INFO, _GET_IMPL_TYPE_FLAGS = 9, 10, 11
# ITypeLib::GetTypeInfoCount, GetTypeInfo and GetTypeInfoOfGuid.
_LIB_TYPE_INFO_COUNT, _LIB_TYPE_INFO, _GET_TYPE_INFO_OF_GUID = 3, 4, 5
_TKIND_COCLASS = 5
# IDispatch::GetTypeInfoCount and GetTypeInfo.
_GET_TYPE_INFO_COUNT, _GET_TYPE_INFO = 3, 4


class Member:
    """One member: its name as the type information spells it, its dispatch id, its help string
    and, for each kind it has (DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT), its
    input parameters as (name or None, VARTYPE) and the VARTYPE of its result (None when it has
    no retval)."""

    def __init__(self, name: str, dispid: int) -> None:
        self.name = name
        self.dispid = dispid
        self.help = ""
        self.kinds: Dict[int, List[Tuple[Optional[str], int]]] = {}
        self.results: Dict[int, Optional[int]] = {}

    @property
    def is_method(self) -> bool:
        return DISPATCH_METHOD in self.kinds

    @property
    def is_readable(self) -> bool:
        return DISPATCH_PROPERTYGET in self.kinds

    @property
    def is_writable(self) -> bool:
        return DISPATCH_PROPERTYPUT in self.kinds

    def inputs(self, kind: int) -> List[Tuple[Optional[str], int]]:
        return self.kinds.get(kind, [])


class Members:
    """The members of an interface (iid), by dispatch id, with the interface's name and help
    string (empty when the type information gives none)."""

    def __init__(self, iid, rows, name="", help=""):
        self.iid = iid
        self.name = name
        self.help = help
        self.by_id: Dict[int, Member] = {}
        for row in rows:
            name = row.Name.decode("utf-8")
            member = self.by_id.get(row.Id)
            if member is None:
                member = self.by_id[row.Id] = Member(name, row.Id)
            if row.HelpString and not member.help:
                member.help = row.HelpString.decode("utf-8", "replace")
            params = [row.Params[n] for n in range(row.ParamCount)]
            member.kinds[row.Kind] = [
                (p.Name.decode("utf-8") if p.Name else None, p.Type)
                for p in params if not p.Flags & PARAMFLAG_FRETVAL]
            results = [p.Type for p in params if p.Flags & PARAMFLAG_FRETVAL]
            member.results[row.Kind] = results[0] if results else None

    def names(self):
        return sorted(member.name for member in self.by_id.values())

    def find(self, name):
        """The member called name, compared without regard to case, or None."""
        key = name.lower()
        for member in self.by_id.values():
            if member.name.lower() == key:
                return member
        return None


def type_attr(type_info):
    attr = TYPEATTR()
    _errors.check(_runtime.call(type_info, _GET_TYPE_ATTR, byref(attr),
                                argtypes=(POINTER(TYPEATTR),)))
    return attr


def read_members(type_info):
    """Members of the interface type_info describes."""
    attr = type_attr(type_info)
    rows = []
    for index in range(attr.cFuncs):
        row = POINTER(MemberDescription)()
        _errors.check(_runtime.call(type_info, _GET_MEMBER_DESCRIPTION, index, byref(row),
                                    argtypes=(c_uint32, POINTER(POINTER(MemberDescription)))))
        rows.append(row.contents)
    name, text = documentation(type_info)
    return Members(GUID.from_buffer_copy(attr.guid), rows, name, text)


def documentation(type_info, member_id=-1):
    """(name, help string) of a member, or of the type itself for MEMBERID_NIL (-1); empty texts
    when the type information gives none."""
    name, text = c_void_p(), c_void_p()
    hr = _runtime.call(type_info, _GET_DOCUMENTATION, member_id, byref(name), byref(text), None,
                       None, argtypes=(c_int32, POINTER(c_void_p), POINTER(c_void_p), c_void_p,
                                       c_void_p))
    name_text, help_text = _runtime.take_bstr(name.value), _runtime.take_bstr(text.value)
    if hr < 0:
        return "", ""
    return name_text or "", help_text or ""


def dispatch_type_info(dispatch):
    """A new reference to the type information of dispatch's interface, or None when the object
    gives none."""
    count = c_uint32(0)
    if _runtime.call(dispatch, _GET_TYPE_INFO_COUNT, byref(count),
                     argtypes=(POINTER(c_uint32),)) < 0 or count.value == 0:
        return None
    info = c_void_p()
    if _runtime.call(dispatch, _GET_TYPE_INFO, 0, 0, byref(info),
                     argtypes=(c_uint32, c_uint32, POINTER(c_void_p))) < 0:
        return None
    return info.value


def default_source_members(interface_info, clsid, progid):
    """The Members of the default source interface of class clsid, found through the type
    library that holds interface_info: the class's implemented type whose flags are
    IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE."""
    lib, index = c_void_p(), c_uint32()
    _errors.check(_runtime.call(interface_info, _GET_CONTAINING_TYPE_LIB, byref(lib), byref(index),
                                argtypes=(POINTER(c_void_p), POINTER(c_uint32))), progid)
    try:
        class_info = c_void_p()
        _errors.check(_runtime.call(lib.value, _GET_TYPE_INFO_OF_GUID, byref(clsid),
                                    byref(class_info),
                                    argtypes=(POINTER(GUID), POINTER(c_void_p))), progid)
    finally:
        _runtime.release(lib.value)
    try:
        wanted = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE
        for n in range(type_attr(class_info.value).cImplTypes):
            flags = c_int32()
            _errors.check(_runtime.call(class_info.value, _GET_IMPL_TYPE_FLAGS, n, byref(flags),
                                        argtypes=(c_uint32, POINTER(c_int32))), progid)
            if flags.value & wanted != wanted:
                continue
            ref, source_info = c_uint32(), c_void_p()
            _errors.check(_runtime.call(class_info.value, _GET_REF_TYPE_OF_IMPL_TYPE, n,
                                        byref(ref), argtypes=(c_uint32, POINTER(c_uint32))),
                          progid)
            _errors.check(_runtime.call(class_info.value, _GET_REF_TYPE_INFO, ref,
                                        byref(source_info),
                                        argtypes=(c_uint32, POINTER(c_void_p))), progid)
            try:
                return read_members(source_info.value)
            finally:
                _runtime.release(source_info.value)
    finally:
        _runtime.release(class_info.value)
    raise _errors.AutomationError(_errors.TYPE_E_ELEMENTNOTFOUND,
                                  "the class %s has no default source interface" % clsid,
                                  member=progid)



def class_of_default_interface(interface_info):
    """The CLSID of the first class in interface_info's type library whose default interface is
    the one interface_info describes; TYPE_E_ELEMENTNOTFOUND when there is none."""
    wanted = bytes(type_attr(interface_info).guid)
    lib, index = c_void_p(), c_uint32()
    _errors.check(_runtime.call(interface_info, _GET_CONTAINING_TYPE_LIB, byref(lib), byref(index),
                                argtypes=(POINTER(c_void_p), POINTER(c_uint32))))
    try:
        count = c_uint32()
        _errors.check(_runtime.call(lib.value, _LIB_TYPE_INFO_COUNT, byref(count),
                                    argtypes=(POINTER(c_uint32),)))
        for n in range(count.value):
            info = c_void_p()
            if _runtime.call(lib.value, _LIB_TYPE_INFO, n, byref(info),
                             argtypes=(c_uint32, POINTER(c_void_p))) < 0:
                continue
            try:
                attr = type_attr(info.value)
                if attr.typekind != _TKIND_COCLASS or attr.cImplTypes == 0:
                    continue
                ref, default = c_uint32(), c_void_p()
                if _runtime.call(info.value, _GET_REF_TYPE_OF_IMPL_TYPE, 0, byref(ref),
                                 argtypes=(c_uint32, POINTER(c_uint32))) < 0:
                    continue
                if _runtime.call(info.value, _GET_REF_TYPE_INFO, ref, byref(default),
                                 argtypes=(c_uint32, POINTER(c_void_p))) < 0:
                    continue
                try:
                    if bytes(type_attr(default.value).guid) == wanted:
                        return GUID.from_buffer_copy(attr.guid)
                finally:
                    _runtime.release(default.value)
            finally:
                _runtime.release(info.value)
    finally:
        _runtime.release(lib.value)
    raise _errors.AutomationError(_errors.TYPE_E_ELEMENTNOTFOUND,
                                  "no class of the type library has this object's interface as "
                                  "its default one")
