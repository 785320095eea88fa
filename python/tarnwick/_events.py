"""A sink written in Python: an IDispatch made of ctypes callbacks that the object's connection
point calls, turning each event into handler.On<EventName>(*arguments)."""

import ctypes
import sys
import traceback
import weakref
from ctypes import CFUNCTYPE, POINTER, c_uint16, c_uint32, c_void_p

from . import _errors, _interrupt, _runtime, _variant
from ._runtime import DISPID, DISPPARAMS, EXCEPINFO, GUID, HRESULT, S_OK, VARIANT

_QUERY = CFUNCTYPE(HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p))
_COUNT = CFUNCTYPE(c_uint32, c_void_p)
_TYPE_INFO_COUNT = CFUNCTYPE(HRESULT, c_void_p, POINTER(c_uint32))
_TYPE_INFO = CFUNCTYPE(HRESULT, c_void_p, c_uint32, c_uint32, POINTER(c_void_p))
_IDS = CFUNCTYPE(HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p), c_uint32, c_uint32,
                 POINTER(DISPID))
_INVOKE = CFUNCTYPE(HRESULT, c_void_p, DISPID, POINTER(GUID), c_uint32, c_uint16,
                    POINTER(DISPPARAMS), POINTER(VARIANT), POINTER(EXCEPINFO), POINTER(c_uint32))


class Sink:
    """Answers IUnknown, IDispatch and the outgoing interface of members. Holds the handler
    weakly (the handler usually owns the object that holds this sink); an event that arrives
    after the handler is gone is ignored. Its memory is Python's: the reference count is kept
    only so that the object's AddRef and Release balance, and the sink lives as long as the
    Python object that owns it (which unadvises before letting go)."""

    def __init__(self, handler, members, wrap_dispatch):
        self.references = 1
        self._handler = weakref.ref(handler)
        self._members = members
        self._wrap = wrap_dispatch
        self._answered = {bytes(_runtime.iid("IUnknown")), bytes(_runtime.iid("IDispatch")),
                          bytes(members.iid)}
        # The callbacks must live as long as the vtable that points at them.
        self._functions = [
            _QUERY(self._query_interface), _COUNT(self._add_ref), _COUNT(self._release),
            _TYPE_INFO_COUNT(self._type_info_count), _TYPE_INFO(self._type_info),
            _IDS(self._ids_of_names), _INVOKE(self._invoke)]
        self._vtable = (c_void_p * len(self._functions))(
            *[ctypes.cast(f, c_void_p) for f in self._functions])
        self._object = (c_void_p * 1)(ctypes.addressof(self._vtable))
        self.pointer = ctypes.addressof(self._object)

    def _query_interface(self, this, iid, out):
        if not out:
            return _errors.E_POINTER
        if not iid or bytes(iid.contents) not in self._answered:
            out[0] = None
            return _errors.E_NOINTERFACE
        out[0] = self.pointer
        self.references += 1
        return S_OK

    def _add_ref(self, this):
        self.references += 1
        return self.references

    def _release(self, this):
        self.references -= 1
        return self.references

    def _type_info_count(self, this, count):
        if not count:
            return _errors.E_POINTER
        count[0] = 0
        return S_OK

    def _type_info(self, this, index, lcid, out):
        return _errors.E_NOTIMPL

    def _ids_of_names(self, this, reserved, names, count, lcid, ids):
        return _errors.E_NOTIMPL

    def _invoke(self, this, dispid, reserved, lcid, flags, params, result, exception, arg_err):
        member = self._members.by_id.get(dispid)
        if member is None:
            return _errors.DISP_E_MEMBERNOTFOUND
        handler = self._handler()
        function = getattr(handler, "On" + member.name, None) if handler is not None else None
        if function is None:
            return S_OK
        try:
            arguments = []
            if params:
                p = params.contents
                # The last argument comes first.
                arguments = [_variant.from_variant(p.rgvarg[n], self._wrap)
                             for n in reversed(range(p.cArgs))]
            function(*arguments)
        except KeyboardInterrupt:
            # Ctrl-C while the handler ran: the call is aborted and the interrupt raised when it
            # returns (it cannot travel through the object).
            _interrupt.handler_interrupted()
            return _errors.DISP_E_EXCEPTION
        except BaseException:  # a failing handler must never break the object's operation
            print("Exception in the event handler On%s of %r:" % (member.name, handler),
                  file=sys.stderr)
            traceback.print_exc(file=sys.stderr)
            return _errors.DISP_E_EXCEPTION
        return S_OK
