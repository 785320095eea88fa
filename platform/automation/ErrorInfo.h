// Error information: one per thread.
//
// A member that fails may leave an error information object for its caller with SetErrorInfo;
// ITypeInfo::Invoke clears it first and turns it into EXCEPINFO (TypeLib.h). Each thread has its
// own; it is released when replaced, taken or when the thread ends.
#pragma once

#include "AutomationTypes.h"

TARNWICK_BEGIN_C

// Replaces the calling thread's error information with errorInfo (a reference is added; null
// clears it). reserved must be 0. Always S_OK.
TARNWICK_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* errorInfo);

// Takes the calling thread's error information: *errorInfo gets its reference and the thread has
// none afterwards. S_FALSE and null when there is none; E_POINTER for a null errorInfo.
TARNWICK_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** errorInfo);

// A new, empty error information object (it answers ICreateErrorInfo and IErrorInfo), with one
// reference. E_OUTOFMEMORY, E_POINTER.
TARNWICK_API HRESULT CreateErrorInfo(ICreateErrorInfo** errorInfo);

// Convenience for members: sets the calling thread's error information to one with the interface
// iid (may be null), source and description (UTF-8, null for none) and returns failure, so that a
// member can `return TarnwickReportError(&IID_IFoo, "Foo", "it broke", E_FAIL);`. When the
// information cannot be made, failure is still returned.
TARNWICK_API HRESULT TarnwickReportError(const IID* iid, const char* source,
                                         const char* description, HRESULT failure);

TARNWICK_END_C
