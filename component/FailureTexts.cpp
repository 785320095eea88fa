/*
 * Fills failure texts in one pass over the pattern, so a "%d" inside the inserted text stays as it
 * is.
 */
#include "component/FailureTexts.h"

namespace tarnwick {

std::string FormatText(std::string_view pattern, std::string_view text, long long number) {
  std::string out;
  out.reserve(pattern.size() + text.size() + 12);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      out += text;
      ++i;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      out += std::to_string(number);
      ++i;
    } else {
      // A "%" without "s" or "d" after it is kept, so "%%d" with 5 gives "%5".
      out += pattern[i];
    }
  }
  return out;
}

// The text is empty here, so a "%s" would vanish.
std::string FormatText(std::string_view pattern, long long number) {
  return FormatText(pattern, std::string_view(), number);
}

}  // namespace tarnwick
