// Small byte helpers shared by the mirror's scanners (internal to component/mirror).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "component/text/Utf8.h"

namespace tarnwick::mirror::bits {

inline bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool IsAsciiAlnum(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}
inline bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
inline char LowerAsciiChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// A copy of text with ASCII A-Z as a-z.
inline std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAsciiChar(c);
  return out;
}

// The HTML white space: tab, line feed, form feed, carriage return, blank. (CSS has the same.)
inline bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// True when text equals lowerWord in ASCII letter case (lowerWord in lower case).
inline bool EqualsLower(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (LowerAsciiChar(text[i]) != lowerWord[i]) return false;
  }
  return true;
}

// Appends code point cp in UTF-8; U+FFFD for 0, a surrogate or a value past U+10FFFF.
inline void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  text::AppendUtf8(out, cp);
}

}  // namespace tarnwick::mirror::bits
