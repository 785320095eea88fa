// One-dimensional safe arrays of bytes (VT_UI1), as VT_ARRAY|VT_UI1 variants carry them.
//
// An array owns its data. While it is locked (SafeArrayLock, SafeArrayAccessData) it cannot be
// destroyed. Any thread, for arrays that thread owns.
#pragma once

#include "AutomationTypes.h"

TARNWICK_BEGIN_C

// A new array of elementCount zeroed bytes with lower bound lowerBound, or null when type is not
// VT_UI1 or memory runs out. Freed with SafeArrayDestroy.
TARNWICK_API SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elementCount);

// A new array of elementCount bytes with lower bound lowerBound that takes over data instead of
// copying it: data must come from the C library's malloc, calloc or realloc (the process has
// one C library, whichever library allocated it) and hold at least elementCount bytes; it may
// be null only when elementCount is 0. On success the array owns data, and SafeArrayDestroy
// frees it with free() as it frees any array's data. Null when type is not VT_UI1, when data
// is null for a non-empty array, or when memory runs out; data then still belongs to the
// caller.
TARNWICK_API SAFEARRAY* TarnwickSafeArrayCreateVectorOver(VARTYPE type, LONG lowerBound,
                                                          ULONG elementCount, void* data);

// Like SafeArrayCreateVector, from one bound; null unless type is VT_UI1 and dimensions is 1.
TARNWICK_API SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, SAFEARRAYBOUND* bounds);

// Frees the array and its data. S_OK for null; DISP_E_ARRAYISLOCKED while it is locked.
TARNWICK_API HRESULT SafeArrayDestroy(SAFEARRAY* array);

// Locks the array and gives its data (valid until SafeArrayUnaccessData). E_INVALIDARG for null.
TARNWICK_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
// Undoes one SafeArrayAccessData. E_UNEXPECTED when it is not locked.
TARNWICK_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
TARNWICK_API HRESULT SafeArrayLock(SAFEARRAY* array);
TARNWICK_API HRESULT SafeArrayUnlock(SAFEARRAY* array);

// Bounds of dimension 1 (the only one). DISP_E_BADINDEX for another dimension.
TARNWICK_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
TARNWICK_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
TARNWICK_API UINT SafeArrayGetDim(SAFEARRAY* array);
TARNWICK_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
TARNWICK_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);

// Reads or writes one element; DISP_E_BADINDEX outside the bounds.
TARNWICK_API HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element);
TARNWICK_API HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element);

// A new array with a copy of the data in *copy (null for a null array).
TARNWICK_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);

TARNWICK_END_C
