// Automation strings (BSTR) and their conversion to and from this platform's 8-bit text, UTF-8.
//
// Conversion rules, both directions: a null BSTR (or null text) is the empty string; conversion
// stops at the first NUL character; an invalid sequence (a stray or truncated UTF-8 sequence, an
// overlong form, an encoded surrogate, a value past U+10FFFF, a lone UTF-16 surrogate) becomes
// U+FFFD, one for each maximal invalid part. All functions may be called from any thread.
#pragma once

#include "AutomationTypes.h"

TARNWICK_BEGIN_C

// A new BSTR holding text up to its NUL; null for null text or when memory runs out.
TARNWICK_API BSTR SysAllocString(LPCOLESTR text);

// A new BSTR of length characters copied from text (which may hold NULs), or of length NUL
// characters when text is null. Null when memory runs out.
TARNWICK_API BSTR SysAllocStringLen(LPCOLESTR text, UINT length);

// A new BSTR whose byte length is byteCount, copied from bytes (zeroes when null); an odd count
// keeps its last byte in the first half of the terminating NUL. Null when memory runs out.
TARNWICK_API BSTR SysAllocStringByteLen(const char* bytes, UINT byteCount);

// Replaces *target with a new copy of length characters of text; the old string is freed. FALSE
// (and *target unchanged) when memory runs out.
TARNWICK_API BOOL SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length);

// Frees a BSTR made by SysAllocString*; null is ignored.
TARNWICK_API void SysFreeString(BSTR text);

// Length in characters (0 for null) and in bytes.
TARNWICK_API UINT SysStringLen(BSTR text);
TARNWICK_API UINT SysStringByteLen(BSTR text);

// Converts UTF-8 text into a new BSTR in *result: at most byteCount bytes, ending early at a NUL
// (no byte past the first NUL is read, so byteCount may be larger than the text, SIZE_MAX for
// "up to the NUL"; the result is sized from the text converted). Null text gives the empty BSTR
// (never null). E_POINTER for a null result, E_OUTOFMEMORY.
TARNWICK_API HRESULT TarnwickBstrFromUtf8(const char* text, size_t byteCount, BSTR* result);

// Converts length UTF-16 characters of text (up to its first NUL) into UTF-8. Writes at most
// bufferSize bytes to buffer (which may be null when bufferSize is 0) and, when there is room, a
// NUL after them; returns the full UTF-8 length without the NUL, so a second call with a buffer of
// that length + 1 gets it all. Null text converts as empty.
TARNWICK_API size_t TarnwickUtf8FromUtf16(LPCOLESTR text, size_t length, char* buffer,
                                          size_t bufferSize);

// Frees text that the runtime returned as char* (registry values, paths); null is ignored.
TARNWICK_API void TarnwickFreeText(char* text);

TARNWICK_END_C

#ifdef __cplusplus
#include <new>
#include <string>
#include <string_view>

namespace tarnwick::automation {

// The UTF-8 form of a BSTR (null counts as empty). Throws std::bad_alloc only.
inline std::string Utf8FromBstr(BSTR text) {
  std::string out;
  size_t length = SysStringLen(text);
  out.resize(TarnwickUtf8FromUtf16(text, length, nullptr, 0));
  if (!out.empty()) TarnwickUtf8FromUtf16(text, length, out.data(), out.size() + 1);
  return out;
}

// The UTF-8 form of NUL-terminated UTF-16 text (null counts as empty). Throws std::bad_alloc only.
inline std::string Utf8FromOleText(LPCOLESTR text) {
  size_t length = 0;
  if (text) while (text[length]) ++length;
  std::string out;
  out.resize(TarnwickUtf8FromUtf16(text, length, nullptr, 0));
  if (!out.empty()) TarnwickUtf8FromUtf16(text, length, out.data(), out.size() + 1);
  return out;
}

// A new BSTR for UTF-8 text, owned by the caller. Throws std::bad_alloc when memory runs out.
inline BSTR BstrFromUtf8(std::string_view text) {
  BSTR result = nullptr;
  if (FAILED(TarnwickBstrFromUtf8(text.data(), text.size(), &result))) throw std::bad_alloc();
  return result;
}

// Owns one BSTR; frees it on destruction. Not copyable.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR owned) : value_(owned) {}
  explicit Bstr(std::string_view utf8) : value_(BstrFromUtf8(utf8)) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : value_(other.Detach()) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }

  BSTR Get() const { return value_; }
  // For out parameters: frees the current value and returns the slot to write into.
  BSTR* Out() {
    Reset();
    return &value_;
  }
  BSTR Detach() {
    BSTR value = value_;
    value_ = nullptr;
    return value;
  }
  void Reset(BSTR owned = nullptr) {
    SysFreeString(value_);
    value_ = owned;
  }
  std::string Utf8() const { return Utf8FromBstr(value_); }

 private:
  BSTR value_ = nullptr;
};

}  // namespace tarnwick::automation
#endif
