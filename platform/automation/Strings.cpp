/*
 * Converts between UTF-8 and UTF-16 and allocates BSTRs, the length-prefixed strings of
 * Automation. Two templates do the converting, EachUtf16Unit and EachUtf8Byte: they push one
 * output unit at a time into a sink, so the same loop can fill a string, fill a caller's buffer or
 * just count. Each BSTR comes from AllocateBytes, and SysFreeString and SysStringByteLen rely on
 * the block layout it sets up. The conversions hold no shared state.
 */
#include "Strings.h"

#include <cstdlib>
#include <cstring>

#include "Internal.h"

namespace tarnwick::automation::internal {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i] (not NUL); advances i past the maximal part it used. Invalid
// parts give U+FFFD (Unicode's "maximal subpart" rule).
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int need = 0;
  // These bounds apply to the next continuation byte only. Some leads narrow them for the second
  // byte, which is where overlong forms, surrogates and values past U+10FFFF show themselves.
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; they fall to the
  // last branch and use up one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    ++i;
    return kReplacement;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    if (i >= text.size()) return kReplacement;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < low || c > high) return kReplacement;  // c is not consumed: it may start a sequence
    // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82, then 0x20AC.
    value = (value << 6) | (c & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++i;
  }
  return value;
}

template <class Sink>
void EachUtf16Unit(std::string_view text, Sink&& sink) {
  size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    char32_t cp = DecodeUtf8(text, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its top ten bits give D83D and its low ten bits DE00.
      cp -= 0x10000;
      sink(static_cast<char16_t>(0xD800 + (cp >> 10)));
      sink(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      sink(static_cast<char16_t>(cp));
    }
  }
}

template <class Sink>
void EachUtf8Byte(const char16_t* text, size_t length, Sink&& sink) {
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    char32_t cp = text[i];
    // The bound on i + 1 keeps a high surrogate at the very end from reading past length; it is
    // then treated as a lone one.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      sink(static_cast<char>(cp));
    } else if (cp < 0x800) {
      sink(static_cast<char>(0xC0 | (cp >> 6)));
      sink(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      sink(static_cast<char>(0xE0 | (cp >> 12)));
      sink(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      sink(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      sink(static_cast<char>(0xF0 | (cp >> 18)));
      sink(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      sink(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      sink(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

// The BSTR header: the byte length sits in the 4 bytes before the text.
constexpr size_t kHeader = sizeof(uint32_t);

BSTR AllocateBytes(const void* bytes, size_t byteCount) {
  // The byte count must fit the 4-byte header. SysAllocStringLen with 0x80000000 characters asks
  // for 0x100000000 bytes and gets null here instead of a truncated length.
  if (byteCount > 0xFFFFFFF0u) return nullptr;
  // The block is header, text, terminator, and callers get a pointer to the text. For "ab" that is
  // 4 + 4 + 2 = 10 bytes, with the BSTR pointing at offset 4.
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + byteCount + sizeof(OLECHAR)));
  if (!block) return nullptr;
  uint32_t length = static_cast<uint32_t>(byteCount);
  std::memcpy(block, &length, kHeader);
  if (bytes) {
    std::memcpy(block + kHeader, bytes, byteCount);
  } else {
    std::memset(block + kHeader, 0, byteCount);
  }
  std::memset(block + kHeader + byteCount, 0, sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(block + kHeader);
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
  text = text.substr(0, text.find('\0'));  // conversion stops there: reserve no more
  std::u16string out;
  // Enough for any input: a UTF-8 byte yields at most one UTF-16 unit, and a four-byte sequence
  // yields two.
  out.reserve(text.size());
  EachUtf16Unit(text, [&](char16_t unit) { out.push_back(unit); });
  return out;
}

// A NUL does not end the check, unlike in the conversions: it decodes as an ordinary code point,
// and the bytes after it are checked too.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // DecodeUtf8 gives U+FFFD for an invalid part; a real U+FFFD is the three bytes EF BF BD.
    size_t start = i;
    if (DecodeUtf8(text, i) == kReplacement && text.substr(start, i - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  // Only a starting size, exact for ASCII; a unit can need up to three bytes, and the string then
  // grows.
  out.reserve(text.size());
  EachUtf8Byte(text.data(), text.size(), [&](char byte) { out.push_back(byte); });
  return out;
}

std::string Utf8FromOle(LPCOLESTR text) {
  if (!text) return {};
  return Utf8FromUtf16(std::u16string_view(text));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::u16string_view a, std::string_view utf8) {
  return EqualsNoCase(Utf8FromUtf16(a), utf8);
}

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned so that bytes from 0x80 up sort after ASCII whether or not char is
    // signed.
    unsigned char x = static_cast<unsigned char>(FoldAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Allocated with malloc because TarnwickFreeText releases with free.
char* DuplicateText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace tarnwick::automation::internal

using namespace tarnwick::automation::internal;

extern "C" {

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  size_t length = 0;
  while (text[length]) ++length;
  return AllocateBytes(text, length * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  return AllocateBytes(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteCount) {
  return AllocateBytes(bytes, byteCount);
}

BOOL SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length) {
  if (!target) return 0;
  // The copy is made before the old string is freed, so text may point into *target, and a failure
  // leaves *target as it was.
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return 0;
  SysFreeString(*target);
  *target = fresh;
  return 1;
}

void SysFreeString(BSTR text) {
  // The allocation starts at the header, so that address, not the text's, goes to free.
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - kHeader);
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<unsigned char*>(text) - kHeader, kHeader);
  return length;
}

// An odd byte length rounds down: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

HRESULT TarnwickBstrFromUtf8(const char* text, size_t byteCount, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return Guarded([&]() -> HRESULT {
    // Only the text up to its first NUL counts, also for the size of the result: byteCount may
    // be far larger than the text (strnlen reads no further than the NUL).
    std::u16string wide =
        text ? Utf16FromUtf8(std::string_view(text, ::strnlen(text, byteCount))) : u"";
    *result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
  });
}

size_t TarnwickUtf8FromUtf16(LPCOLESTR text, size_t length, char* buffer, size_t bufferSize) {
  if (!text) {
    if (buffer && bufferSize > 0) buffer[0] = '\0';
    return 0;
  }
  size_t total = 0;
  EachUtf8Byte(text, length, [&](char byte) {
    // total keeps counting once the buffer is full, which is how the caller learns the size it
    // needs. With bufferSize 1, U+00E9 stores only its first byte and the result is 2.
    if (buffer && total < bufferSize) buffer[total] = byte;
    ++total;
  });
  if (buffer && total < bufferSize) buffer[total] = '\0';
  return total;
}

void TarnwickFreeText(char* text) { std::free(text); }

}  // extern "C"
