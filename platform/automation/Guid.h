// GUIDs in their registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex).
#pragma once

#include "AutomationTypes.h"

#define TARNWICK_GUID_STRING_LENGTH 38

TARNWICK_BEGIN_C

// Writes the braced form and a NUL into buffer (at least 39 characters); returns the characters
// written including the NUL, or 0 when size is too small.
TARNWICK_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);

// Reads the braced form (hex digits in either case). CO_E_CLASSSTRING when text is not one.
TARNWICK_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
TARNWICK_API HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// The same in UTF-8: buffer holds at least TARNWICK_GUID_STRING_LENGTH + 1 bytes.
TARNWICK_API void TarnwickGuidToUtf8(const GUID* guid, char* buffer);
TARNWICK_API HRESULT TarnwickGuidFromUtf8(const char* text, GUID* guid);

TARNWICK_END_C
