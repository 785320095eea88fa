// Late-bound calls from the client's side: a member invoked by dispatch id or by name with its
// arguments given in their declared order, for hosts (the tools, the sample's wrapper, tests and
// any other caller).
//
// The C functions build the DISPPARAMS that IDispatch::Invoke expects (the last argument first;
// a put passes its value as the one argument named DISPID_PROPERTYPUT) and call Invoke; they add
// nothing of their own: the thread's error information is neither cleared nor read, the
// arguments stay the caller's, and what Invoke returns is returned as it is. Any thread the
// object may be called from.
//
// Below them, for C++ callers only, header-only helpers over the same functions: arguments made
// from UTF-8 text or 32-bit values and freed on every path, and an EXCEPINFO that frees its
// texts. Any C++ host that links the runtime may use them.
#pragma once

#include "AutomationTypes.h"
#include "Interfaces.h"

TARNWICK_BEGIN_C

// The dispatch id of the member named name (UTF-8, NUL-terminated): GetIDsOfNames of one name.
// E_POINTER for a null object, name or id; E_OUTOFMEMORY; otherwise the object's HRESULT
// (DISP_E_UNKNOWNNAME for a name it does not know).
TARNWICK_API HRESULT TarnwickGetDispid(IDispatch* object, const char* name, DISPID* id);

// Invokes member id of kind flags (DISPATCH_METHOD, DISPATCH_PROPERTYGET, both, or
// DISPATCH_PROPERTYPUT) with argCount arguments, args[0] the first in declared order (null when
// argCount is 0). result, excepInfo and argErr are handed to Invoke as they are (each may be
// null). E_POINTER for a null object or a null args with a count; E_OUTOFMEMORY; otherwise
// Invoke's HRESULT.
TARNWICK_API HRESULT TarnwickInvokeByDispid(IDispatch* object, DISPID id, WORD flags,
                                            const VARIANT* args, UINT argCount, VARIANT* result,
                                            EXCEPINFO* excepInfo, UINT* argErr);

// TarnwickGetDispid, then TarnwickInvokeByDispid; a failure to find the name is returned as it is.
TARNWICK_API HRESULT TarnwickInvokeByName(IDispatch* object, const char* name, WORD flags,
                                          const VARIANT* args, UINT argCount, VARIANT* result,
                                          EXCEPINFO* excepInfo, UINT* argErr);

TARNWICK_END_C

#ifdef __cplusplus

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Strings.h"
#include "Variant.h"

namespace tarnwick::automation {

// One argument of a call: UTF-8 text (passed as VT_BSTR) or a 32-bit value (VT_I4). Refers to
// the text; the call makes its own string.
struct CallArgument {
  CallArgument(std::string_view text) : IsText(true), Text(text) {}  // NOLINT: implicit on purpose
  CallArgument(const std::string& text) : IsText(true), Text(text) {}  // NOLINT
  CallArgument(const char* text) : IsText(true), Text(text) {}         // NOLINT
  CallArgument(LONG value) : Value(value) {}                           // NOLINT
  bool IsText = false;
  std::string_view Text;
  LONG Value = 0;
};

// The argument values of one call, in declared order; frees every string it made. Throws
// std::bad_alloc when memory runs out (nothing is left allocated then).
class CallArguments {
 public:
  CallArguments(std::initializer_list<CallArgument> arguments) {
    values_.reserve(arguments.size());
    for (const CallArgument& argument : arguments) Append(argument);
  }
  explicit CallArguments(const std::vector<std::string>& texts) {
    values_.reserve(texts.size());
    for (const std::string& text : texts) Append(CallArgument(text));
  }
  ~CallArguments() {
    for (VARIANT& value : values_) VariantClear(&value);
  }
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;

  const VARIANT* Data() const { return values_.empty() ? nullptr : values_.data(); }
  UINT Count() const { return static_cast<UINT>(values_.size()); }

 private:
  void Append(const CallArgument& argument) {
    VARIANT value;
    VariantInit(&value);
    if (argument.IsText) {
      value.bstrVal = BstrFromUtf8(argument.Text);
      value.vt = VT_BSTR;
    } else {
      value.vt = VT_I4;
      value.lVal = argument.Value;
    }
    values_.push_back(value);  // reserved: does not throw
  }

  std::vector<VARIANT> values_;
};

// Owns the texts that Invoke may put into an EXCEPINFO; starts empty.
class ExcepInfo {
 public:
  ExcepInfo() : info_{} {}
  ~ExcepInfo() {
    SysFreeString(info_.bstrSource);
    SysFreeString(info_.bstrDescription);
    SysFreeString(info_.bstrHelpFile);
  }
  ExcepInfo(const ExcepInfo&) = delete;
  ExcepInfo& operator=(const ExcepInfo&) = delete;
  EXCEPINFO* Get() { return &info_; }
  EXCEPINFO* operator->() { return &info_; }

 private:
  EXCEPINFO info_;
};

// TarnwickGetDispid for a C++ string.
inline HRESULT DispidOfName(IDispatch* object, const std::string& name, DISPID* id) {
  return TarnwickGetDispid(object, name.c_str(), id);
}

// TarnwickInvokeByDispid with CallArguments. A null excepInfo or argErr is replaced by a
// temporary (the exception's texts freed), so that every object gets somewhere to write.
inline HRESULT InvokeByDispid(IDispatch* object, DISPID id, WORD flags,
                              const CallArguments& arguments, VARIANT* result,
                              EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr) {
  ExcepInfo ignored;
  UINT ignoredArgErr = 0;
  return TarnwickInvokeByDispid(object, id, flags, arguments.Data(), arguments.Count(), result,
                                excepInfo ? excepInfo : ignored.Get(),
                                argErr ? argErr : &ignoredArgErr);
}

// DispidOfName, then InvokeByDispid.
inline HRESULT InvokeByName(IDispatch* object, const std::string& name, WORD flags,
                            const CallArguments& arguments, VARIANT* result,
                            EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr) {
  DISPID id = 0;
  HRESULT hr = DispidOfName(object, name, &id);
  if (FAILED(hr)) return hr;
  return InvokeByDispid(object, id, flags, arguments, result, excepInfo, argErr);
}

}  // namespace tarnwick::automation

#endif  // __cplusplus
