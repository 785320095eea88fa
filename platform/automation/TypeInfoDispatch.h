// IDispatch done once for server objects whose dual interface a type information describes: the
// component's objects, the test servers and any other C++ server.
//
//   class TestObject final : public TypeInfoDispatch<TestObject, ITestObject>, ... {
//    public:
//     // The type information of ITestObject, borrowed (no reference is handed out).
//     HRESULT BorrowTypeInfo(ITypeInfo** info) noexcept;
//     ...
//   };
//
// TypeInfoDispatch<Derived, Interface> derives from Interface (an IDispatch) and implements its
// four IDispatch methods; Derived implements IUnknown and the interface's own methods.
// - GetTypeInfoCount is 1. GetTypeInfo(0) hands out the borrowed information with one new
//   reference; another index is DISP_E_BADINDEX; a failure of BorrowTypeInfo is returned as it
//   is (the object works early-bound without it), *typeInfo null.
// - GetIDsOfNames and Invoke take only IID_NULL as their reserved identifier
//   (DISP_E_UNKNOWNINTERFACE otherwise) and forward to DispGetIDsOfNames and DispInvoke
//   (TypeLib.h), Invoke with the object's Interface pointer as the instance. Invoke clears the
//   thread's error information first, so that a stale error from an earlier call is never
//   reported as this call's, also when the type information cannot be had.
// - BorrowTypeInfo may be called from any thread that calls the object; a failure is not
//   remembered by the base, so a later call may succeed (a library registered in between).
// A Derived that answers Invoke itself (a test double) overrides Invoke; the base does not mind.
//
// Header only, C++ only; it uses the runtime's exported functions, nothing internal.
#pragma once

#include "ErrorInfo.h"
#include "Interfaces.h"
#include "TypeLib.h"

#ifdef __cplusplus

namespace tarnwick::automation {

template <class Derived, class Interface>
class TypeInfoDispatch : public Interface {
 public:
  HRESULT GetTypeInfoCount(UINT* count) noexcept override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) noexcept override {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeInfo* info = nullptr;
    HRESULT hr = Self()->BorrowTypeInfo(&info);
    if (FAILED(hr)) return hr;
    info->AddRef();
    *typeInfo = info;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT nameCount, LCID,
                        DISPID* ids) noexcept override {
    if (!(reserved == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = Self()->BorrowTypeInfo(&info);
    if (FAILED(hr)) return hr;
    return DispGetIDsOfNames(info, names, nameCount, ids);
  }
  HRESULT Invoke(DISPID id, REFIID reserved, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) noexcept override {
    SetErrorInfo(0, nullptr);
    if (!(reserved == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = Self()->BorrowTypeInfo(&info);
    if (FAILED(hr)) return hr;
    return DispInvoke(static_cast<Interface*>(this), info, id, flags, params, result, excepInfo,
                      argErr);
  }

 protected:
  TypeInfoDispatch() = default;
  ~TypeInfoDispatch() = default;

 private:
  Derived* Self() noexcept { return static_cast<Derived*>(this); }
};

}  // namespace tarnwick::automation

#endif  // __cplusplus
