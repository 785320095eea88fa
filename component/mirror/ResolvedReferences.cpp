// A fetched page's or sheet's references with their addresses.
#include "component/mirror/ResolvedReferences.h"

#include <string>
#include <utility>

#include "component/mirror/CssReferences.h"
#include "component/mirror/HtmlReferences.h"

namespace tarnwick::mirror {
namespace {

std::vector<ResolvedReference> Resolve(std::vector<Reference> refs, const std::string& base) {
  std::vector<ResolvedReference> out;
  out.reserve(refs.size());
  for (Reference& ref : refs) {
    ResolvedReference resolved;
    if (ref.kind != ReferenceKind::Base) resolved.address = ResolveForFetch(base, ref.value);
    resolved.reference = std::move(ref);
    out.push_back(std::move(resolved));
  }
  return out;
}

}  // namespace

std::string_view BaseHref(const std::vector<Reference>& refs) {
  for (const Reference& ref : refs) {
    if (ref.kind == ReferenceKind::Base) return ref.value;
  }
  return {};
}

std::vector<ResolvedReference> ResolvePageReferences(std::string_view page,
                                                     std::string_view finalUrl) {
  std::vector<Reference> refs = ScanHtml(page);
  const std::string base = DocumentBase(finalUrl, BaseHref(refs));
  return Resolve(std::move(refs), base);
}

std::vector<ResolvedReference> ResolveSheetReferences(std::string_view sheet,
                                                      std::string_view sheetUrl) {
  std::vector<Reference> refs;
  ScanCss(sheet, 0, refs);
  return Resolve(std::move(refs), std::string(sheetUrl));
}

}  // namespace tarnwick::mirror
