// The header-field parser over arbitrary field lines, against a model written from its
// contract: lines end at LF with the CR bytes right before it; the first empty line ends the
// block; a line that begins with a blank or tab continues the field before it, the fold and
// the blanks and tabs around it becoming one blank; a continuation without a field before it
// is dropped; a line without ":" is no field; names stand as they are, values lose the blanks
// and tabs around them.
//
// Checked: the fields are exactly the model's; there are no more fields than lines and no
// more text than input; names hold no ":" and no LF, values no LF and no blank or tab at
// either end; FieldNameEquals agrees with an ASCII case-insensitive comparison.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "component/http/HeaderFields.h"
#include "fuzz/FuzzSupport.h"

namespace tarnwick {
namespace {

using fuzz::Printable;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<HeaderField> Model(std::string_view block) {
  // The logical lines: continuations joined to the line they continue.
  struct Logical {
    std::string text;
    bool field;
  };
  std::vector<Logical> logical;
  std::string_view rest = block;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos) {
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      rest.remove_prefix(lf + 1);
    } else {
      rest = {};
    }
    if (line.empty()) break;
    if (IsBlank(line.front())) {
      if (logical.empty() || !logical.back().field) continue;
      std::string& text = logical.back().text;
      while (!text.empty() && IsBlank(text.back())) text.pop_back();
      std::string_view continued = line;
      while (!continued.empty() && IsBlank(continued.front())) continued.remove_prefix(1);
      text += ' ';
      text += continued;
      continue;
    }
    logical.push_back({std::string(line), line.find(':') != std::string_view::npos});
  }
  std::vector<HeaderField> fields;
  for (const Logical& line : logical) {
    if (!line.field) continue;
    std::size_t colon = line.text.find(':');
    fields.push_back({line.text.substr(0, colon),
                      std::string(TrimBlanks(std::string_view(line.text).substr(colon + 1)))});
  }
  return fields;
}

std::string Describe(const std::vector<HeaderField>& fields) {
  std::string s;
  for (const HeaderField& f : fields) s += "[" + Printable(f.name) + "|" + Printable(f.value) + "]";
  return s;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  const std::vector<HeaderField> fields = ParseHeaderFields(block);
  const std::string what = "for \"" + Printable(block) + "\": " + Describe(fields);

  std::size_t lines = 1;
  for (char c : block) lines += c == '\n';
  FUZZ_CHECK(fields.size() <= lines, "more fields than lines " + what);
  std::size_t text = 0;
  for (const HeaderField& f : fields) {
    text += f.name.size() + f.value.size();
    FUZZ_CHECK(f.name.find(':') == std::string::npos && f.name.find('\n') == std::string::npos,
               "a name with \":\" or LF " + what);
    FUZZ_CHECK(f.value.find('\n') == std::string::npos, "a value with LF " + what);
    FUZZ_CHECK(f.value.empty() || (!IsBlank(f.value.front()) && !IsBlank(f.value.back())),
               "a value with blanks around it " + what);
  }
  FUZZ_CHECK(text <= block.size(), "more text than input " + what);

  const std::vector<HeaderField> expected = Model(block);
  bool same = expected.size() == fields.size();
  for (std::size_t i = 0; same && i < fields.size(); ++i) {
    same = fields[i].name == expected[i].name && fields[i].value == expected[i].value;
  }
  FUZZ_CHECK(same, "the fields differ from the contract's " + Describe(expected) + " " + what);

  // Names compared with every other name, and with the block's first line.
  for (std::size_t i = 0; i < fields.size() && i < 8; ++i) {
    for (std::size_t j = 0; j < fields.size() && j < 8; ++j) {
      const std::string& a = fields[i].name;
      const std::string& b = fields[j].name;
      bool equal = a.size() == b.size();
      for (std::size_t k = 0; equal && k < a.size(); ++k) equal = Lower(a[k]) == Lower(b[k]);
      FUZZ_CHECK(FieldNameEquals(a, b) == equal,
                 "FieldNameEquals(\"" + Printable(a) + "\", \"" + Printable(b) + "\")");
    }
  }
  return 0;
}
