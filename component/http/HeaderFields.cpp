/*
 * Turns raw header lines into name and value pairs and compares field names. One pass cuts a line,
 * strips its end, then extends the last stored field or appends a new one. A flag carried from
 * line to line decides whether extending is allowed.
 */
#include "component/http/HeaderFields.h"

namespace tarnwick {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool FieldNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::vector<HeaderField> ParseHeaderFields(std::string_view fieldLines) {
  std::vector<HeaderField> fields;
  // Whether the last line was a field that a continuation line may extend.
  bool extendable = false;
  std::string_view rest = fieldLines;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // Without an LF the line took all that was left, so rest must become empty: npos + 1 wraps to
    // 0 and the loop would never end.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (lf != std::string_view::npos) {
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.empty()) break;
    if (IsBlank(line.front())) {
      if (!extendable) continue;
      // Values are kept trimmed, so the fold becomes exactly one blank between two texts.
      std::string_view more = TrimBlanks(line);
      // fields is not empty here, because extendable turns true only after a push_back.
      std::string& value = fields.back().value;
      if (more.empty()) continue;
      // "A: x" followed by " y" gives "x y"; an empty value takes "y" without a leading blank.
      if (!value.empty()) value += ' ';
      value += more;
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      extendable = false;
      continue;
    }
    fields.push_back(
        {std::string(line.substr(0, colon)), std::string(TrimBlanks(line.substr(colon + 1)))});
    extendable = true;
  }
  return fields;
}

}  // namespace tarnwick
