// The complete-page mirror's CSS scanner: every @import and url() of a sheet, with the exact
// bytes of each value.
#include "component/mirror/CssReferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/component/MirrorReferencesTestSupport.h"

namespace tarnwick::mirror {
namespace {

std::string Marked(const std::string& sheet) {
  std::vector<Reference> refs;
  ScanCss(sheet, 0, refs);
  return MarkReferences(sheet, refs);
}

TEST(ScanCss, ImportsAndUrls) {
  struct Row {
    const char* name;
    std::string sheet;
    std::string marked;
  };
  const Row rows[] = {
      {"@import with a string", "@import \"a.css\";", "@import \"{import:a.css}\";"},
      {"@import with url() and media", "@IMPORT url(b.css) screen;@import url( 'c.css' );",
       "@IMPORT url({import:b.css}) screen;@import url( '{import:c.css}' );"},
      {"@import after a comment", "@import/* x */'d.css';", "@import/* x */'{import:d.css}';"},
      {"a chain of imports", "@import 'a.css';\n@import 'b.css';\n@import url(c.css);",
       "@import '{import:a.css}';\n@import '{import:b.css}';\n@import url({import:c.css});"},
      {"url() unquoted, double and single quoted",
       "a{background:url(x.png)}b{background:URL(\"y.png\")}c{src:url('z.woff2') format('woff2')}",
       "a{background:url({resource:x.png})}b{background:URL(\"{resource:y.png}\")}"
       "c{src:url('{resource:z.woff2}') format('woff2')}"},
      {"white space inside url()", "a{b:url(  x.png  )}", "a{b:url(  {resource:x.png}  )}"},
      {"escapes in an unquoted url()", "a{b:url(a\\(1\\).png)}c{d:url(\\61 b.png)}",
       "a{b:url({resource:a(1).png})}c{d:url({resource:ab.png})}"},
      {"escapes in a quoted url()", "a{b:url(\"q\\\"r\\\\s\\\nt.png\")}",
       "a{b:url(\"{resource:q\"r\\st.png}\")}"},
      {"url written with an escape", "a{b:\\75 rl(e.png)}", "a{b:\\75 rl({resource:e.png})}"},
      {"a url() at the sheet's end", "a{b:url(end.png", "a{b:url({resource:end.png}"},
      {"nothing in comments", "/* url(a.png) @import 'b.css'; */c{d:url(e.png)}",
       "/* url(a.png) @import 'b.css'; */c{d:url({resource:e.png})}"},
      {"a comment that never ends", "a{} /* url(a.png)", "a{} /* url(a.png)"},
      {"nothing in strings", "a{content:\"url(a.png)\"}b:after{content:'@import \"c.css\"'}",
       "a{content:\"url(a.png)\"}b:after{content:'@import \"c.css\"'}"},
      {"not a url function", "a{b:myurl(x.png) 10url(y.png) #url(z.png) -url(w.png)}",
       "a{b:myurl(x.png) 10url(y.png) #url(z.png) -url(w.png)}"},
      {"a broken url() is dropped", "a{b:url(x y.png)}c{d:url(a\"b)}e{f:url(ok.png)}",
       "a{b:url(x y.png)}c{d:url(a\"b)}e{f:url({resource:ok.png})}"},
      {"a string broken by a line end is dropped", "@import 'a.css\n';b{c:url('d.png\n')}",
       "@import 'a.css\n';b{c:url('d.png\n')}"},
      {"empty values give nothing", "@import '';a{b:url()}c{d:url('')}",
       "@import '';a{b:url()}c{d:url('')}"},
      {"data and fragments are reported (resolution leaves them)",
       "a{b:url(data:image/png;base64,AAAA)}c{fill:url(#g)}",
       "a{b:url({resource:data:image/png;base64,AAAA})}c{fill:url({resource:#g})}"},
  };
  for (const Row& row : rows) EXPECT_EQ(Marked(row.sheet), row.marked) << row.name;
}

TEST(ScanCss, RangesAreOffsetIntoTheLargerText) {
  std::vector<Reference> refs;
  const std::string text = "<style>a{b:url(c.png)}</style>";
  ScanCss(std::string_view(text).substr(7, 15), 7, refs, '"');
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(text.substr(refs[0].begin, refs[0].end - refs[0].begin), "c.png");
  EXPECT_EQ(refs[0].htmlQuote, '"');
  EXPECT_EQ(refs[0].cssQuote, ' ');
}

TEST(DecodeCssEscapes, DecodesEveryForm) {
  struct Row {
    std::string raw;
    std::string decoded;
  };
  const Row rows[] = {
      {"a\\62 c", "abc"},
      {"\\000041x", "Ax"},
      {"\\41\r\nB", "AB"},
      {"\\0", "\xEF\xBF\xBD"},
      {"\\110000", "\xEF\xBF\xBD"},
      {"\\D800", "\xEF\xBF\xBD"},
      {"\\e9", "\xC3\xA9"},
      {"a\\\nb", "ab"},
      {"a\\", "a"},
      {"\\\\\\\"", "\\\""},
      {"\\g", "g"},
  };
  for (const Row& row : rows) EXPECT_EQ(DecodeCssEscapes(row.raw), row.decoded) << row.raw;
}

// A sheet of a million url() values, and sheets of a million openings that never close: the
// scan is one pass, so each takes about as long as reading the text (a scan that searched the
// rest again at every value would not end within the test's time limit).
TEST(ScanCss, HostileSheetsStayLinear) {
  constexpr int kCount = 1000000;
  std::string millionUrls;
  millionUrls.reserve(kCount * 20);
  for (int i = 0; i < kCount; ++i) millionUrls += "a{b:url(x" + std::to_string(i % 10) + ".png)}";
  std::vector<Reference> refs;
  ScanCss(millionUrls, 0, refs);
  ASSERT_EQ(refs.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(refs.back().value, "x9.png");
  EXPECT_EQ(millionUrls.substr(refs.back().begin, refs.back().end - refs.back().begin), "x9.png");

  struct Case {
    const char* name;
    std::string piece;
    std::size_t references;
  };
  const Case cases[] = {
      {"url( openings", "url(", 0},  // the second "(" breaks the first url(
      {"url() values that never close", "url(x ", 0},
      {"/* openings", "/*", 0},
      {"@import openings", "@import ", 0},
      {"broken urls", "url(a b", 0},
      {"quotes", "\"", 0},
      {"escapes", "\\", 0},
  };
  for (const Case& c : cases) {
    std::string sheet;
    sheet.reserve(c.piece.size() * kCount);
    for (int i = 0; i < kCount; ++i) sheet += c.piece;
    std::vector<Reference> found;
    ScanCss(sheet, 0, found);
    EXPECT_EQ(found.size(), c.references) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::mirror
