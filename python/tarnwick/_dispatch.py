"""Automation objects: Dispatch, DispatchWithEvents, WithEvents and the object they give."""

import ctypes
import threading
import types
import weakref
from ctypes import POINTER, byref, c_uint16, c_uint32, c_void_p
from typing import Any, Dict, List, Optional, Type, TypeVar

from . import _errors, _interrupt, _members, _runtime, _typeinfo, _variant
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
    does not keep the object alive: the IDispatch reference and the event connections advised
    on it (DispatchWithEvents, WithEvents)."""

    def __init__(self, pointer):
        self.pointer = pointer
        self.connections = []
        self.lock = threading.Lock()

    def release(self):
        """Unadvises and releases everything, once; any thread."""
        with self.lock:
            pointer, self.pointer = self.pointer, None
            connections, self.connections = self.connections, []
        for connection in connections:
            connection.unadvise()
        if pointer:
            _runtime.release(pointer)


class _Connection:
    """One advised sink: the connection point, the cookie and the sink."""

    def __init__(self, point, cookie, sink):
        self.point, self.cookie, self.sink = point, cookie, sink
        self.lock = threading.Lock()

    def unadvise(self):
        """Once; any thread."""
        with self.lock:
            point, self.point = self.point, None
        if not point:
            return
        hr = _runtime.call(point, _UNADVISE, self.cookie, argtypes=(c_uint32,))
        _runtime.release(point)
        if hr < 0:
            # The object may still call the sink: its callbacks must outlive this.
            _kept_sinks.append(self.sink)
        self.sink = None


class AutomationObject:
    """An automation object reached late-bound through IDispatch.

    An object whose type information describes its interface is an instance of a class named
    after that interface (a subclass of this one), whose attributes are the members: help(),
    dir(), inspect.signature() and tab completion show them with their help strings, parameter
    names and types.
    - reading a property gives its value, assigning sets it (reading a write-only property and
      assigning a read-only one raise MemberAccessError, also an AttributeError);
    - a method is called with its arguments by position or by parameter name; a wrong count or
      an unknown keyword is a TypeError naming the parameters.
    Other names that do not begin with an underscore are found by name (GetIDsOfNames, without
    regard to case) and called through Invoke; an object without type information is asked for
    the property first and called as a method (with positional arguments) when it has none. An
    unknown name raises UnknownNameError (an AutomationError and an AttributeError); any failing
    call raises AutomationError. A str argument holding a NUL character is a ValueError (the
    object would see the text cut there). Ctrl-C during a call on the main thread aborts it (the
    object's Abort, when it has one) and raises KeyboardInterrupt.

    The object is released by close(), at the end of a with block, or when it is garbage
    collected (whichever comes first); events advised on it are unadvised then. Using it
    afterwards raises ValueError. close and the with protocol are the only names of its own.
    """

    _tarnwick_members: Optional[_typeinfo.Members]

    def __init__(self) -> None:
        # Made by Dispatch, DispatchWithEvents or a result; a handler class's __init__ may
        # call this cooperatively.
        pass

    def _tarnwick_attach(self, pointer, progid, members):
        state = _State(pointer)
        object.__setattr__(self, "_tarnwick_state", state)
        object.__setattr__(self, "_tarnwick_progid", progid)
        object.__setattr__(self, "_tarnwick_ids", {})
        object.__setattr__(self, "_tarnwick_finalizer", weakref.finalize(self, state.release))
        object.__setattr__(self, "_tarnwick_members", members)

    # ---- Lifetime.

    def close(self) -> None:
        """Unadvises the events and releases the object now. Further calls do nothing."""
        finalizer = self.__dict__.get("_tarnwick_finalizer")
        if finalizer is not None:
            finalizer()

    def __enter__(self: "_Object") -> "_Object":
        self._tarnwick_dispatch_pointer()
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def _tarnwick_dispatch_pointer(self):
        state = self.__dict__.get("_tarnwick_state")
        pointer = state.pointer if state is not None else None
        if not pointer:
            raise ValueError("the automation object %s was released"
                             % (self.__dict__.get("_tarnwick_progid") or ""))
        return pointer

    def __repr__(self) -> str:
        state = self.__dict__.get("_tarnwick_state")
        alive = state is not None and state.pointer
        return "<%s %s%s>" % (type(self).__name__, self.__dict__.get("_tarnwick_progid") or "",
                              "" if alive else " (released)")

    def __dir__(self) -> List[str]:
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

    def _tarnwick_abort(self):
        """A callable that aborts this object's running operation (its Abort method), or None
        when it has none."""
        members = self._tarnwick_members
        if members is not None:
            member = members.find("Abort")
            if member is None or not member.is_method or member.inputs(DISPATCH_METHOD):
                return None
            dispid = member.dispid
        else:
            try:
                dispid = self._tarnwick_dispid("Abort")
            except AutomationError:
                return None
        state = self._tarnwick_state

        def abort():
            pointer = state.pointer
            if pointer:
                _invoke(pointer, dispid, DISPATCH_METHOD, [], None)

        return abort

    def _tarnwick_invoke(self, name, dispid, flags, arguments, call=None):
        """Invokes member dispid with arguments (in parameter order). call, when the type
        information describes the member, names the parameters in conversion errors."""
        pointer = self._tarnwick_dispatch_pointer()
        count = len(arguments)
        args = (VARIANT * max(1, count))()
        try:
            # The last argument comes first.
            for n, value in enumerate(reversed(arguments)):
                index = count - 1 - n
                try:
                    _variant.to_variant(value, args[n])
                except (TypeError, ValueError, OverflowError) as error:
                    where = (call.parameter(index) if call is not None
                             else "argument %d" % (index + 1))
                    raise type(error)("%s, %s: %s" % (name, where, error)) from None
            abort = None if flags == DISPATCH_PROPERTYPUT or name.lower() == "abort" \
                else self._tarnwick_abort()
            with _interrupt.abortable(abort):
                hr, result, exception, arg_err = _invoke(pointer, dispid, flags, args[:count],
                                                         args)
        finally:
            for n in range(count):
                _variant.clear(args[n])
        source, description = exception
        if hr < 0:
            if hr == _errors.DISP_E_EXCEPTION:
                raise AutomationError(arg_err or hr, description, source, member=name)
            # A member that failed without EXCEPINFO may have left error information.
            description = description or _errors.error_info_description()
            if hr in (_errors.DISP_E_TYPEMISMATCH, _errors.DISP_E_OVERFLOW,
                      _errors.DISP_E_BADVARTYPE, _errors.DISP_E_PARAMNOTOPTIONAL) and count:
                # argErr counts from the last argument.
                index = count - 1 - arg_err
                description = "%s (%s)" % (
                    description or _errors.AutomationError(hr).description,
                    "argument %d" % (index + 1) if call is None
                    else "argument %d, %s" % (index + 1, call.parameter(index)))
            cls = _errors.UnknownNameError if hr == _errors.DISP_E_UNKNOWNNAME else AutomationError
            raise cls(hr, description, source, member=name)
        return result

    def _tarnwick_member(self, name):
        """The type information's Member for name, or None without type information."""
        members = self._tarnwick_members
        if members is None:
            return None
        return members.by_id.get(self._tarnwick_dispid(name))

    def __getattr__(self, name: str) -> Any:
        # Only reached when ordinary lookup fails: a member spelt otherwise than the type
        # information spells it, or any member of an object without type information. Names of
        # Python's own protocols (copy, pickle, ...) and of this class's state never go to the
        # object.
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
        attribute = _class_attribute(type(self), member.name)
        if isinstance(attribute, _members.Property):
            return attribute.__get__(self, type(self))
        if isinstance(attribute, types.FunctionType):
            return types.MethodType(attribute, self)
        if member.is_readable and not member.inputs(DISPATCH_PROPERTYGET):
            return self._tarnwick_invoke(member.name, dispid, DISPATCH_PROPERTYGET, ())
        if member.is_readable:
            return _BoundMember(self, member.name, dispid, DISPATCH_PROPERTYGET)
        if member.is_method:
            return _BoundMember(self, member.name, dispid, DISPATCH_METHOD)
        raise _errors.MemberAccessError(_errors.DISP_E_MEMBERNOTFOUND,
                                        "%s is a write-only property" % member.name,
                                        member=member.name)

    def __setattr__(self, name: str, value: Any) -> None:
        if name.startswith("_") or self._tarnwick_keeps(name):
            object.__setattr__(self, name, value)
            return
        attribute = _class_attribute(type(self), name)
        if isinstance(attribute, _members.Property):
            attribute.__set__(self, value)
            return
        dispid = self._tarnwick_dispid(name)
        member = self._tarnwick_member(name)
        if member is not None:
            attribute = _class_attribute(type(self), member.name)
            if isinstance(attribute, _members.Property):
                attribute.__set__(self, value)
                return
        self._tarnwick_invoke(member.name if member else name, dispid, DISPATCH_PROPERTYPUT,
                              (value,))

    def __delattr__(self, name: str) -> None:
        if name.startswith("_") or name in self.__dict__:
            object.__delattr__(self, name)
            return
        raise AttributeError("members of an automation object cannot be deleted: %s" % name)

    def _tarnwick_keeps(self, name):
        """Whether assigning name sets a Python attribute instead of a property: only for the
        names a subclass (an event handler class) defines or has set itself."""
        return False


_Object = TypeVar("_Object", bound=AutomationObject)
_Handler = TypeVar("_Handler")

# The names the object's own class defines: members of the same name stay reachable through
# GetIDsOfNames only (another spelling).
_RESERVED = frozenset(dir(AutomationObject))


def _class_attribute(cls, name):
    """What the class's MRO holds under name (without calling a descriptor), or None."""
    for klass in cls.__mro__:
        if name in klass.__dict__:
            return klass.__dict__[name]
    return None


def _invoke(pointer, dispid, flags, arguments, storage):
    """IDispatch::Invoke of member dispid; arguments are VARIANTs, last argument first (storage
    is the array holding them, None when there are none). Returns (HRESULT, the result as a
    Python value, (source, description), argErr or for DISP_E_EXCEPTION the member's own
    code)."""
    count = len(arguments)
    if storage is None:
        storage = (VARIANT * 1)()
    put = flags == DISPATCH_PROPERTYPUT
    named = DISPID(DISPID_PROPERTYPUT)
    params = DISPPARAMS(storage, ctypes.pointer(named) if put else None, count, 1 if put else 0)
    result = VARIANT()
    exception = EXCEPINFO()
    arg_err = c_uint32(0)
    try:
        hr = _runtime.call(
            pointer, _INVOKE, dispid, byref(_runtime.iid("NULL")), 0, flags, byref(params),
            None if put else byref(result), byref(exception), byref(arg_err),
            argtypes=(DISPID, POINTER(GUID), c_uint32, c_uint16, POINTER(DISPPARAMS),
                      POINTER(VARIANT), POINTER(EXCEPINFO), POINTER(c_uint32)))
    finally:
        # Also when a KeyboardInterrupt is raised as the call returns.
        source = _runtime.take_bstr(exception.bstrSource)
        description = _runtime.take_bstr(exception.bstrDescription)
        _runtime.take_bstr(exception.bstrHelpFile)
    try:
        if hr < 0:
            code = (exception.scode or hr) if hr == _errors.DISP_E_EXCEPTION else arg_err.value
            return hr, None, (source, description), code
        return hr, _variant.from_variant(result, _wrap), (source, description), 0
    finally:
        _variant.clear(result)


class _EventObject(AutomationObject):
    """The base DispatchWithEvents mixes into a handler class: only a property's own spelling
    (as the type information spells it) sets the property; every other name assigned on the
    handler (self.port, self.date, self.calls) is the handler's own attribute."""

    def _tarnwick_keeps(self, name):
        if name in self.__dict__:
            return True
        for cls in type(self).__mro__:
            if cls is _EventObject:
                break
            if name in cls.__dict__:
                return True
        return not isinstance(_class_attribute(type(self), name), _members.Property)


class _BoundMember:
    """A member of an object without type information, called with positional arguments."""

    def __init__(self, target, name, dispid, flags):
        self._target = target
        self._name = name
        self._dispid = dispid
        self._flags = flags
        self.__name__ = name
        self.__doc__ = ("%s of an object without type information: positional arguments, "
                        "checked by the object" % name)

    def __call__(self, *arguments, **keywords):
        if keywords:
            raise TypeError("%s() takes no keyword arguments: the object gives no type "
                            "information naming its parameters (got %s)"
                            % (self._name, ", ".join(sorted(keywords))))
        return self._target._tarnwick_invoke(self._name, self._dispid, self._flags, arguments)

    def __repr__(self):
        return "<member %s of %r>" % (self._name, self._target)


# The class of each interface, by its IID.
_classes: Dict[bytes, type] = {}
_classes_lock = threading.Lock()


def _interface_class(members):
    """The subclass of AutomationObject for the interface members describe (None: the object
    has no type information)."""
    if members is None:
        return AutomationObject
    key = bytes(members.iid)
    with _classes_lock:
        cls = _classes.get(key)
        if cls is None:
            name = members.name if members.name.isidentifier() else "AutomationObject"
            namespace = _members.attributes(members, name, _RESERVED)
            namespace["__annotations__"] = {
                key: value.annotation for key, value in namespace.items()
                if isinstance(value, _members.Property)}
            namespace["__module__"] = "tarnwick"
            namespace["__qualname__"] = name
            namespace["__doc__"] = "%s%s\n\n%s" % (
                members.help or name, " (interface %s)" % members.iid,
                "The members of the interface; see AutomationObject for how they are called.")
            cls = _classes[key] = type(name, (AutomationObject,), namespace)
        return cls


def _members_of(pointer):
    info = _typeinfo.dispatch_type_info(pointer)
    if not info:
        return None
    try:
        return _typeinfo.read_members(info)
    finally:
        _runtime.release(info)


def _wrap(pointer, progid=None, base=None):
    """An AutomationObject over a new reference to an IDispatch (a result or an argument), of
    its interface's class (combined with base, a handler's class, when given)."""
    try:
        members = _members_of(pointer)
        cls = _interface_class(members)
        if base is not None:
            cls = type(base.__name__, (base, _EventObject, cls),
                       {"__module__": base.__module__,
                        "__qualname__": getattr(base, "__qualname__", base.__name__)})
        obj = cls.__new__(cls)
        obj._tarnwick_attach(pointer, progid, members)
    except BaseException:
        _runtime.release(pointer)
        raise
    return obj


def _class_id(progid):
    """The CLSID of a ProgID or of a CLSID in its braced form."""
    if not isinstance(progid, str):
        raise TypeError("a ProgID (\"Tarnwick.HTTP.1\") or a CLSID in braces is a str, not %s"
                        % type(progid).__name__)
    if "\0" in progid:
        raise ValueError("a ProgID cannot hold a NUL character: %r" % progid)
    lib = _runtime.library()
    clsid = GUID()
    text = _runtime.wide(progid)
    if progid.startswith("{"):
        _errors.check(lib.CLSIDFromString(text, byref(clsid)), progid)
    else:
        _errors.check(lib.CLSIDFromProgID(text, byref(clsid)), progid)
    return clsid


def _create(progid):
    """The CLSID of progid and a new IDispatch reference to an object of that class."""
    _runtime.initialize_thread()
    _errors.clear_error_info()
    clsid = _class_id(progid)
    pointer = c_void_p()
    _errors.check(_runtime.library().CoCreateInstance(
        byref(clsid), None, CLSCTX_INPROC_SERVER, byref(_runtime.iid("IDispatch")),
        byref(pointer)), progid)
    return clsid, pointer.value


def Dispatch(progid: str) -> AutomationObject:
    """Creates an object of the class registered for progid ("Tarnwick.HTTP.1", or the class's
    CLSID in braces, "{...}") in process and gives it as an AutomationObject. TypeError when
    progid is no str; AutomationError when the ProgID is unknown or the CLSID malformed
    (CO_E_CLASSSTRING) or the class cannot be created (REGDB_E_CLASSNOTREG, CO_E_DLLNOTFOUND,
    ...)."""
    _, pointer = _create(progid)
    return _wrap(pointer, progid)


def DispatchWithEvents(progid: str, handler_class: Type[Any]) -> Any:
    """Creates an object as Dispatch does and advises its class's default source interface (the
    implemented type its type information flags IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE).

    The result is an instance of a class derived from handler_class and the interface's class:
    the members of the object and the handler's own methods on one object. A member's own
    spelling (self.Port) reads and sets the property; any other name the handler assigns
    (self.port, self.calls) is its own attribute. handler_class.__init__ is called without
    arguments before the events are advised. Each event Name calls the method OnName of the
    object with the event's arguments converted (Progress(Received, Total) calls
    OnProgress(received, total)); events without such a method are ignored. An exception raised
    by a handler is printed to stderr and reported to the object as DISP_E_EXCEPTION; it does
    not reach the caller (KeyboardInterrupt aborts the call and is raised when it returns).
    Events arrive on the thread the object fires them on (for Tarnwick.HTTP, the thread running
    the operation)."""
    if not isinstance(handler_class, type):
        raise TypeError("DispatchWithEvents needs a handler class, not %s"
                        % type(handler_class).__name__)
    clsid, pointer = _create(progid)
    obj = _wrap(pointer, progid, base=handler_class)
    init = getattr(handler_class, "__init__", object.__init__)
    if init is not object.__init__:
        init(obj)
    _advise(obj, obj, clsid, progid)
    return obj


def WithEvents(obj: AutomationObject, handler_class: Type[_Handler]) -> _Handler:
    """Advises the events of an object that exists already (from Dispatch or a result) to a new
    instance of handler_class (created without arguments), which is returned: each event Name
    calls its OnName method as DispatchWithEvents does. The handler is not the object. The
    events stay advised until the object is released or the handler is garbage collected,
    whichever comes first."""
    if not isinstance(obj, AutomationObject):
        raise TypeError("WithEvents needs an automation object, not %s" % type(obj).__name__)
    if not isinstance(handler_class, type):
        raise TypeError("WithEvents needs a handler class, not %s" % type(handler_class).__name__)
    pointer = obj._tarnwick_dispatch_pointer()
    handler = handler_class()
    connection = _advise(obj, handler, _object_class_id(pointer, obj._tarnwick_progid),
                         obj._tarnwick_progid)
    weakref.finalize(handler, connection.unadvise)
    return handler


def _object_class_id(pointer, progid):
    """The CLSID of an existing object: its ProgID's, else the class of its type library whose
    default interface is the object's."""
    if progid is not None:
        return _class_id(progid)
    info = _typeinfo.dispatch_type_info(pointer)
    if not info:
        raise AutomationError(_errors.TYPE_E_ELEMENTNOTFOUND,
                              "the object gives no type information to find its events in")
    try:
        return _typeinfo.class_of_default_interface(info)
    finally:
        _runtime.release(info)


def _advise(obj, handler, clsid, progid):
    """Advises the default source interface of class clsid on obj to a sink calling handler's
    On<Event> methods; the connection, which obj's state keeps."""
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
    from ._events import Sink
    sink = Sink(handler, members, _wrap)
    cookie = c_uint32(0)
    hr = _runtime.call(point.value, _ADVISE, sink.pointer, byref(cookie),
                       argtypes=(c_void_p, POINTER(c_uint32)))
    if hr < 0:
        _runtime.release(point.value)
        raise AutomationError(hr, member=progid)
    connection = _Connection(point.value, cookie.value, sink)
    with state.lock:
        state.connections.append(connection)
    return connection


def get_dispid(obj: AutomationObject, name: str) -> int:
    """The dispatch id of obj's member name (GetIDsOfNames); UnknownNameError when it has none."""
    return obj._tarnwick_dispid(name)
