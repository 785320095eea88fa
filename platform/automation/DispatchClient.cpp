/*
 * Client-side wrappers that turn a name into a dispatch id and a plain argument array into the
 * DISPPARAMS of IDispatch::Invoke. TarnwickInvokeByName chains the other two, passing the id from
 * the first to the second.
 */
#include "DispatchClient.h"

#include <new>
#include <string>
#include <vector>

#include "Strings.h"

TARNWICK_API HRESULT TarnwickGetDispid(IDispatch* object, const char* name, DISPID* id) {
  if (!object || !name || !id) return E_POINTER;
  BSTR wide = nullptr;
  HRESULT hr = TarnwickBstrFromUtf8(name, std::char_traits<char>::length(name), &wide);
  if (FAILED(hr)) return hr;
  LPOLESTR names[] = {wide};
  hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, id);
  // Freed before hr is returned, so a failed lookup does not leak the string.
  SysFreeString(wide);
  return hr;
}

TARNWICK_API HRESULT TarnwickInvokeByDispid(IDispatch* object, DISPID id, WORD flags,
                                            const VARIANT* args, UINT argCount, VARIANT* result,
                                            EXCEPINFO* excepInfo, UINT* argErr) {
  if (!object || (!args && argCount != 0)) return E_POINTER;
  // DISPPARAMS lists the last argument first; the copies are shallow, the values stay the
  // caller's.
  std::vector<VARIANT> reversed;
  // Caught here because an exception must not reach C callers.
  try {
    reversed.resize(argCount);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // With three arguments, args[0] goes to reversed[2] and args[2] to reversed[0].
  for (UINT n = 0; n < argCount; ++n) reversed[argCount - 1 - n] = args[n];
  // A local is enough, since params points to it just until Invoke returns.
  DISPID putId = DISPID_PROPERTYPUT;
  const bool isPut = (flags & DISPATCH_PROPERTYPUT) != 0;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), isPut ? &putId : nullptr,
                    argCount, isPut ? 1u : 0u};
  return object->Invoke(id, IID_NULL, 0, flags, &params, result, excepInfo, argErr);
}

TARNWICK_API HRESULT TarnwickInvokeByName(IDispatch* object, const char* name, WORD flags,
                                          const VARIANT* args, UINT argCount, VARIANT* result,
                                          EXCEPINFO* excepInfo, UINT* argErr) {
  // The name is looked up before args is checked, so an unknown name is reported first.
  DISPID id = 0;
  HRESULT hr = TarnwickGetDispid(object, name, &id);
  if (FAILED(hr)) return hr;
  return TarnwickInvokeByDispid(object, id, flags, args, argCount, result, excepInfo, argErr);
}
