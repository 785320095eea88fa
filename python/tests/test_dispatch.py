#!/usr/bin/env python3
"""The tarnwick package against the real component, without a network: members by name,
conversions, failures as AutomationError, lifetime and the events connection, and how the
runtime library is found."""

import contextlib
import ctypes
import gc
import inspect
import io
import os
import pydoc
import rlcompleter
import subprocess
import sys
import unittest
from unittest import mock
from ctypes import POINTER, byref, c_double, c_uint32, c_void_p

import support
import tarnwick
from tarnwick import _runtime, _variant
from tarnwick._runtime import GUID, VARIANT

registry = None

# _IHttpCompEvents, the class's default source interface.
IID_EVENTS = GUID(0xF1642E64, 0x5F07, 0x4A06,
                  (ctypes.c_uint8 * 8)(0xAE, 0x94, 0xAA, 0xA8, 0x28, 0x04, 0xF1, 0x5A))


class Recorder:
    """An event handler that keeps every Progress."""

    def __init__(self):
        self.calls = []

    def OnProgress(self, received, total):
        self.calls.append((received, total))


def setUpModule():
    global registry
    registry = support.PrivateRegistry()


def tearDownModule():
    registry.close()


def pointer_of(obj):
    return obj._tarnwick_dispatch_pointer()


def events_point(obj_pointer):
    """A new reference to the object's _IHttpCompEvents connection point."""
    container = _runtime.query_interface(obj_pointer, _runtime.iid("IConnectionPointContainer"))
    assert container, "the object is a connection-point container"
    point = c_void_p()
    try:
        hr = _runtime.call(container, 4, byref(IID_EVENTS), byref(point),
                           argtypes=(POINTER(GUID), POINTER(c_void_p)))
        assert hr == 0, hr
    finally:
        _runtime.release(container)
    return point.value


def advised_sinks(obj_pointer):
    """New IDispatch references to the sinks advised on the object's events point, as the
    point's EnumConnections lists them."""
    point = events_point(obj_pointer)
    connections = c_void_p()
    try:
        assert _runtime.call(point, 7, byref(connections)) == 0
    finally:
        _runtime.release(point)
    sinks = []
    try:
        while True:
            item = _runtime.CONNECTDATA()
            fetched = c_uint32(0)
            _runtime.call(connections.value, 3, 1, byref(item), byref(fetched),
                          argtypes=(c_uint32, POINTER(_runtime.CONNECTDATA), POINTER(c_uint32)))
            if fetched.value == 0:
                return sinks
            dispatch = _runtime.query_interface(item.pUnk, _runtime.iid("IDispatch"))
            _runtime.release(item.pUnk)
            sinks.append(dispatch)
    finally:
        _runtime.release(connections.value)


def invoke_sink(sink, dispid, *doubles):
    """Calls IDispatch::Invoke of a sink as the object fires an event: VT_R8 arguments."""
    args = (VARIANT * max(1, len(doubles)))()
    for n, value in enumerate(reversed(doubles)):
        args[n].vt = _runtime.VT_R8
        args[n].u.dblVal = value
    params = _runtime.DISPPARAMS(args, None, len(doubles), 0)
    return _runtime.call(
        sink, 6, dispid, byref(_runtime.iid("NULL")), 0, _runtime.DISPATCH_METHOD, byref(params),
        None, None, None,
        argtypes=(_runtime.DISPID, POINTER(GUID), c_uint32, ctypes.c_uint16,
                  POINTER(_runtime.DISPPARAMS), POINTER(VARIANT), POINTER(_runtime.EXCEPINFO),
                  POINTER(c_uint32)))


class Members(unittest.TestCase):
    def setUp(self):
        self.http = tarnwick.Dispatch(support.PROGID)
        self.addCleanup(self.http.close)

    def test_properties_round_trip(self):
        rows = [
            ("Port", 8080, 8080),
            ("Port", "8081", 8081),  # the object coerces text to its LONG
            ("port", 8082, 8082),  # names are matched without regard to case
            ("UserAgent", "Tarnwick-Python/1.0", "User-Agent: Tarnwick-Python/1.0\r\n"),
            ("UserAgent", "H\u00f4te \u65e5\u672c \U0001F600",
             "User-Agent: H\u00f4te \u65e5\u672c \U0001F600\r\n"),
            ("AcceptLanguage", "de", "Accept-Language: de\r\n"),
            ("ProxyDetails", "127.0.0.1:3128", "127.0.0.1:3128"),
            ("AllowRedirect", True, 1),
            ("MaxRedirects", 3, 3),
            ("ConnectTimeout", 2500, 2500),
            ("MirrorCompletePages", 0, 0),
            ("MirrorConnections", 40, 40),  # stored as written; a mirror counts it as 16
        ]
        for name, assigned, expected in rows:
            with self.subTest(name=name, assigned=assigned):
                setattr(self.http, name, assigned)
                value = getattr(self.http, name)
                self.assertEqual(value, expected)
                self.assertIs(type(value), type(expected))

    def test_the_type_information_tells_methods_from_properties(self):
        self.assertIsInstance(self.http.ShowErrorMessage, str)
        self.assertEqual(self.http.Port, 80)
        method = self.http.GetHttpFile
        self.assertTrue(callable(method))
        self.assertIn("GetHttpFile", repr(method))
        for name in ("GetHttpFile", "GetHttpFileIntoVar", "Port", "UserAgent", "MaxRedirects"):
            self.assertIn(name, dir(self.http))

    def test_without_type_information_a_name_is_read_first_and_else_called(self):
        # As for an object whose GetTypeInfoCount says 0.
        with mock.patch.object(tarnwick._typeinfo, "dispatch_type_info", return_value=None):
            http = tarnwick.Dispatch(support.PROGID)
        self.addCleanup(http.close)
        self.assertIs(type(http), tarnwick.AutomationObject)
        self.assertEqual(http.Port, 80)
        http.Port = 8088
        self.assertEqual(http.Port, 8088)
        self.assertEqual(http.GetHttpFile("", "/x", "y", "", ""), 39)
        self.assertNotIn("GetHttpFile", dir(http))
        # The object alone checks the arguments then.
        with self.assertRaises(tarnwick.AutomationError) as caught:
            http.GetHttpFile("127.0.0.1")
        self.assertEqual(caught.exception.hresult, tarnwick.DISP_E_BADPARAMCOUNT)
        self.assertEqual(caught.exception.member, "GetHttpFile")
        with self.assertRaisesRegex(TypeError, "GetHttpFile.*no keyword arguments.*IPAddress"):
            http.GetHttpFile(IPAddress="")

    def test_a_method_gives_its_result_and_failures_travel_in_it(self):
        result = self.http.GetHttpFile("", "/x", "y", "", "")
        self.assertEqual((type(result), result), (int, 39))
        self.assertEqual(self.http.ShowErrorMessage, "The required input parameters not specified.")
        self.assertIsNone(self.http.GetHttpFileIntoString("", "/x", "", ""))

    def test_calls_that_do_not_fit_the_member_raise_automation_error(self):
        http = self.http
        rows = [
            ("reading a write-only property", lambda: http.MakeOffLine,
             tarnwick.DISP_E_MEMBERNOTFOUND, "MakeOffLine"),
            ("assigning a read-only property", lambda: setattr(http, "HttpStatus", 3),
             tarnwick.DISP_E_MEMBERNOTFOUND, "HttpStatus"),
            ("assigning a method", lambda: setattr(http, "GetHttpFile", 1),
             tarnwick.DISP_E_MEMBERNOTFOUND, "GetHttpFile"),
            ("text that is no number", lambda: setattr(http, "Port", "eighty"),
             tarnwick.DISP_E_TYPEMISMATCH, "Port"),
        ]
        for what, action, hresult, member in rows:
            with self.subTest(what):
                with self.assertRaises(tarnwick.AutomationError) as caught:
                    action()
                if what.endswith("property"):
                    # As Python's own properties without a getter or a setter.
                    self.assertIsInstance(caught.exception, AttributeError)
                self.assertEqual(caught.exception.hresult, hresult)
                self.assertEqual(caught.exception.member, member)
                self.assertTrue(caught.exception.description)
                self.assertIn("0x%08X" % (hresult & 0xFFFFFFFF), str(caught.exception))
        self.assertEqual(http.Port, 80, "nothing was changed by the failed calls")

    def test_arguments_bind_by_position_or_parameter_name(self):
        http = self.http
        http.Port = support.free_port()  # nothing listens: each download fails at its connect
        values = ("127.0.0.1", "/x", "", "")
        names = ("IPAddress", "SourceFilePath", "ProxyUserName", "ProxyPassword")
        http.GetHttpFileIntoVar(*values)
        expected = http.ShowErrorMessage
        self.assertNotEqual(expected, "The required input parameters not specified.")
        rows = [
            ("keywords", (), dict(zip(names, values))),
            ("keywords in another order", (), dict(reversed(list(zip(names, values))))),
            ("positions then keywords", values[:2], dict(zip(names[2:], values[2:]))),
        ]
        for what, arguments, keywords in rows:
            with self.subTest(what):
                http.ShowErrorMessage  # noqa: B018 (read between calls)
                self.assertEqual(http.GetHttpFileIntoVar(*arguments, **keywords), 0)
                self.assertEqual(http.ShowErrorMessage, expected)

    def test_arguments_that_do_not_fit_are_type_errors_naming_the_parameters(self):
        http = self.http
        listed = ("GetHttpFile(IPAddress: str, SourceFilePath: str, DestinationFilePath: str, "
                  "ProxyUserName: str, ProxyPassword: str) -> int")
        rows = [
            ("too few", ("127.0.0.1",), {},
             "missing 4 required arguments: 'SourceFilePath', 'DestinationFilePath', "
             "'ProxyUserName', 'ProxyPassword'"),
            ("too many", ("a",) * 6, {}, "takes 5 arguments (6 given)"),
            ("an unknown keyword", ("a",) * 5, {"Host": "b"},
             "got an unexpected keyword argument 'Host'"),
            ("a keyword spelt otherwise", ("a",) * 4, {"proxypassword": "b"},
             "got an unexpected keyword argument 'proxypassword'"),
            ("twice", ("a",) * 5, {"IPAddress": "b"},
             "got multiple values for argument 'IPAddress'"),
        ]
        for what, arguments, keywords, message in rows:
            with self.subTest(what):
                with self.assertRaises(TypeError) as caught:
                    http.GetHttpFile(*arguments, **keywords)
                self.assertNotIsInstance(caught.exception, tarnwick.AutomationError)
                self.assertEqual(str(caught.exception), "%s %s" % (listed, message))
        with self.assertRaisesRegex(TypeError, r"Abort\(\) -> None takes 0 arguments \(1 given\)"):
            http.Abort(1)

    def test_text_holding_a_nul_is_refused_before_the_call(self):
        http = self.http
        rows = [
            ("a property", lambda: setattr(http, "UserAgent", "a\0b"), "UserAgent"),
            ("a method's argument",
             lambda: http.GetHttpFileIntoString("127.0.0.1", "/echo/a\0b", "", ""),
             "GetHttpFileIntoString, SourceFilePath"),
            ("without type information",
             lambda: tarnwick._dispatch._BoundMember(http, "GetHttpFileIntoString",
                                                     tarnwick.get_dispid(http, "GetHttpFile"),
                                                     1)("127.0.0.1", "/a\0", "", ""),
             "GetHttpFileIntoString, argument 2"),
        ]
        for what, action, where in rows:
            with self.subTest(what):
                with self.assertRaises(ValueError) as caught:
                    action()
                self.assertIn(where, str(caught.exception))
                self.assertIn("NUL", str(caught.exception))
        self.assertEqual(http.UserAgent, "", "nothing was assigned")

    def test_an_unknown_member_raises_automation_error_with_unknown_name(self):
        with self.assertRaises(tarnwick.AutomationError) as caught:
            self.http.NoSuchMember
        error = caught.exception
        self.assertEqual(error.hresult, tarnwick.DISP_E_UNKNOWNNAME)
        self.assertEqual(error.hresult & 0xFFFFFFFF, 0x80020006)
        self.assertEqual((error.member, error.description), ("NoSuchMember", "Unknown name."))
        self.assertIsInstance(error, AttributeError)
        self.assertFalse(hasattr(self.http, "NoSuchMember"))
        self.assertIsNone(getattr(self.http, "NoSuchMember", None))
        with self.assertRaises(tarnwick.UnknownNameError):
            self.http.NoSuchMember = 1
        with self.assertRaises(tarnwick.UnknownNameError):
            tarnwick.get_dispid(self.http, "NoSuchMember")
        self.assertEqual(tarnwick.get_dispid(self.http, "port"), 30)

    def test_values_python_cannot_pass_fail_before_the_call(self):
        with self.assertRaises(OverflowError):
            self.http.Port = 1 << 31
        with self.assertRaises(TypeError):
            self.http.Port = object()
        self.assertEqual(self.http.Port, 80)


class PythonTools(unittest.TestCase):
    """What help(), pydoc, inspect, rlcompleter and dir() make of the package and an object."""

    def setUp(self):
        self.http = tarnwick.Dispatch(support.PROGID)
        self.addCleanup(self.http.close)

    def test_signatures_and_docstrings_come_from_the_type_information(self):
        http = self.http
        rows = [
            (http.GetHttpFile, "(IPAddress: str, SourceFilePath: str, DestinationFilePath: str, "
                               "ProxyUserName: str, ProxyPassword: str) -> int",
             "method GetHttpFile"),
            (http.GetHttpFileIntoString, "(IPAddress: str, SourceFilePath: str, "
                                         "ProxyUserName: str, ProxyPassword: str) -> str",
             "method GetHttpFileIntoString"),
            (http.Abort, "() -> None", "method Abort"),
        ]
        for method, signature, help_string in rows:
            with self.subTest(method.__name__):
                self.assertEqual(str(inspect.signature(method)), signature)
                self.assertTrue(method.__doc__.startswith(help_string + "\n"), method.__doc__)
                self.assertIn(method.__name__ + signature, method.__doc__.replace(" -> ", " -> "))
        properties = [("Port", "property Port", "Port: int (read and write)"),
                      ("MakeOffLine", "property MakeOffLine", "MakeOffLine: int (write-only)"),
                      ("HttpStatus", "property HttpStatus", "HttpStatus: int (read-only)"),
                      ("ShowErrorMessage", "property ShowErrorMessage",
                       "ShowErrorMessage: str (read-only)")]
        for name, help_string, kind in properties:
            with self.subTest(name):
                doc = inspect.getdoc(getattr(type(http), name))
                self.assertEqual(doc, "%s\n\n%s" % (help_string, kind))

    def test_help_shows_the_package_and_the_object_s_members(self):
        package = pydoc.render_doc(tarnwick, renderer=pydoc.plaintext)
        for shown in ("Dispatch(progid: str)", "DispatchWithEvents(progid: str",
                      "WithEvents(obj: tarnwick._dispatch.AutomationObject",
                      "class AutomationError", "class UnknownNameError", "get_dispid(",
                      "DISP_E_UNKNOWNNAME"):
            with self.subTest(shown):
                self.assertIn(shown, package)
        for name in tarnwick.__all__:
            self.assertTrue(hasattr(tarnwick, name), name)
        text = pydoc.render_doc(self.http, renderer=pydoc.plaintext)
        for shown in ("class IHttpComp2(tarnwick._dispatch.AutomationObject)",
                      "GetHttpFile(self, IPAddress: str, SourceFilePath: str",
                      "method GetHttpFile", "PutHttpFile(self", "Abort(self) -> None",
                      "MakeOffLine\n |      property MakeOffLine", "Port: int (read and write)"):
            with self.subTest(shown):
                self.assertIn(shown, text)

    @unittest.skipUnless(support.PROJECT_VERSION, "the CMake project's version is unknown here")
    def test_the_version_is_the_cmake_project_s(self):
        self.assertEqual(tarnwick.__version__.split("+")[0], support.PROJECT_VERSION)

    def test_tab_completion_lists_the_members(self):
        completer = rlcompleter.Completer({"http": self.http})

        def completions(text):
            found, state = [], 0
            while True:
                match = completer.complete(text, state)
                if match is None:
                    return found
                found.append(match)
                state += 1

        rows = [("http.Make", ["http.MakeOffLine"]),
                ("http.GetHttpFileInto", ["http.GetHttpFileIntoString(",
                                          "http.GetHttpFileIntoVar("]),
                ("http.Por", ["http.Port"]),
                ("http.Ab", ["http.Abort()"])]
        for text, expected in rows:
            with self.subTest(text):
                self.assertEqual(sorted(completions(text)), expected)
        everything = completions("http.")
        for member in ("http.ShowErrorMessage", "http.HttpStatus", "http.close()"):
            self.assertIn(member, everything)
        self.assertFalse(hasattr(self.http, "MakeOffLine"), "write-only")
        self.assertTrue(hasattr(self.http, "Port"))


class Creation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        clsid_missing = "{4C2D2B58-0D7E-4F43-9A11-6E1B7F5C0A01}"
        registry.set_value("Tarnwick.MissingLibrary.1\\CLSID", None, clsid_missing)
        registry.set_value("CLSID\\%s\\InprocServer32" % clsid_missing, None,
                           "/nonexistent/libMissing.so")
        registry.set_value("Tarnwick.Unregistered.1\\CLSID", None,
                           "{4C2D2B58-0D7E-4F43-9A11-6E1B7F5C0A02}")

    def test_the_version_independent_progid_follows_cur_ver(self):
        with tarnwick.Dispatch("Tarnwick.HTTP") as http:
            self.assertEqual(http.Port, 80)

    def test_a_class_is_created_by_its_clsid_too(self):
        clsid = GUID()
        lib = _runtime.library()
        self.assertEqual(lib.CLSIDFromProgID(_runtime.wide(support.PROGID), byref(clsid)), 0)
        for text in (str(clsid), str(clsid).lower()):
            with self.subTest(text):
                with tarnwick.Dispatch(text) as http:
                    self.assertEqual(type(http).__name__, "IHttpComp2")
                    self.assertEqual(http.Port, 80)

    def test_what_names_no_class_is_refused_before_creation(self):
        rows = [(None, TypeError, "ProgID.*not NoneType"), (42, TypeError, "not int"),
                (b"Tarnwick.HTTP.1", TypeError, "not bytes"),
                ("Tarnwick.HTTP.1\0x", ValueError, "NUL")]
        for progid, error, message in rows:
            for create in (tarnwick.Dispatch, lambda p: tarnwick.DispatchWithEvents(p, Recorder)):
                with self.subTest(progid=progid, create=create):
                    with self.assertRaisesRegex(error, message):
                        create(progid)

    def test_classes_that_cannot_be_created_raise_automation_error(self):
        rows = [
            ("Tarnwick.NoSuchClass.1", tarnwick.CO_E_CLASSSTRING, "Invalid class string."),
            ("{4C2D2B58-0D7E-4F43-9A11}", tarnwick.CO_E_CLASSSTRING, "Invalid class string."),
            ("{4C2D2B58-0D7E-4F43-9A11-6E1B7F5C0A03}", tarnwick.REGDB_E_CLASSNOTREG,
             "Class not registered."),
            ("Tarnwick.Unregistered.1", tarnwick.REGDB_E_CLASSNOTREG, "Class not registered."),
            # Described by the runtime's error information.
            ("Tarnwick.MissingLibrary.1", tarnwick.CO_E_DLLNOTFOUND, "/nonexistent/libMissing.so"),
        ]
        for progid, hresult, description in rows:
            for create in (tarnwick.Dispatch,
                           lambda p: tarnwick.DispatchWithEvents(p, Recorder)):
                with self.subTest(progid=progid, create=create):
                    with self.assertRaises(tarnwick.AutomationError) as caught:
                        create(progid)
                    self.assertEqual(caught.exception.hresult, hresult)
                    self.assertEqual(caught.exception.member, progid)
                    self.assertIn(description, caught.exception.description)


class Lifetime(unittest.TestCase):
    def release_ways(self):
        def close(obj):
            obj.close()

        def with_block(obj):
            with obj as same:
                self.assertIs(same, obj)
                self.assertEqual(same.Port, 80)

        return [("close", close), ("with", with_block), ("garbage collection", None)]

    def test_objects_are_released_and_their_events_unadvised(self):
        creators = [("Dispatch", lambda: tarnwick.Dispatch(support.PROGID), 0),
                    ("DispatchWithEvents",
                     lambda: tarnwick.DispatchWithEvents(support.PROGID, Recorder), 1)]
        for kind, create, sinks in creators:
            for way, release in self.release_ways():
                with self.subTest(kind=kind, way=way):
                    obj = create()
                    pointer = pointer_of(obj)
                    # The test's own reference keeps the object alive past the wrapper.
                    _runtime.add_ref(pointer)
                    advised = advised_sinks(pointer)
                    self.assertEqual(len(advised), sinks)
                    for sink in advised:
                        _runtime.release(sink)
                    if release is None:
                        del obj
                        gc.collect()
                    else:
                        release(obj)
                        with self.assertRaises(ValueError):
                            obj.Port
                        self.assertIn("released", repr(obj))
                        obj.close()  # a second close does nothing
                    self.assertEqual(advised_sinks(pointer), [], "unadvised")
                    self.assertEqual(_runtime.release(pointer), 0, "the wrapper let go")


class Events(unittest.TestCase):
    """The handler behind an advised sink, called as the object calls its sinks."""

    class Handler:
        def __init__(self):
            self.calls = []
            self.port_seen = self.Port  # the object's members are there already
            # Names that are members only when spelt otherwise: the handler's own.
            self.port = 0
            self.date = None

        def OnProgress(self, received, total):
            self.calls.append((received, total))

    def test_the_handler_is_the_object_and_keeps_its_own_state(self):
        obj = tarnwick.DispatchWithEvents(support.PROGID, self.Handler)
        self.addCleanup(obj.close)
        self.assertIsInstance(obj, self.Handler)
        self.assertIsInstance(obj, tarnwick.AutomationObject)
        self.assertEqual((obj.calls, obj.port_seen), ([], 80))
        self.assertEqual((vars(obj)["port"], obj.port, obj.Port), (0, 0, 80))
        self.assertIsNone(obj.date)
        self.assertEqual(obj.Date, "")
        obj.Port = 8090  # a member's name sets the property
        self.assertEqual(obj.Port, 8090)
        self.assertNotIn("Port", vars(obj))
        obj.note = "mine"  # any other name is the handler's own
        self.assertEqual(vars(obj)["note"], "mine")

    def test_events_call_on_methods_with_converted_arguments(self):
        obj = tarnwick.DispatchWithEvents(support.PROGID, self.Handler)
        self.addCleanup(obj.close)
        [sink] = advised_sinks(pointer_of(obj))
        try:
            self.assertEqual(invoke_sink(sink, 1, 512.0, 4096.0), 0)
            self.assertEqual(invoke_sink(sink, 1, 4096.0, -1.0), 0)
            self.assertEqual(obj.calls, [(512.0, 4096.0), (4096.0, -1.0)])
            self.assertIs(type(obj.calls[0][0]), float)
            self.assertEqual(invoke_sink(sink, 77), tarnwick.DISP_E_MEMBERNOTFOUND)
        finally:
            _runtime.release(sink)

    def test_a_failing_or_missing_handler_method_does_not_reach_the_object(self):
        class Failing:
            def OnProgress(self, received, total):
                raise RuntimeError("handler broke at %d" % received)

        class Deaf:
            pass

        rows = [(Failing, tarnwick.DISP_E_EXCEPTION, "handler broke at 7"), (Deaf, 0, "")]
        for handler, hresult, printed in rows:
            with self.subTest(handler=handler.__name__):
                obj = tarnwick.DispatchWithEvents(support.PROGID, handler)
                self.addCleanup(obj.close)
                [sink] = advised_sinks(pointer_of(obj))
                errors = io.StringIO()
                try:
                    with contextlib.redirect_stderr(errors):
                        self.assertEqual(invoke_sink(sink, 1, 7.0, 8.0), hresult)
                finally:
                    _runtime.release(sink)
                self.assertIn(printed, errors.getvalue())
                if printed:
                    self.assertIn("OnProgress", errors.getvalue())


class ExistingObjectEvents(unittest.TestCase):
    """WithEvents: events of an object made before, to a handler that is not the object."""

    def test_events_reach_a_handler_of_an_existing_object(self):
        http = tarnwick.Dispatch(support.PROGID)
        self.addCleanup(http.close)
        # A second wrapper made from a pointer (as a result is) knows no ProgID: its class is
        # found in the type library.
        _runtime.add_ref(pointer_of(http))
        result = tarnwick._dispatch._wrap(pointer_of(http))
        self.addCleanup(result.close)
        for what, obj in (("from Dispatch", http), ("a result", result)):
            with self.subTest(what):
                handler = tarnwick.WithEvents(obj, Recorder)
                self.assertIs(type(handler), Recorder)
                [sink] = advised_sinks(pointer_of(obj))
                try:
                    self.assertEqual(invoke_sink(sink, 1, 5.0, 10.0), 0)
                finally:
                    _runtime.release(sink)
                self.assertEqual(handler.calls, [(5.0, 10.0)])
                del handler
                gc.collect()
                self.assertEqual(advised_sinks(pointer_of(obj)), [],
                                 "unadvised with the handler")
        self.assertEqual(http.Port, 80, "the object lives on")

    def test_releasing_the_object_unadvises_its_handlers(self):
        http = tarnwick.Dispatch(support.PROGID)
        pointer = pointer_of(http)
        _runtime.add_ref(pointer)
        handlers = [tarnwick.WithEvents(http, Recorder) for _ in range(2)]
        self.assertEqual(len(advised_sinks(pointer)), 2)
        http.close()
        for sink in advised_sinks(pointer):
            _runtime.release(sink)
        self.assertEqual(advised_sinks(pointer), [])
        self.assertEqual(_runtime.release(pointer), 0)
        self.assertEqual([h.calls for h in handlers], [[], []])
        with self.assertRaises(TypeError):
            tarnwick.WithEvents(object(), Recorder)


class Conversions(unittest.TestCase):
    def round_trip(self, value):
        variant = VARIANT()
        _variant.to_variant(value, variant)
        try:
            return variant.vt, _variant.from_variant(variant, None)
        finally:
            _variant.clear(variant)

    def test_python_values_round_trip_through_variants(self):
        rows = [
            ("text", _runtime.VT_BSTR, "text"),
            ("", _runtime.VT_BSTR, ""),
            ("Gr\u00fc\u00dfe \U0001F600", _runtime.VT_BSTR, "Gr\u00fc\u00dfe \U0001F600"),
            (7, _runtime.VT_I4, 7),
            (-(1 << 31), _runtime.VT_I4, -(1 << 31)),
            ((1 << 31) - 1, _runtime.VT_I4, (1 << 31) - 1),
            (True, _runtime.VT_I4, 1),
            (False, _runtime.VT_I4, 0),
            (2.5, _runtime.VT_R8, 2.5),
            (None, _runtime.VT_EMPTY, None),
            (b"\x00\x01\xfe\xff", _runtime.VT_ARRAY | _runtime.VT_UI1, b"\x00\x01\xfe\xff"),
            (b"", _runtime.VT_ARRAY | _runtime.VT_UI1, b""),
            (bytearray(b"ab"), _runtime.VT_ARRAY | _runtime.VT_UI1, b"ab"),
            (memoryview(b"cd"), _runtime.VT_ARRAY | _runtime.VT_UI1, b"cd"),
        ]
        for value, vt, back in rows:
            with self.subTest(value=value):
                self.assertEqual(self.round_trip(value), (vt, back))

    def test_variants_of_the_object_become_python_values(self):
        lib = _runtime.library()
        text = _runtime.alloc_bstr("by reference")
        self.addCleanup(lib.SysFreeString, text)
        number = ctypes.c_int32(-12)
        double = c_double(0.25)
        text_slot = c_void_p(text)

        def variant(vt, **fields):
            v = VARIANT()
            v.vt = vt
            for name, value in fields.items():
                setattr(v.u, name, value)
            return v

        rows = [
            ("VT_NULL", variant(_runtime.VT_NULL), None),
            ("null BSTR", variant(_runtime.VT_BSTR, bstrVal=None), None),
            ("VT_UI1", variant(_runtime.VT_UI1, bVal=200), 200),
            ("VT_INT", variant(_runtime.VT_INT, intVal=-5), -5),
            ("VT_BOOL true", variant(_runtime.VT_BOOL, boolVal=-1), True),
            ("VT_BOOL false", variant(_runtime.VT_BOOL, boolVal=0), False),
            ("VT_ERROR", variant(_runtime.VT_ERROR, scode=tarnwick.DISP_E_PARAMNOTFOUND),
             tarnwick.DISP_E_PARAMNOTFOUND),
            ("VT_BYREF|VT_I4", variant(_runtime.VT_BYREF | _runtime.VT_I4,
                                       byref=ctypes.addressof(number)), -12),
            ("VT_BYREF|VT_R8", variant(_runtime.VT_BYREF | _runtime.VT_R8,
                                       byref=ctypes.addressof(double)), 0.25),
            ("VT_BYREF|VT_BSTR", variant(_runtime.VT_BYREF | _runtime.VT_BSTR,
                                         byref=ctypes.addressof(text_slot)), "by reference"),
        ]
        for what, value, expected in rows:
            with self.subTest(what):
                converted = _variant.from_variant(value, None)
                self.assertEqual(converted, expected)
                self.assertIs(type(converted), type(expected))
        with self.assertRaises(TypeError):
            _variant.from_variant(variant(_runtime.VT_VOID), None)

    def test_values_without_a_variant_form_are_refused(self):
        for value, error in ((1 << 31, OverflowError), (-(1 << 31) - 1, OverflowError),
                             (object(), TypeError), ([1, 2], TypeError)):
            with self.subTest(value=value):
                variant = VARIANT()
                with self.assertRaises(error):
                    _variant.to_variant(value, variant)
                self.assertEqual(variant.vt, _runtime.VT_EMPTY)

    def test_automation_objects_travel_as_dispatch_pointers(self):
        with tarnwick.Dispatch(support.PROGID) as http:
            http.Port = 8123
            variant = VARIANT()
            _variant.to_variant(http, variant)
            self.assertEqual(variant.vt, _runtime.VT_DISPATCH)
            self.assertEqual(variant.u.pdispVal, pointer_of(http))
            other = _variant.from_variant(variant, tarnwick._dispatch._wrap)
            _variant.clear(variant)
            self.assertEqual(other.Port, 8123, "the same object")
            other.close()
            self.assertEqual(http.Port, 8123, "each wrapper holds a reference of its own")


class RuntimeLookup(unittest.TestCase):
    """Which library the package loads, in a fresh interpreter each time."""

    def run_python(self, code, **env):
        environment = support.package_environment()
        environment.pop("TARNWICK_RUNTIME", None)
        environment.update(env)
        return subprocess.run([sys.executable, "-c", code], env=environment,
                              capture_output=True, text=True, timeout=60)

    def test_the_library_is_found_in_order(self):
        runtime = os.path.realpath(support.RUNTIME)
        folder = os.path.dirname(support.RUNTIME)
        missing = "/nonexistent/libtarnwickautomation.so.1"
        show = ("import os, tarnwick, tarnwick._config as c; c.RUNTIME = %r or None; "
                "print(os.path.realpath(tarnwick.runtime_path()))")
        rows = [
            ("TARNWICK_RUNTIME", None, {"TARNWICK_RUNTIME": support.RUNTIME}),
            ("TARNWICK_RUNTIME before the configured path", missing,
             {"TARNWICK_RUNTIME": support.RUNTIME}),
            ("the configured path", support.RUNTIME, {}),
            ("the system's loader after a configured path that is gone", missing,
             {"LD_LIBRARY_PATH": folder}),
        ]
        for what, configured, env in rows:
            with self.subTest(what):
                done = self.run_python(show % configured, **env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.strip(), runtime)

    def test_a_runtime_that_does_not_load_is_named_in_the_error(self):
        missing = "/nonexistent/libtarnwickautomation.so.1"
        code = ("import tarnwick\ntry:\n    tarnwick.Dispatch('Tarnwick.HTTP.1')\n"
                "except tarnwick.RuntimeNotFoundError as error:\n"
                "    assert isinstance(error, OSError)\n    print(error)\n")
        done = self.run_python(code, TARNWICK_RUNTIME=missing)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(missing, done.stdout)
        self.assertIn("TARNWICK_RUNTIME", done.stdout)
        # An explicit TARNWICK_RUNTIME is the only place tried.
        self.assertNotIn("system", done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
