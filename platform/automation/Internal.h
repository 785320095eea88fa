// Helpers shared by the runtime's own sources; not installed, not exported.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "AutomationTypes.h"
#include "ComPtr.h"
#include "Interfaces.h"

namespace tarnwick::automation::internal {

// Runs body (which returns HRESULT) and turns an escaping exception into an HRESULT: no exception
// crosses the C interface.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// UTF-16 text of NUL-terminated UTF-8 (stops at the first NUL; invalid parts become U+FFFD).
std::u16string Utf16FromUtf8(std::string_view text);
// True when text (all of it, NULs included) is well-formed UTF-8: no stray or truncated
// sequence, overlong form, encoded surrogate or value past U+10FFFF.
bool IsValidUtf8(std::string_view text);
// UTF-8 of UTF-16 text up to its first NUL.
std::string Utf8FromUtf16(std::u16string_view text);
std::string Utf8FromOle(LPCOLESTR text);  // null is empty

// ASCII case folding, the registry's and the dispatcher's rule for names.
inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::string_view utf8);
// <0, 0, >0 like strcmp, on folded bytes.
int CompareNoCase(std::string_view a, std::string_view b);

// A malloc'ed NUL-terminated copy for char** out values (freed with TarnwickFreeText), or null.
char* DuplicateText(std::string_view text);

// Sets the calling thread's error information to source/description (no failure reported).
void ReportError(const IID* iid, const char* source, const std::string& description);

std::string GuidText(const GUID& guid);
bool ParseGuid(std::string_view text, GUID* guid);

// The runtime holds its references as hosts do.
using tarnwick::automation::ComPtr;

}  // namespace tarnwick::automation::internal
