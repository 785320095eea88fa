// A create / call / release cycle through the automation runtime, run under LeakSanitizer (the
// sanitizer build) or valgrind (the default build): the component registered in a temporary
// registry, one object made by ProgID, late-bound and early-bound calls that return strings,
// arrays and the failure variant against a scripted server, sinks advised on the events point
// (one unadvised, one left for the object to release), everything released. Exit status 0 when
// every call gave what it should; leaks are the checker's to report.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "component/automation/IHttpComp.h"
#include "platform/automation/ObjectSupport.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace {

using namespace tarnwick;
using automation::Bstr;
using automation::Variant;

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "leak cycle: %s\n", what);
    ++failures;
  }
}

// A sink that counts its references and deletes itself; it is never called here.
class Sink final
    : public automation::ComObject<Sink, automation::PlainCount<1>,
                                   automation::Answer<IDispatch, IID_IUnknown, IID_IDispatch>> {
 public:
  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    return S_OK;
  }
};

// Two sinks on the object's events point: one advised and unadvised, one left advised.
void AdviseSinks(IDispatch* dispatch) {
  IConnectionPointContainer* container = nullptr;
  Check(dispatch->QueryInterface(IID_IConnectionPointContainer,
                                 reinterpret_cast<void**>(&container)) == S_OK,
        "IConnectionPointContainer");
  if (!container) return;
  IConnectionPoint* point = nullptr;
  Check(container->FindConnectionPoint(kIidIHttpCompEvents, &point) == S_OK,
        "FindConnectionPoint");
  container->Release();
  if (!point) return;
  Sink* passing = new Sink();
  Sink* staying = new Sink();
  DWORD passingCookie = 0, stayingCookie = 0;
  Check(point->Advise(passing, &passingCookie) == S_OK, "Advise");
  Check(point->Advise(staying, &stayingCookie) == S_OK, "Advise a second sink");
  IEnumConnections* connections = nullptr;
  Check(point->EnumConnections(&connections) == S_OK, "EnumConnections");
  if (connections) {
    CONNECTDATA got[2] = {};
    ULONG fetched = 0;
    Check(connections->Next(2, got, &fetched) == S_OK && fetched == 2, "two connections");
    for (ULONG n = 0; n < fetched; ++n) got[n].pUnk->Release();
    connections->Release();
  }
  Check(point->Unadvise(passingCookie) == S_OK, "Unadvise");
  passing->Release();
  staying->Release();
  point->Release();
}

HRESULT CallByName(IDispatch* dispatch, const char* name, WORD flags,
                   const std::vector<std::string>& arguments, VARIANT* result) {
  return automation::InvokeByName(dispatch, name, flags, automation::CallArguments(arguments),
                                  result);
}

void Cycle(std::uint16_t port) {
  IDispatch* dispatch = nullptr;
  Check(TarnwickCreateObject(kProgIdHttpComp, IID_IDispatch, reinterpret_cast<void**>(&dispatch)) ==
            S_OK,
        "create by ProgID");
  if (!dispatch) return;
  const std::string portText = std::to_string(port);
  Check(CallByName(dispatch, "Port", DISPATCH_PROPERTYPUT, {portText}, nullptr) == S_OK,
        "put Port");
  Check(CallByName(dispatch, "UserAgent", DISPATCH_PROPERTYPUT, {"leak check"}, nullptr) == S_OK,
        "put UserAgent");
  {
    Variant text;
    Check(CallByName(dispatch, "GetHttpFileIntoString", DISPATCH_METHOD,
                     {"127.0.0.1", "/page", "", ""}, text.Get()) == S_OK &&
              text->vt == VT_BSTR && text->bstrVal,
          "GetHttpFileIntoString");
  }
  {
    Variant bytes;
    Check(CallByName(dispatch, "GetHttpFileIntoVar", DISPATCH_METHOD,
                     {"127.0.0.1", "/page", "", ""}, bytes.Get()) == S_OK &&
              bytes->vt == (VT_ARRAY | VT_UI1),
          "GetHttpFileIntoVar");
  }
  {
    Variant failed;
    Check(CallByName(dispatch, "GetHttpFileIntoVar", DISPATCH_METHOD, {"", "", "", ""},
                     failed.Get()) == S_OK &&
              failed->vt == VT_UI1,
          "GetHttpFileIntoVar failure variant");
  }
  {
    Variant code, length, message, agent;
    Check(CallByName(dispatch, "GetHeaders", DISPATCH_METHOD, {"127.0.0.1", "/page", "", ""},
                     code.Get()) == S_OK,
          "GetHeaders");
    Check(CallByName(dispatch, "ContentLength", DISPATCH_PROPERTYGET, {}, length.Get()) == S_OK,
          "ContentLength");
    Check(CallByName(dispatch, "ShowErrorMessage", DISPATCH_PROPERTYGET, {}, message.Get()) == S_OK,
          "ShowErrorMessage");
    // The result is not wanted: the dispatcher frees the returned string itself.
    Check(CallByName(dispatch, "UserAgent", DISPATCH_PROPERTYGET, {}, nullptr) == S_OK,
          "UserAgent without a result");
    Check(CallByName(dispatch, "NoSuchMember", DISPATCH_METHOD, {}, agent.Get()) ==
              DISP_E_UNKNOWNNAME,
          "unknown name");
  }
  AdviseSinks(dispatch);
  IHttpComp* comp = nullptr;
  Check(dispatch->QueryInterface(kIidIHttpComp, reinterpret_cast<void**>(&comp)) == S_OK,
        "QueryInterface");
  if (comp) {
    Bstr text;
    // GetHeaders has overwritten the stored line with what the reply said; any text will do.
    Check(comp->get_UserAgent(text.Out()) == S_OK && text.Get(), "get_UserAgent");
    Bstr value("proxy:1");
    Check(comp->put_ProxyDetails(value.Get()) == S_OK, "put_ProxyDetails");
    comp->Release();
  }
  dispatch->Release();
}

}  // namespace

int main() {
  test::TempDir temp;
  ::setenv("TARNWICK_REGISTRY", temp.File("registry.reg").c_str(), 1);
  void* library = ::dlopen(TARNWICK_HTTP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "leak cycle: cannot load %s\n", TARNWICK_HTTP_LIBRARY_PATH);
    return 1;
  }
  auto registerServer = reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
  auto canUnload = reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllCanUnloadNow"));
  Check(registerServer && registerServer() == S_OK, "DllRegisterServer");
  CoInitialize(nullptr);
  {
    test::ScriptedServer server(
        test::Script().Send(test::HttpReply(200, {"Content-Type: text/plain"}, "leak check body")));
    for (int round = 0; round < 3; ++round) Cycle(server.Port());
  }
  Check(canUnload && canUnload() == S_OK, "DllCanUnloadNow after the cycle");
  CoUninitialize();
  return failures == 0 ? 0 : 1;
}
