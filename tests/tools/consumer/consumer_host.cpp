// Creates Tarnwick.HTTP.1 by ProgID, sets Port late-bound and reads it back early-bound. Prints
// "Port=N" and exits 0 when both agree.
#include <cstdio>

#include "component/automation/IHttpComp.h"
#include "platform/automation/Automation.h"

int main() {
  CoInitialize(nullptr);
  IDispatch* dispatch = nullptr;
  HRESULT hr =
      TarnwickCreateObject("Tarnwick.HTTP.1", IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr)) {
    std::fprintf(stderr, "consumer_host: create failed: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  // names only borrows the text's pointer, so name has to stay alive until GetIDsOfNames has
  // returned.
  tarnwick::automation::Bstr name("Port");
  LPOLESTR names[] = {name.Get()};
  DISPID id = 0;
  hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 8081;
  // IDispatch takes a property's new value as a named argument: params carries one argument,
  // value, and one name for it, DISPID_PROPERTYPUT.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &putId, 1, 1};
  if (SUCCEEDED(hr))
    hr =
        dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  tarnwick::IHttpComp* comp = nullptr;
  if (SUCCEEDED(hr))
    hr = dispatch->QueryInterface(tarnwick::kIidIHttpComp, reinterpret_cast<void**>(&comp));
  // Each step runs only when the one before it succeeded, so hr keeps the first failure and port
  // stays 0 until get_Port fills it.
  LONG port = 0;
  if (SUCCEEDED(hr)) hr = comp->get_Port(&port);
  // comp is still null when the put failed. Both references go before CoUninitialize.
  if (comp) comp->Release();
  dispatch->Release();
  CoUninitialize();
  if (FAILED(hr)) {
    std::fprintf(stderr, "consumer_host: call failed: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("Port=%d\n", port);
  return port == 8081 ? 0 : 1;
}
