// The automation runtime of this system: everything a server library or a host includes.
//
// libtarnwickautomation.so; every function is extern "C" so that C, C++ and Python ctypes hosts
// call the same entry points. See each header for its part:
//   AutomationTypes.h  fixed-size types, status codes, VARIANT, DISPPARAMS, EXCEPINFO, SAFEARRAY
//   Interfaces.h       IUnknown ... ITypeInfo as C++ abstract classes; why vtable calls are sound
//   Strings.h          BSTR and UTF-8 <-> UTF-16
//   Variant.h          VariantInit, VariantClear, VariantCopy, VariantChangeType
//   SafeArray.h        one-dimensional byte arrays
//   Guid.h             GUID text forms
//   ErrorInfo.h        per-thread error information
//   Creation.h         CoInitialize, CLSIDFromProgID, CoCreateInstance
//   Registry.h         the registry file
//   Registrar.h        .rgs scripts
//   TypeLib.h          type-library descriptions, registration, dispatch
//   DispatchClient.h   late-bound calls by dispatch id or by name (C++ helpers for hosts)
//   ComPtr.h           a reference-counted interface pointer (C++ hosts)
// and, included on their own by C++ servers, TypeInfoDispatch.h (IDispatch over a type
// information) and ConnectionPoints.h (connection points that call sinks back by dispatch id).
#pragma once

#include "AutomationTypes.h"
#include "Creation.h"
#include "DispatchClient.h"
#include "ErrorInfo.h"
#include "Guid.h"
#include "Interfaces.h"
#include "Registrar.h"
#include "Registry.h"
#include "SafeArray.h"
#include "Strings.h"
#include "TypeLib.h"
#include "Variant.h"

#ifdef __cplusplus
#include "ComPtr.h"
#endif
