// Dispatch through a description: the work behind ITypeInfo::Invoke (TypeLib.h states the rules).
// Internal to the runtime.
#pragma once

#include "AutomationTypes.h"
#include "TypeLib.h"

namespace tarnwick::automation::internal {

// Calls the member of iface chosen by id and flags on instance through its vtable slot.
HRESULT InvokeMember(const TarnwickInterfaceDescription& iface, void* instance, DISPID id,
                     WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                     UINT* argErr) noexcept;

// True for the types a description may declare (Type of TarnwickParamDescription).
bool IsDescribableType(VARTYPE type);

}  // namespace tarnwick::automation::internal
