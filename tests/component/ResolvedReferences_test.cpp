// A fetched page's and sheet's references with the addresses the mirror fetches for them.
#include "component/mirror/ResolvedReferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::mirror {
namespace {

// Each reference as "kind value -> address" ("-> -" when nothing is fetched).
std::vector<std::string> Lines(const std::vector<ResolvedReference>& refs) {
  std::vector<std::string> lines;
  for (const ResolvedReference& r : refs) {
    // An empty address means the reference is listed but not fetched, which shows as "-".
    lines.push_back(std::string(ReferenceKindName(r.reference.kind)) + " " + r.reference.value +
                    " -> " + (r.address ? r.address->Url() : "-"));
  }
  return lines;
}

TEST(ResolvePageReferences, AgainstTheFinalAddressAndTheBase) {
  struct Row {
    const char* name;
    const char* page;
    const char* finalUrl;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"a directory index after its redirect",
       "<img src=\"../img/a.png\"><img src=b.png>",
       "http://h/dir/",
       {"resource ../img/a.png -> http://h/img/a.png", "resource b.png -> http://h/dir/b.png"}},
      {"a directory index without its slash",
       "<img src=\"../img/a.png\">",
       "http://h/dir",
       {"resource ../img/a.png -> http://h/img/a.png"}},
      {"the base counts for references before it too",
       "<link rel=stylesheet href=s.css><base href=\"/other/\"><img src=i.png>",
       "http://h/a/p.html",
       {"stylesheet s.css -> http://h/other/s.css", "base /other/ -> -",
        "resource i.png -> http://h/other/i.png"}},
      {"what is not fetched",
       "<img src=\"data:image/png;base64,AA\"><a><img src=#x><iframe "
       "src=\"javascript:void(0)\"></iframe>"
       "<img src=\"mailto:a@b\">",
       "http://h/p.html",
       {"resource data:image/png;base64,AA -> -", "resource #x -> -",
        "frame javascript:void(0) -> -", "resource mailto:a@b -> -"}},
      {"entities decoded before resolution",
       "<img src=\"a.png?x=1&amp;y=2#f\">",
       "http://h/",
       {"resource a.png?x=1&y=2#f -> http://h/a.png?x=1&y=2"}},
  };
  for (const Row& row : rows) {
    // Comparing the whole list also pins document order and shows that the anchor without an href
    // adds no entry. The reference keeps its fragment, "#f", while the fetched address loses it.
    EXPECT_EQ(Lines(ResolvePageReferences(row.page, row.finalUrl)), row.lines) << row.name;
  }
}

// References in a sheet start from the sheet's directory, not from the page that uses it: from
// /static/css/, "../base/reset.css" becomes /static/base/reset.css. The query "?v=3" has no part
// in the result.
TEST(ResolveSheetReferences, AgainstTheSheetsOwnAddress) {
  const char* sheet =
      "@import url(\"../base/reset.css\");\n"
      "@font-face{src:url(fonts/a.woff2)}\n"
      "body{background:url('/img/bg.png')}\n"
      "p{background:url(data:image/gif;base64,R0)}";
  const std::vector<std::string> expected = {
      "import ../base/reset.css -> http://h/static/base/reset.css",
      "resource fonts/a.woff2 -> http://h/static/css/fonts/a.woff2",
      "resource /img/bg.png -> http://h/img/bg.png",
      "resource data:image/gif;base64,R0 -> -",
  };
  EXPECT_EQ(Lines(ResolveSheetReferences(sheet, "http://h/static/css/site.css?v=3")), expected);
}

}  // namespace
}  // namespace tarnwick::mirror
