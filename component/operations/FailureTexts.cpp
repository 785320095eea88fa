#include "component/operations/FailureTexts.h"

#include <initializer_list>

namespace tarnwick {
namespace {

// Every "%s" takes the next of texts (the last one again when they run out), every "%d"
// number.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> texts,
                 long long number) {
  std::string out;
  out.reserve(pattern.size() + 64);
  const std::string_view* next = texts.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      out += *next;
      if (next + 1 != texts.end()) ++next;
      ++i;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      out += std::to_string(number);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

std::string FormatText(std::string_view pattern, std::string_view text, long long number) {
  return Fill(pattern, {text}, number);
}

std::string FormatTexts(std::string_view pattern, std::string_view text, std::string_view text2) {
  return Fill(pattern, {text, text2}, 0);
}

std::string FormatText(std::string_view pattern, long long number) {
  return FormatText(pattern, std::string_view(), number);
}

}  // namespace tarnwick
