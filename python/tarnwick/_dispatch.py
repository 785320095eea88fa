"""Automation objects: Dispatch, DispatchWithEvents and the object they give."""

import ctypes
import threading
import weakref
from ctypes import POINTER, byref, c_uint16, c_uint32, c_void_p

from . import _errors, _runtime, _typeinfo, _variant
from ._errors import AutomationError
from ._runtime import (CLSCTX_INPROC_SERVER, DISPATCH_METHOD, DISPATCH_PROPERTYGET,
                       DISPATCH_PROPERTYPUT, DISPID, DISPID_PROPERTYPUT, DISPPARAMS, EXCEPINFO,
                       GUID, VARIANT)

# IDispatch::GetIDsOfNames and Invoke; IConnectionPointContainer::FindConnectionPoint;
# IConnectionPoint::Advise and Unadvise.
_GET_IDS_OF_NAMES, _INVOKE = 5, 6
_FIND_CONNECTION_POINT = 4
_ADVISE, _UNADVISE = 5, 6


# Sinks whose Unadvise failed; kept for the life of the process.
_kept_sinks = []


class _State:
    """What an AutomationObject owns, apart from the Python object itself so that its finalizer
    does not keep the object alive: the IDispatch reference and, with events, the connection
    point, the cookie and the sink."""

    def __init__(self, pointer):
        self.pointer = pointer
        self.point = None
        self.cookie = 0
        self.sink = None
        self.lock = threading.Lock()

    def release(self):
        """Unadvises and releases everything, once; any thread."""
        with self.lock:
            pointer, self.pointer = self.pointer, None
            point, self.point = self.point, None
        if point:
            hr = _runtime.call(point, _UNADVISE, self.cookie, argtypes=(c_uint32,))
            _runtime.release(point)
            if hr < 0:
                # The object may still call the sink: its callbacks must outlive this.
                _kept_sinks.append(self.sink)
            self.sink = None
        if pointer:
            _runtime.release(pointer)


class AutomationObject:
    """An automation object reached late-bound through IDispatch.

    Attributes that do not begin with an underscore are the object's members, found by name
    (GetIDsOfNames, without regard to case) and called through Invoke:
    - reading a property gives its value (DISPATCH_PROPERTYGET);
    - reading a method gives a callable that passes its positional arguments (DISPATCH_METHOD);
    - assigning sets a property (DISPATCH_PROPERTYPUT).
    Which of these a name is comes from the object's type information (the kind of each row of
    its member table); an object without type information is asked for the property first and
    called as a method when it has none. An unknown name raises UnknownNameError (an
    AutomationError and an AttributeError); any failing call raises AutomationError.

    The object is released by close(), at the end of a with block, or when it is garbage
    collected (whichever comes first); events advised by DispatchWithEvents are unadvised then.
    Using it afterwards raises ValueError. close and the with protocol are the only names of
    its own.
    """

    def __init__(self):
        # Made by Dispatch, DispatchWithEvents or a result; a handler class's __init__ may
        # call this cooperatively.
        pass

    def _tarnwick_attach(self, pointer, progid):
        state = _State(pointer)
        object.__setattr__(self, "_tarnwick_state", state)
        object.__setattr__(self, "_tarnwick_progid", progid)
        object.__setattr__(self, "_tarnwick_ids", {})
        object.__setattr__(self, "_tarnwick_finalizer", weakref.finalize(self, state.release))
        members = None
        info = _typeinfo.dispatch_type_info(pointer)
        if info:
            try:
                members = _typeinfo.read_members(info)
            finally:
                _runtime.release(info)
        object.__setattr__(self, "_tarnwick_members", members)

    # ---- Lifetime.

    def close(self):
        """Unadvises the events and releases the object now. Further calls do nothing."""
        finalizer = self.__dict__.get("_tarnwick_finalizer")
        if finalizer is not None:
            finalizer()

    def __enter__(self):
        self._tarnwick_dispatch_pointer()
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def _tarnwick_dispatch_pointer(self):
        state = self.__dict__.get("_tarnwick_state")
        pointer = state.pointer if state is not None else None
        if not pointer:
            raise ValueError("the automation object %s was released"
                             % (self.__dict__.get("_tarnwick_progid") or ""))
        return pointer

    def __repr__(self):
        state = self.__dict__.get("_tarnwick_state")
        alive = state is not None and state.pointer
        return "<%s %s%s>" % (type(self).__name__, self.__dict__.get("_tarnwick_progid") or "",
                              "" if alive else " (released)")

    def __dir__(self):
        names = set(super().__dir__())
        members = self.__dict__.get("_tarnwick_members")
        if members is not None:
            names.update(members.names())
        return sorted(names)

    # ---- Members.

    def _tarnwick_dispid(self, name):
        pointer = self._tarnwick_dispatch_pointer()
        ids = self._tarnwick_ids
        key = name.lower()
        dispid = ids.get(key)
        if dispid is None:
            text = _runtime.wide(name)
            names = (c_void_p * 1)(ctypes.cast(text, c_void_p))
            out = DISPID(0)
            hr = _runtime.call(pointer, _GET_IDS_OF_NAMES, byref(_runtime.iid("NULL")), names, 1,
                               0, byref(out), argtypes=(POINTER(GUID), POINTER(c_void_p),
                                                        c_uint32, c_uint32, POINTER(DISPID)))
            if hr < 0:
                cls = (_errors.UnknownNameError if hr == _errors.DISP_E_UNKNOWNNAME
                       else AutomationError)
                raise cls(hr, member=name)
            dispid = ids[key] = out.value
        return dispid

    def _tarnwick_invoke(self, name, dispid, flags, arguments):
        pointer = self._tarnwick_dispatch_pointer()
        count = len(arguments)
        args = (VARIANT * max(1, count))()
        try:
            # The last argument comes first.
            for n, value in enumerate(reversed(arguments)):
                _variant.to_variant(value, args[n])
            put = flags == DISPATCH_PROPERTYPUT
            named = DISPID(DISPID_PROPERTYPUT)
            params = DISPPARAMS(args, ctypes.pointer(named) if put else None, count,
                                1 if put else 0)
            result = VARIANT()
            exception = EXCEPINFO()
            arg_err = c_uint32(0)
            hr = _runtime.call(
                pointer, _INVOKE, dispid, byref(_runtime.iid("NULL")), 0, flags, byref(params),
                None if put else byref(result), byref(exception), byref(arg_err),
                argtypes=(DISPID, POINTER(GUID), c_uint32, c_uint16, POINTER(DISPPARAMS),
                          POINTER(VARIANT), POINTER(EXCEPINFO), POINTER(c_uint32)))
        finally:
            for n in range(count):
                _variant.clear(args[n])
        source = _runtime.take_bstr(exception.bstrSource)
        description = _runtime.take_bstr(exception.bstrDescription)
        _runtime.take_bstr(exception.bstrHelpFile)
        if hr < 0:
            _variant.clear(result)
            if hr == _errors.DISP_E_EXCEPTION:
                code = exception.scode or hr
                raise AutomationError(code, description, source, member=name)
            # A member that failed without EXCEPINFO may have left error information.
            description = description or _errors.error_info_description()
            if hr in (_errors.DISP_E_TYPEMISMATCH, _errors.DISP_E_OVERFLOW,
                      _errors.DISP_E_BADVARTYPE, _errors.DISP_E_PARAMNOTOPTIONAL) and count:
                # argErr counts from the last argument.
                description = "%s (argument %d)" % (
                    description or _errors.AutomationError(hr).description,
                    count - arg_err.value)
            cls = _errors.UnknownNameError if hr == _errors.DISP_E_UNKNOWNNAME else AutomationError
            raise cls(hr, description, source, member=name)
        try:
            return _variant.from_variant(result, _wrap)
        finally:
            _variant.clear(result)

    def _tarnwick_member(self, name):
        """The type information's Member for name, or None without type information."""
        members = self._tarnwick_members
        if members is None:
            return None
        return members.by_id.get(self._tarnwick_dispid(name))

    def __getattr__(self, name):
        # Only reached when ordinary lookup fails. Names of Python's own protocols (copy,
        # pickle, ...) and of this class's state never go to the object.
        if name.startswith("_"):
            raise AttributeError(name)
        dispid = self._tarnwick_dispid(name)
        member = self._tarnwick_member(name)
        if member is None:
            try:
                return self._tarnwick_invoke(name, dispid, DISPATCH_PROPERTYGET, ())
            except AutomationError as error:
                if error.hresult not in (_errors.DISP_E_MEMBERNOTFOUND,
                                         _errors.DISP_E_BADPARAMCOUNT):
                    raise
            return _BoundMember(self, name, dispid, DISPATCH_METHOD)
        if member.is_readable and not member.inputs(DISPATCH_PROPERTYGET):
            return self._tarnwick_invoke(member.name, dispid, DISPATCH_PROPERTYGET, ())
        if member.is_readable:
            return _BoundMember(self, member.name, dispid, DISPATCH_PROPERTYGET)
        if member.is_method:
            return _BoundMember(self, member.name, dispid, DISPATCH_METHOD)
        # A write-only property: the object says what reading it means.
        return self._tarnwick_invoke(member.name, dispid, DISPATCH_PROPERTYGET, ())

    def __setattr__(self, name, value):
        if name.startswith("_") or self._tarnwick_keeps(name):
            object.__setattr__(self, name, value)
            return
        dispid = self._tarnwick_dispid(name)
        member = self._tarnwick_member(name)
        self._tarnwick_invoke(member.name if member else name, dispid, DISPATCH_PROPERTYPUT,
                              (value,))

    def __delattr__(self, name):
        if name.startswith("_") or name in self.__dict__:
            object.__delattr__(self, name)
            return
        raise AttributeError("members of an automation object cannot be deleted: %s" % name)

    def _tarnwick_keeps(self, name):
        """Whether assigning name sets a Python attribute instead of a property: only for the
        names a subclass (an event handler class) defines or has set itself."""
        return False


class _EventObject(AutomationObject):
    """The base DispatchWithEvents mixes into a handler class: names the handler's class
    defines, names already set on the instance and names that are no member of the object stay
    Python attributes (the handler's own state); members' names set properties."""

    def _tarnwick_keeps(self, name):
        if name in self.__dict__:
            return True
        for cls in type(self).__mro__:
            if cls in (_EventObject, AutomationObject):
                break
            if name in cls.__dict__:
                return True
        try:
            self._tarnwick_dispid(name)
        except _errors.UnknownNameError:
            return True
        return False


class _BoundMember:
    """A method (or a property get with parameters) of one object, called with positional
    arguments."""

    def __init__(self, target, name, dispid, flags):
        self._target = target
        self._name = name
        self._dispid = dispid
        self._flags = flags

    def __call__(self, *arguments):
        return self._target._tarnwick_invoke(self._name, self._dispid, self._flags, arguments)

    def __repr__(self):
        return "<member %s of %r>" % (self._name, self._target)


def _wrap(pointer):
    """An AutomationObject over a new reference to an IDispatch (a result or an argument)."""
    obj = AutomationObject.__new__(AutomationObject)
    obj._tarnwick_attach(pointer, None)
    return obj


def _create(progid):
    """The CLSID of progid and a new IDispatch reference to an object of that class."""
    lib = _runtime.library()
    _runtime.initialize_thread()
    _errors.clear_error_info()
    clsid = GUID()
    _errors.check(lib.CLSIDFromProgID(_runtime.wide(progid), byref(clsid)), progid)
    pointer = c_void_p()
    _errors.check(lib.CoCreateInstance(byref(clsid), None, CLSCTX_INPROC_SERVER,
                                       byref(_runtime.iid("IDispatch")), byref(pointer)), progid)
    return clsid, pointer.value


def Dispatch(progid):
    """Creates an object of the class registered for progid ("Tarnwick.HTTP.1") in process and
    gives it as an AutomationObject. AutomationError when the ProgID is unknown (CO_E_CLASSSTRING)
    or the class cannot be created (REGDB_E_CLASSNOTREG, CO_E_DLLNOTFOUND, ...)."""
    _, pointer = _create(progid)
    obj = AutomationObject.__new__(AutomationObject)
    try:
        obj._tarnwick_attach(pointer, progid)
    except BaseException:
        _runtime.release(pointer)
        raise
    return obj


def DispatchWithEvents(progid, handler_class):
    """Creates an object as Dispatch does and advises its class's default source interface (the
    implemented type its type information flags IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE).

    The result is an instance of a class derived from handler_class and AutomationObject: the
    members of the object and the handler's own methods on one object. handler_class.__init__
    is called without arguments before the events are advised. Each event Name calls the
    method OnName of the object with the event's arguments converted (Progress(Received, Total)
    calls OnProgress(received, total)); events without such a method are ignored. An exception
    raised by a handler is printed to stderr and reported to the object as DISP_E_EXCEPTION; it
    does not reach the caller. Events arrive on the thread the object fires them on (for
    Tarnwick.HTTP, the thread running the operation)."""
    clsid, pointer = _create(progid)
    cls = type(handler_class.__name__, (handler_class, _EventObject),
               {"__module__": handler_class.__module__,
                "__qualname__": getattr(handler_class, "__qualname__", handler_class.__name__)})
    obj = cls.__new__(cls)
    try:
        obj._tarnwick_attach(pointer, progid)
    except BaseException:
        _runtime.release(pointer)
        raise
    init = getattr(handler_class, "__init__", object.__init__)
    if init is not object.__init__:
        init(obj)
    _advise(obj, clsid, progid)
    return obj


def _advise(obj, clsid, progid):
    state = obj._tarnwick_state
    info = _typeinfo.dispatch_type_info(state.pointer)
    if not info:
        raise AutomationError(_errors.TYPE_E_ELEMENTNOTFOUND,
                              "the object gives no type information to find its events in",
                              member=progid)
    try:
        members = _typeinfo.default_source_members(info, clsid, progid)
    finally:
        _runtime.release(info)
    container = _runtime.query_interface(state.pointer, _runtime.iid("IConnectionPointContainer"))
    if not container:
        raise AutomationError(_errors.E_NOINTERFACE, "the object has no connection points",
                              member=progid)
    point = c_void_p()
    try:
        _errors.check(_runtime.call(container, _FIND_CONNECTION_POINT, byref(members.iid),
                                    byref(point), argtypes=(POINTER(GUID), POINTER(c_void_p))),
                      progid)
    finally:
        _runtime.release(container)
    sink = _events_sink(obj, members)
    cookie = c_uint32(0)
    hr = _runtime.call(point.value, _ADVISE, sink.pointer, byref(cookie),
                       argtypes=(c_void_p, POINTER(c_uint32)))
    if hr < 0:
        _runtime.release(point.value)
        raise AutomationError(hr, member=progid)
    state.point, state.cookie, state.sink = point.value, cookie.value, sink


def _events_sink(obj, members):
    from ._events import Sink
    return Sink(obj, members, _wrap)


def get_dispid(obj, name):
    """The dispatch id of obj's member name (GetIDsOfNames); UnknownNameError when it has none."""
    return obj._tarnwick_dispid(name)
