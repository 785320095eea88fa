// The references of a fetched page or sheet together with the addresses they name: the scan of
// HtmlReferences.h or CssReferences.h followed by the resolution of UrlResolution.h, as the
// complete-page mirror needs them for one fetched text.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "component/mirror/References.h"
#include "component/mirror/UrlResolution.h"

namespace tarnwick::mirror {

struct ResolvedReference {
  Reference reference;
  // The address to fetch; nothing for a reference that stays as written (data:, a fragment
  // alone, another scheme) and for the base itself.
  std::optional<FetchAddress> address;
};

// The value of the first <base href> among a page's references; empty without one.
std::string_view BaseHref(const std::vector<Reference>& refs);

// A page's references, resolved against its first <base href> (itself resolved against
// finalUrl, the page's address after redirections) or, without one, against finalUrl.
std::vector<ResolvedReference> ResolvePageReferences(std::string_view page,
                                                     std::string_view finalUrl);

// A stylesheet's references, resolved against the sheet's own final address.
std::vector<ResolvedReference> ResolveSheetReferences(std::string_view sheet,
                                                      std::string_view sheetUrl);

}  // namespace tarnwick::mirror
