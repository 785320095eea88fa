// Shared by the fuzz targets: a check that stops the run with a message (libFuzzer then keeps
// the input as a crash file), readable renderings of bytes, and a small deterministic stream
// of numbers drawn from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnwick::fuzz {

// The text with bytes outside printable ASCII as \xHH (CR, LF and tab as \r \n \t), cut after
// limit bytes, for failure messages.
inline std::string Printable(std::string_view text, std::size_t limit = 600) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
  std::fprintf(stderr, "\n==fuzz== check failed at %s:%d: %s\n==fuzz== %s\n", file, line, condition,
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarnwick::fuzz

// Stops the run when condition is false; detail (a std::string expression) is evaluated only
// then.
#define FUZZ_CHECK(condition, detail)                                                   \
  do {                                                                                  \
    if (!(condition)) ::tarnwick::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)
