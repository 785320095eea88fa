"""The class of an interface: the members its type information describes, as Python attributes
with docstrings and signatures, so that help(), dir(), inspect and tab completion see them.

A property (a get or put without parameters) becomes a data descriptor; a method (or a
property get with parameters) a function whose __signature__ holds the parameters' names and
Python types. Calls bind their arguments as Python functions do (positionally or by parameter
name) and refuse a wrong count or an unknown keyword with a TypeError naming the parameters.
"""

import inspect
import keyword
from typing import Any, Callable, Dict, List, Optional, Tuple

from . import _errors
from ._runtime import (DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, VT_ARRAY,
                       VT_BOOL, VT_BSTR, VT_DISPATCH, VT_HRESULT, VT_I2, VT_I4, VT_INT, VT_R4,
                       VT_R8, VT_UI1, VT_VARIANT, VT_VOID)
from ._typeinfo import Member, Members

_PYTHON_TYPES = {VT_BSTR: str, VT_I2: int, VT_I4: int, VT_INT: int, VT_UI1: int, VT_R4: float,
                 VT_R8: float, VT_BOOL: bool, VT_ARRAY | VT_UI1: bytes}


def python_type(vt: Optional[int]) -> Any:
    """The annotation of a value of automation type vt (Any for a VARIANT or an unknown type)."""
    if vt is None or vt in (VT_VOID, VT_HRESULT):
        return None
    if vt == VT_DISPATCH:
        return "AutomationObject"
    if vt == VT_VARIANT:
        return Any
    return _PYTHON_TYPES.get(vt, Any)


def _parameter_names(inputs: List[Tuple[Optional[str], int]]) -> List[str]:
    """Names usable in Python for the parameters (a missing or unusable name becomes argN)."""
    names: List[str] = []
    for n, (name, _) in enumerate(inputs, 1):
        if not name or not name.isidentifier() or keyword.iskeyword(name) or name in names \
                or name == "self":
            name = "arg%d" % n
        names.append(name)
    return names


def _annotation_text(annotation: Any) -> str:
    if annotation is None:
        return "None"
    if isinstance(annotation, str):
        return annotation
    return getattr(annotation, "__name__", None) or str(annotation).replace("typing.", "")


class _Call:
    """How one member of one kind is called: its parameters, signature and argument binding."""

    def __init__(self, member: Member, kind: int) -> None:
        self.member = member
        self.kind = kind
        inputs = member.inputs(kind)
        self.names = _parameter_names(inputs)
        parameters = [inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                        annotation=python_type(vt))
                      for name, (_, vt) in zip(self.names, inputs)]
        returns = python_type(member.results.get(kind))
        self.signature = inspect.Signature(parameters, return_annotation=returns)
        self.text = "%s(%s) -> %s" % (
            member.name, ", ".join("%s: %s" % (p.name, _annotation_text(p.annotation))
                                   for p in parameters), _annotation_text(returns))

    def bind(self, arguments: Tuple[Any, ...], keywords: Dict[str, Any]) -> Tuple[Any, ...]:
        """The arguments in parameter order; TypeError naming the parameters when they do not
        fit."""
        names = self.names
        if len(arguments) > len(names):
            raise TypeError("%s takes %d argument%s (%d given)"
                            % (self.text, len(names), "" if len(names) == 1 else "s",
                               len(arguments)))
        values: Dict[str, Any] = dict(zip(names, arguments))
        for name, value in keywords.items():
            if name not in names:
                raise TypeError("%s got an unexpected keyword argument %r" % (self.text, name))
            if name in values:
                raise TypeError("%s got multiple values for argument %r" % (self.text, name))
            values[name] = value
        missing = [name for name in names if name not in values]
        if missing:
            raise TypeError("%s missing %d required argument%s: %s"
                            % (self.text, len(missing), "" if len(missing) == 1 else "s",
                               ", ".join(repr(name) for name in missing)))
        return tuple(values[name] for name in names)

    def parameter(self, index: int) -> str:
        return self.names[index] if 0 <= index < len(self.names) else "argument %d" % (index + 1)


def _doc(member: Member, what: str) -> str:
    help_text = member.help or member.name
    return "%s\n\n%s" % (help_text, what) if what else help_text


def _method(call: _Call, owner: str) -> Callable[..., Any]:
    member = call.member

    def method(self: Any, *arguments: Any, **keywords: Any) -> Any:
        return self._tarnwick_invoke(member.name, member.dispid, call.kind,
                                     call.bind(arguments, keywords), call)

    method.__name__ = member.name
    method.__qualname__ = "%s.%s" % (owner, member.name)
    method.__signature__ = call.signature.replace(  # type: ignore[attr-defined]
        parameters=[inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
        + list(call.signature.parameters.values()))
    method.__doc__ = _doc(member, call.text)
    return method


class Property:
    """A property of the interface: reading gets it, assigning puts it. Reading a write-only one
    and assigning a read-only one raise MemberAccessError (an AutomationError and an
    AttributeError, so that hasattr() and completion treat it as Python treats such a
    property)."""

    def __init__(self, member: Member) -> None:
        self.member = member
        self.__name__ = member.name
        access = ("read and write" if member.is_readable and member.is_writable
                  else "read-only" if member.is_readable else "write-only")
        vt = member.results.get(DISPATCH_PROPERTYGET)
        if vt is None and member.inputs(DISPATCH_PROPERTYPUT):
            vt = member.inputs(DISPATCH_PROPERTYPUT)[0][1]
        self.annotation = python_type(vt)
        self.__doc__ = _doc(member, "%s: %s (%s)" % (member.name,
                                                     _annotation_text(self.annotation), access))
        self.put = _Call(member, DISPATCH_PROPERTYPUT) if member.is_writable else None

    def __get__(self, obj: Any, owner: Any = None) -> Any:
        if obj is None:
            return self
        member = self.member
        if not member.is_readable:
            raise _errors.MemberAccessError(_errors.DISP_E_MEMBERNOTFOUND,
                                            "%s is a write-only property" % member.name,
                                            member=member.name)
        return obj._tarnwick_invoke(member.name, member.dispid, DISPATCH_PROPERTYGET, ())

    def __set__(self, obj: Any, value: Any) -> None:
        member = self.member
        if self.put is None:
            raise _errors.MemberAccessError(_errors.DISP_E_MEMBERNOTFOUND,
                                            "%s is a read-only property" % member.name,
                                            member=member.name)
        obj._tarnwick_invoke(member.name, member.dispid, DISPATCH_PROPERTYPUT, (value,),
                             self.put)

    def __repr__(self) -> str:
        return "<property %s>" % self.member.name


def attributes(members: Members, owner: str, reserved) -> Dict[str, Any]:
    """name -> Property or function for each member whose name is a usable attribute name and
    not one of reserved (the names the object's own class defines); owner is the class's
    name."""
    namespace: Dict[str, Any] = {}
    for member in sorted(members.by_id.values(), key=lambda m: m.dispid):
        name = member.name
        if not name.isidentifier() or name.startswith("_") or name in reserved:
            continue
        if member.is_method:
            namespace[name] = _method(_Call(member, DISPATCH_METHOD), owner)
        elif member.is_readable and member.inputs(DISPATCH_PROPERTYGET):
            namespace[name] = _method(_Call(member, DISPATCH_PROPERTYGET), owner)
        else:
            namespace[name] = Property(member)
    return namespace

