#include "DispatchCall.h"

#include <ffi.h>

#include <cstring>
#include <vector>

#include "ErrorInfo.h"
#include "Interfaces.h"
#include "Internal.h"
#include "Strings.h"
#include "Variant.h"

namespace tarnwick::automation::internal {
namespace {

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

// libffi's picture of a VARIANT passed by value: 24 bytes, 8-byte aligned, so that the System V
// classification (memory, since it is larger than 16 bytes) comes out as the compiler's.
ffi_type* VariantFfiType() {
  static ffi_type* elements[] = {&ffi_type_uint16, &ffi_type_uint16, &ffi_type_uint16,
                                 &ffi_type_uint16, &ffi_type_uint64, &ffi_type_uint64, nullptr};
  static ffi_type variantType = {0, 0, FFI_TYPE_STRUCT, elements};
  return &variantType;
}

ffi_type* ValueFfiType(VARTYPE type) {
  switch (type) {
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return &ffi_type_sint32;
    case VT_UI1:
      return &ffi_type_uint8;
    case VT_R8:
      return &ffi_type_double;
    case VT_VARIANT:
      return VariantFfiType();
    default:
      return &ffi_type_pointer;  // BSTR, interfaces, arrays
  }
}

// The storage of one argument for the duration of a call; whatever value holds is freed when the
// call is over unless it was handed on.
struct ArgumentSlot {
  VARIANT value;             // a coerced input, a temporary out value or the retval
  void* pointer = nullptr;   // the pointer passed for an out parameter
  VARIANT* writeBack = nullptr;  // the caller's VT_BYREF|VT_VARIANT that receives value
  ArgumentSlot() { VariantInit(&value); }
  ~ArgumentSlot() { VariantClear(&value); }
  ArgumentSlot(const ArgumentSlot&) = delete;
  ArgumentSlot& operator=(const ArgumentSlot&) = delete;
  // The address of the union of value, where a callee writes a value of any supported type.
  void* ValueAddress() { return reinterpret_cast<char*>(&value) + offsetof(VARIANT, lVal); }
};

// Prepares value as empty storage of type, for an out parameter or the retval.
void PrepareOut(ArgumentSlot& slot, VARTYPE type) {
  VariantInit(&slot.value);
  if (type == VT_VARIANT) {
    slot.pointer = &slot.value;
  } else {
    slot.value.vt = type;
    slot.pointer = slot.ValueAddress();
  }
}

const TarnwickMemberDescription* FindMember(const TarnwickInterfaceDescription& iface, DISPID id,
                                            WORD flags, bool* idKnown) {
  *idKnown = false;
  for (UINT m = 0; m < iface.MemberCount; ++m) {
    const TarnwickMemberDescription& member = iface.Members[m];
    if (member.Id != id) continue;
    *idKnown = true;
    if (member.Kind & flags) return &member;
  }
  return nullptr;
}

bool IsMissing(const VARIANT& arg) { return arg.vt == VT_ERROR && arg.scode == DISP_E_PARAMNOTFOUND; }

// Makes slot ready for an input parameter from the caller's argument.
HRESULT PrepareIn(ArgumentSlot& slot, const TarnwickParamDescription& param, const VARIANT& arg) {
  if (IsMissing(arg)) return DISP_E_PARAMNOTOPTIONAL;
  if (param.Type == VT_VARIANT) return VariantCopyInd(&slot.value, &arg);
  return VariantChangeType(&slot.value, &arg, 0, param.Type);
}

// Makes slot ready for a non-retval out parameter from the caller's VT_BYREF argument.
HRESULT PrepareByRef(ArgumentSlot& slot, const TarnwickParamDescription& param, VARIANT& arg) {
  if (!(arg.vt & VT_BYREF) || !arg.byref) return DISP_E_TYPEMISMATCH;
  if (param.Type == VT_VARIANT) {
    if (arg.vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
    slot.pointer = arg.pvarVal;
    return S_OK;
  }
  if (arg.vt == (VT_BYREF | param.Type)) {
    slot.pointer = arg.byref;  // the caller's own storage: the callee reads and writes it
    return S_OK;
  }
  if (arg.vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
  // The caller's variant receives the value after the call, from a temporary of the right type.
  if (param.Flags & PARAMFLAG_FIN) {
    HRESULT hr = VariantChangeType(&slot.value, arg.pvarVal, 0, param.Type);
    if (FAILED(hr)) return hr;
    slot.pointer = slot.ValueAddress();
  } else {
    PrepareOut(slot, param.Type);
  }
  slot.writeBack = arg.pvarVal;
  return S_OK;
}

// After a failed member: DISP_E_EXCEPTION with the error information when the object says its
// interface supports it, else the member's own code (the information is left in place).
HRESULT ExceptionFor(const TarnwickInterfaceDescription& iface, void* instance, HRESULT failure,
                     EXCEPINFO* excepInfo) {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return failure;
  ComPtr<ISupportErrorInfo> support;
  auto* unknown = static_cast<IUnknown*>(instance);
  bool supported = SUCCEEDED(unknown->QueryInterface(IID_ISupportErrorInfo, support.PutVoid())) &&
                   support && support->InterfaceSupportsErrorInfo(iface.Iid) == S_OK;
  if (!supported) {
    SetErrorInfo(0, info.Get());
    return failure;
  }
  if (excepInfo) {
    std::memset(excepInfo, 0, sizeof *excepInfo);
    info->GetSource(&excepInfo->bstrSource);
    info->GetDescription(&excepInfo->bstrDescription);
    info->GetHelpFile(&excepInfo->bstrHelpFile);
    info->GetHelpContext(&excepInfo->dwHelpContext);
    excepInfo->scode = failure;
  }
  return DISP_E_EXCEPTION;
}

HRESULT Invoke(const TarnwickInterfaceDescription& iface, void* instance, DISPID id, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  SetErrorInfo(0, nullptr);
  if (!instance || !params || (params->cArgs > 0 && !params->rgvarg) ||
      params->cNamedArgs > params->cArgs || (params->cNamedArgs > 0 && !params->rgdispidNamedArgs)) {
    return E_INVALIDARG;
  }
  bool idKnown = false;
  const TarnwickMemberDescription* member = FindMember(iface, id, flags, &idKnown);
  if (!member) return DISP_E_MEMBERNOTFOUND;

  const UINT paramCount = member->ParamCount;
  const bool hasRetval =
      paramCount > 0 && (member->Params[paramCount - 1].Flags & PARAMFLAG_FRETVAL);
  const UINT argCount = paramCount - (hasRetval ? 1 : 0);
  if (member->Kind == TARNWICK_MEMBER_PROPERTYPUT) {
    if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (params->cNamedArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
  } else {
    if (params->cArgs != argCount) return DISP_E_BADPARAMCOUNT;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  }

  std::vector<ArgumentSlot> slots(paramCount);
  std::vector<ffi_type*> types(paramCount + 1);
  std::vector<void*> values(paramCount + 1);
  types[0] = &ffi_type_pointer;
  values[0] = &instance;
  for (UINT i = 0; i < paramCount; ++i) {
    const TarnwickParamDescription& param = member->Params[i];
    ArgumentSlot& slot = slots[i];
    if (hasRetval && i == paramCount - 1) {
      PrepareOut(slot, param.Type);
    } else {
      // rgvarg holds the arguments last first.
      UINT argIndex = params->cArgs - 1 - i;
      VARIANT& arg = params->rgvarg[argIndex];
      HRESULT hr = (param.Flags & PARAMFLAG_FOUT) ? PrepareByRef(slot, param, arg)
                                                  : PrepareIn(slot, param, arg);
      if (FAILED(hr)) {
        if (argErr) *argErr = argIndex;
        return hr;
      }
    }
    if (param.Flags & PARAMFLAG_FOUT) {
      types[i + 1] = &ffi_type_pointer;
      values[i + 1] = &slot.pointer;
    } else {
      types[i + 1] = ValueFfiType(param.Type);
      values[i + 1] = param.Type == VT_VARIANT ? static_cast<void*>(&slot.value)
                                               : slot.ValueAddress();
    }
  }

  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, paramCount + 1, &ffi_type_sint32, types.data()) !=
      FFI_OK) {
    return E_UNEXPECTED;
  }
  void** vtable = *static_cast<void***>(instance);
  void* function = vtable[member->VtableSlot];
  ffi_arg returned = 0;
  ffi_call(&cif, FFI_FN(function), &returned, values.data());
  const HRESULT hr = static_cast<HRESULT>(static_cast<uint32_t>(returned));

  if (FAILED(hr)) return ExceptionFor(iface, instance, hr, excepInfo);

  for (ArgumentSlot& slot : slots) {
    if (!slot.writeBack) continue;
    VariantClear(slot.writeBack);
    *slot.writeBack = slot.value;
    VariantInit(&slot.value);
  }
  if (result) {
    if (hasRetval) {
      *result = slots[paramCount - 1].value;
      VariantInit(&slots[paramCount - 1].value);
    } else {
      VariantInit(result);
    }
  }
  return hr;
}

}  // namespace

bool IsDescribableType(VARTYPE type) {
  switch (type) {
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_R8:
    case VT_BSTR:
    case VT_VARIANT:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_ERROR:
    case kByteArray:
      return true;
    default:
      return false;
  }
}

HRESULT InvokeMember(const TarnwickInterfaceDescription& iface, void* instance, DISPID id,
                     WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                     UINT* argErr) noexcept {
  return Guarded([&]() -> HRESULT {
    return Invoke(iface, instance, id, flags, params, result, excepInfo, argErr);
  });
}

}  // namespace tarnwick::automation::internal
