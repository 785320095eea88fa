// Shared by the tests of the complete-page mirror's scanners: a page with each reported range
// replaced by "{kind:value}", which shows in one text what was found, of which kind, and
// exactly which bytes a rewriter would replace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "component/mirror/References.h"

namespace tarnwick::mirror {

// Empty when the ranges are out of order, overlap or leave the text.
inline std::string MarkReferences(std::string_view text, const std::vector<Reference>& refs) {
  std::string out;
  std::size_t at = 0;
  for (const Reference& ref : refs) {
    if (ref.begin < at || ref.end < ref.begin || ref.end > text.size()) return {};
    out += text.substr(at, ref.begin - at);
    out += "{";
    out += ReferenceKindName(ref.kind);
    out += ":" + ref.value + "}";
    at = ref.end;
  }
  out += text.substr(at);
  return out;
}

}  // namespace tarnwick::mirror
