#!/usr/bin/env python3
"""A scripting host in Python, as a real one would be written: standard library ctypes only.

It registers libTarnwickHTTP.so in a temporary registry, creates Tarnwick.HTTP.1 through the
automation runtime, and calls GetHttpFile and GetHeaders by name (GetIDsOfNames, Invoke) against
a small HTTP responder on 127.0.0.1, reading ShowErrorMessage and ContentLength afterwards. It
also advises a sink written in Python (an IDispatch made of ctypes callbacks) on the object's
_IHttpCompEvents connection point and unadvises it.

Usage: host_test.py LIBTARNWICKAUTOMATION LIBTARNWICKHTTP

Every type has its fixed size: HRESULT, DISPID are c_int32, ULONG, LCID c_uint32, OLECHAR is
UTF-16-LE (never c_long or c_wchar, which are 8 and 4 bytes here).
"""

import ctypes
import http.server
import os
import sys
import tempfile
import threading
import unittest
from ctypes import (CFUNCTYPE, POINTER, Structure, Union, byref, c_int32, c_uint8, c_uint16,
                    c_uint32, c_uint64, c_void_p)

RUNTIME_PATH, COMPONENT_PATH = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

HRESULT = c_int32
DISPID = c_int32
S_OK = 0
DISP_E_EXCEPTION = ctypes.c_int32(0x80020009).value
E_NOINTERFACE = ctypes.c_int32(0x80004002).value
E_NOTIMPL = ctypes.c_int32(0x80004001).value
CONNECT_E_NOCONNECTION = ctypes.c_int32(0x80040200).value
CONNECT_E_CANNOTCONNECT = ctypes.c_int32(0x80040202).value
VT_EMPTY, VT_I4, VT_BSTR, VT_INT = 0, 3, 8, 22
DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT = 1, 2, 4
DISPID_PROPERTYPUT = -3
CLSCTX_INPROC_SERVER = 1


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", c_uint8 * 8)]


class _VariantValue(Union):
    _fields_ = [("lVal", c_int32), ("intVal", c_int32), ("bstrVal", c_void_p),
                ("pad", c_uint64 * 2)]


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


assert ctypes.sizeof(GUID) == 16 and ctypes.sizeof(VARIANT) == 24
assert ctypes.sizeof(DISPPARAMS) == 24 and ctypes.sizeof(EXCEPINFO) == 64

runtime = ctypes.CDLL(RUNTIME_PATH)
runtime.SysAllocStringLen.restype = c_void_p
runtime.SysAllocStringLen.argtypes = [c_void_p, c_uint32]
runtime.SysFreeString.restype = None
runtime.SysFreeString.argtypes = [c_void_p]
runtime.SysStringLen.restype = c_uint32
runtime.SysStringLen.argtypes = [c_void_p]
runtime.VariantClear.restype = HRESULT
runtime.VariantClear.argtypes = [POINTER(VARIANT)]
runtime.CoInitialize.restype = HRESULT
runtime.CoInitialize.argtypes = [c_void_p]
runtime.CLSIDFromProgID.restype = HRESULT
runtime.CLSIDFromProgID.argtypes = [c_void_p, POINTER(GUID)]
runtime.CoCreateInstance.restype = HRESULT
runtime.CoCreateInstance.argtypes = [POINTER(GUID), c_void_p, c_uint32, POINTER(GUID),
                                     POINTER(c_void_p)]
IID_NULL = GUID.in_dll(runtime, "IID_NULL")
IID_IUnknown = GUID.in_dll(runtime, "IID_IUnknown")
IID_IDispatch = GUID.in_dll(runtime, "IID_IDispatch")
IID_IConnectionPointContainer = GUID.in_dll(runtime, "IID_IConnectionPointContainer")
# _IHttpCompEvents, the class's outgoing interface: {F1642E64-5F07-4A06-AE94-AAA82804F15A}.
IID_IHttpCompEvents = GUID(0xF1642E64, 0x5F07, 0x4A06,
                           (c_uint8 * 8)(0xAE, 0x94, 0xAA, 0xA8, 0x28, 0x04, 0xF1, 0x5A))


def bstr(text):
    """A new BSTR holding text (UTF-16-LE); the caller frees it."""
    data = text.encode("utf-16-le")
    return runtime.SysAllocStringLen(data, len(data) // 2)


def text_of(value):
    if not value:
        return None
    length = runtime.SysStringLen(value)
    return ctypes.string_at(value, length * 2).decode("utf-16-le")


def method(interface, slot, *argtypes):
    """The vtable slot of interface as a callable taking the interface pointer first."""
    vtable = ctypes.cast(ctypes.cast(interface, POINTER(c_void_p))[0], POINTER(c_void_p))
    return CFUNCTYPE(HRESULT, c_void_p, *argtypes)(vtable[slot])


class LateBound:
    """An IDispatch pointer, called by member name."""

    def __init__(self, pointer):
        self.pointer = pointer

    def release(self):
        method(self.pointer, 2)(self.pointer)
        self.pointer = None

    def id_of(self, name):
        get_ids = method(self.pointer, 5, POINTER(GUID), POINTER(c_void_p), c_uint32, c_uint32,
                         POINTER(DISPID))
        wide = ctypes.create_string_buffer(name.encode("utf-16-le") + b"\0\0")
        names = (c_void_p * 1)(ctypes.cast(wide, c_void_p))
        dispid = DISPID(0)
        hr = get_ids(self.pointer, byref(IID_NULL), names, 1, 0, byref(dispid))
        if hr != S_OK:
            raise OSError("GetIDsOfNames(%s) failed: 0x%08X" % (name, hr & 0xFFFFFFFF))
        return dispid.value

    def invoke(self, name, flags, *arguments):
        """Calls member name with string arguments; returns (type, value) of the result."""
        invoke = method(self.pointer, 6, DISPID, POINTER(GUID), c_uint32, c_uint16,
                        POINTER(DISPPARAMS), POINTER(VARIANT), POINTER(EXCEPINFO),
                        POINTER(c_uint32))
        args = (VARIANT * max(1, len(arguments)))()
        # The last argument comes first.
        for n, argument in enumerate(reversed(arguments)):
            args[n].vt = VT_BSTR
            args[n].u.bstrVal = bstr(argument)
        named = DISPID(DISPID_PROPERTYPUT)
        params = DISPPARAMS(args, ctypes.pointer(named) if flags == DISPATCH_PROPERTYPUT else None,
                            len(arguments), 1 if flags == DISPATCH_PROPERTYPUT else 0)
        result = VARIANT()
        exception = EXCEPINFO()
        arg_err = c_uint32(0)
        hr = invoke(self.pointer, self.id_of(name), byref(IID_NULL), 0, flags, byref(params),
                    byref(result), byref(exception), byref(arg_err))
        for n in range(len(arguments)):
            runtime.VariantClear(byref(args[n]))
        for owned in (exception.bstrSource, exception.bstrDescription, exception.bstrHelpFile):
            runtime.SysFreeString(owned)
        if hr != S_OK:
            raise OSError("Invoke(%s) failed: 0x%08X" % (name, hr & 0xFFFFFFFF))
        try:
            if result.vt in (VT_I4, VT_INT):
                return result.vt, result.u.lVal
            if result.vt == VT_BSTR:
                return result.vt, text_of(result.u.bstrVal)
            return result.vt, None
        finally:
            # The result belongs to this host: it frees the string.
            runtime.VariantClear(byref(result))

    def call(self, name, *arguments):
        return self.invoke(name, DISPATCH_METHOD, *arguments)

    def get(self, name):
        return self.invoke(name, DISPATCH_PROPERTYGET)[1]

    def put(self, name, value):
        self.invoke(name, DISPATCH_PROPERTYPUT, str(value))


class Sink:
    """A host's sink written in Python: an IDispatch whose vtable holds seven ctypes callbacks.
    It counts its references itself and answers IUnknown, IDispatch and _IHttpCompEvents (or
    only IUnknown when deaf)."""

    def __init__(self, deaf=False):
        self.references = 1
        self.calls = []
        self._answered = [bytes(IID_IUnknown)] if deaf else [
            bytes(IID_IUnknown), bytes(IID_IDispatch), bytes(IID_IHttpCompEvents)]
        query = CFUNCTYPE(HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p))
        count = CFUNCTYPE(c_uint32, c_void_p)
        type_info_count = CFUNCTYPE(HRESULT, c_void_p, POINTER(c_uint32))
        type_info = CFUNCTYPE(HRESULT, c_void_p, c_uint32, c_uint32, POINTER(c_void_p))
        ids = CFUNCTYPE(HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p), c_uint32, c_uint32,
                        POINTER(DISPID))
        invoke = CFUNCTYPE(HRESULT, c_void_p, DISPID, POINTER(GUID), c_uint32, c_uint16,
                           POINTER(DISPPARAMS), POINTER(VARIANT), POINTER(EXCEPINFO),
                           POINTER(c_uint32))
        # Kept on the object: the callbacks must live as long as the vtable.
        self._functions = [query(self._query_interface), count(self._add_ref),
                           count(self._release), type_info_count(lambda *_: E_NOTIMPL),
                           type_info(lambda *_: E_NOTIMPL), ids(lambda *_: E_NOTIMPL),
                           invoke(self._invoke)]
        self._vtable = (c_void_p * len(self._functions))(
            *[ctypes.cast(f, c_void_p) for f in self._functions])
        self._object = (c_void_p * 1)(ctypes.addressof(self._vtable))
        self.pointer = ctypes.addressof(self._object)

    def _query_interface(self, this, iid, out):
        if bytes(iid.contents) not in self._answered:
            out[0] = None
            return E_NOINTERFACE
        out[0] = self.pointer
        self.references += 1
        return S_OK

    def _add_ref(self, this):
        self.references += 1
        return self.references

    def _release(self, this):
        self.references -= 1
        return self.references

    def _invoke(self, this, dispid, reserved, lcid, flags, params, result, exception, arg_err):
        self.calls.append(dispid)
        return S_OK


PAGE = ("<html><body>Gr\u00fc\u00dfe from the host test</body></html>\n").encode("utf-8")


class Responder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "host-test-responder"
    sys_version = ""

    def _headers(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()

    def do_GET(self):
        self._headers()
        self.wfile.write(PAGE)

    def do_HEAD(self):
        self._headers()

    def log_message(self, *args):
        pass


class PythonHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        os.environ["TARNWICK_REGISTRY"] = os.path.join(cls.folder.name, "registry.reg")
        component = ctypes.CDLL(COMPONENT_PATH)
        component.DllRegisterServer.restype = HRESULT
        assert component.DllRegisterServer() == S_OK
        assert runtime.CoInitialize(None) in (0, 1)
        cls.server = http.server.HTTPServer(("127.0.0.1", 0), Responder)
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.folder.cleanup()

    def create(self):
        clsid = GUID()
        progid = ctypes.create_string_buffer("Tarnwick.HTTP.1".encode("utf-16-le") + b"\0\0")
        self.assertEqual(runtime.CLSIDFromProgID(progid, byref(clsid)), S_OK)
        pointer = c_void_p()
        self.assertEqual(runtime.CoCreateInstance(byref(clsid), None, CLSCTX_INPROC_SERVER,
                                                  byref(IID_IDispatch), byref(pointer)), S_OK)
        comp = LateBound(pointer)
        self.addCleanup(comp.release)
        comp.put("Port", self.server.server_address[1])
        return comp

    def test_get_http_file_saves_the_page(self):
        comp = self.create()
        target = os.path.join(self.folder.name, "page.html")
        self.assertEqual(comp.call("GetHttpFile", "127.0.0.1", "/index.html", target, "", ""),
                         (VT_INT, 0))
        self.assertEqual(comp.get("ShowErrorMessage"), "")
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), PAGE)

    def test_get_headers_fills_the_properties(self):
        comp = self.create()
        self.assertEqual(comp.call("GetHeaders", "127.0.0.1", "/index.html", "", ""), (VT_INT, 0))
        self.assertEqual(comp.get("ContentLength"), len(PAGE))
        self.assertEqual(comp.get("ContentType"), "text/html; charset=utf-8")
        self.assertEqual(comp.get("ServerType"), "host-test-responder")
        self.assertEqual(comp.get("ShowErrorMessage"), "")

    def test_failures_travel_in_the_result_code_and_show_error_message(self):
        comp = self.create()
        self.assertEqual(comp.call("GetHttpFile", "", "/x", "y", "", ""), (VT_INT, 39))
        self.assertEqual(comp.get("ShowErrorMessage"),
                         "The required input parameters not specified.")
        self.assertEqual(comp.call("GetHeaders", "", "", "", ""), (VT_INT, 39))
        self.assertNotEqual(comp.get("ShowErrorMessage"), "")

    def test_non_ascii_text_round_trips(self):
        comp = self.create()
        comp.put("UserAgent", "H\u00f4te \u65e5\u672c \U0001F600")
        self.assertEqual(comp.get("UserAgent"), "User-Agent: H\u00f4te \u65e5\u672c \U0001F600\r\n")

    def test_a_python_sink_is_advised_on_the_events_point_and_unadvised(self):
        comp = self.create()
        container = c_void_p()
        query = method(comp.pointer, 0, POINTER(GUID), POINTER(c_void_p))
        self.assertEqual(query(comp.pointer, byref(IID_IConnectionPointContainer),
                               byref(container)), S_OK)
        point = c_void_p()
        find = method(container, 4, POINTER(GUID), POINTER(c_void_p))
        self.assertEqual(find(container, byref(IID_IHttpCompEvents), byref(point)), S_OK)
        self.assertEqual(find(container, byref(IID_IDispatch), byref(c_void_p())),
                         CONNECT_E_NOCONNECTION)
        method(container, 2)(container)
        interface = GUID()
        self.assertEqual(method(point, 3, POINTER(GUID))(point, byref(interface)), S_OK)
        self.assertEqual(bytes(interface), bytes(IID_IHttpCompEvents))

        advise = method(point, 5, c_void_p, POINTER(c_uint32))
        unadvise = method(point, 6, c_uint32)
        deaf = Sink(deaf=True)
        cookie = c_uint32(7)
        self.assertEqual(advise(point, deaf.pointer, byref(cookie)), CONNECT_E_CANNOTCONNECT)
        self.assertEqual((cookie.value, deaf.references), (0, 1))
        sink = Sink()
        self.assertEqual(advise(point, sink.pointer, byref(cookie)), S_OK)
        self.assertNotEqual(cookie.value, 0)
        self.assertEqual(sink.references, 2, "the point holds the sink")
        self.assertEqual(unadvise(point, cookie.value + 1), CONNECT_E_NOCONNECTION)
        self.assertEqual(unadvise(point, cookie.value), S_OK)
        self.assertEqual(sink.references, 1, "and lets go of it")
        self.assertEqual(unadvise(point, cookie.value), CONNECT_E_NOCONNECTION)
        self.assertEqual(sink.calls, [], "nothing ran that reports progress")
        method(point, 2)(point)


if __name__ == "__main__":
    unittest.main(verbosity=2)
