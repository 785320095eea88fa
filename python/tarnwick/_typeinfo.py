"""What the type information says about an object: its members and kinds, and its class's
default source interface."""

from ctypes import POINTER, byref, c_int32, c_uint32, c_void_p

from . import _errors, _runtime
from ._runtime import (DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, GUID,
                       IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FSOURCE, PARAMFLAG_FRETVAL, TYPEATTR,
                       MemberDescription)

# ITypeInfo slots after IUnknown's three.
_GET_TYPE_ATTR, _GET_CONTAINING_TYPE_LIB, _GET_MEMBER_DESCRIPTION = 3, 4, 5
_GET_REF_TYPE_OF_IMPL_TYPE, _GET_REF_TYPE_INFO, _GET_IMPL_TYPE_FLAGS = 9, 10, 11
# ITypeLib::GetTypeInfoOfGuid.
_GET_TYPE_INFO_OF_GUID = 5
# IDispatch::GetTypeInfoCount and GetTypeInfo.
_GET_TYPE_INFO_COUNT, _GET_TYPE_INFO = 3, 4


class Member:
    """One member: its name as the type information spells it, its dispatch id and, for each kind
    it has (DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT), the names of its
    input parameters."""

    def __init__(self, name, dispid):
        self.name = name
        self.dispid = dispid
        self.kinds = {}

    @property
    def is_method(self):
        return DISPATCH_METHOD in self.kinds

    @property
    def is_readable(self):
        return DISPATCH_PROPERTYGET in self.kinds

    @property
    def is_writable(self):
        return DISPATCH_PROPERTYPUT in self.kinds

    def inputs(self, kind):
        return self.kinds.get(kind, [])


class Members:
    """The members of an interface (iid), by dispatch id."""

    def __init__(self, iid, rows):
        self.iid = iid
        self.by_id = {}
        for row in rows:
            name = row.Name.decode("utf-8")
            member = self.by_id.get(row.Id)
            if member is None:
                member = self.by_id[row.Id] = Member(name, row.Id)
            params = [row.Params[n] for n in range(row.ParamCount)]
            member.kinds[row.Kind] = [
                (p.Name.decode("utf-8") if p.Name else None)
                for p in params if not p.Flags & PARAMFLAG_FRETVAL]

    def names(self):
        return sorted(member.name for member in self.by_id.values())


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
    return Members(GUID.from_buffer_copy(attr.guid), rows)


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

