// The complete-page mirror's HTML tokenizer: which references a page gives, of which kind, and
// the exact bytes of each value.
#include "component/mirror/HtmlReferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/component/MirrorReferencesTestSupport.h"
#include "tests/fixtures/PeakMemory.h"

namespace tarnwick::mirror {
namespace {

struct Row {
  const char* name;
  std::string page;
  std::string marked;  // the page with every reference as {kind:value}
};

void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(MarkReferences(row.page, ScanHtml(row.page)), row.marked) << row.name;
  }
}

TEST(ScanHtml, AttributeValuesInEveryQuoting) {
  CheckRows({
      {"double-quoted", "<img src=\"a.png\">", "<img src=\"{resource:a.png}\">"},
      {"single-quoted", "<img src='a b.png'>", "<img src='{resource:a b.png}'>"},
      {"unquoted, then another attribute",
       "<img src=../img/a.png alt=x><img src=../img/b.png></body></html>",
       "<img src={resource:../img/a.png} alt=x><img src={resource:../img/b.png}></body></html>"},
      {"unquoted at a tag's end, upper case", "<IMG SRC=../img/c.png>",
       "<IMG SRC={resource:../img/c.png}>"},
      {"unquoted at the page's end", "<p><img src=../img/d.png",
       "<p><img src={resource:../img/d.png}"},
      {"unquoted keeps a slash before >", "<img src=a.png/>", "<img src={resource:a.png/}>"},
      {"white space around = and the value", "<img src = \" a.png \" >",
       "<img src = \" {resource:a.png} \" >"},
      {"nested quotes", "<img alt='say \"src=x.png\"' src=\"it's.png\">",
       "<img alt='say \"src=x.png\"' src=\"{resource:it's.png}\">"},
      {"the first of two src counts", "<img src=a.png SRC=b.png>",
       "<img src={resource:a.png} SRC=b.png>"},
      {"an empty value gives nothing", "<img src=\"\"><img src=  ><img src>",
       "<img src=\"\"><img src=  ><img src>"},
      {"mixed case attribute names", "<body BackGround=\"bg.gif\">",
       "<body BackGround=\"{resource:bg.gif}\">"},
      {"attributes after a slash", "<img/src=a.png>", "<img/src={resource:a.png}>"},
      {"a name that merely contains src", "<img data-src=a.png xsrc=b.png>",
       "<img data-src=a.png xsrc=b.png>"},
  });
}

TEST(ScanHtml, EntityReferencesInValuesAreDecoded) {
  CheckRows({
      {"named amp", "<img src=\"a.png?x=1&amp;y=2\">", "<img src=\"{resource:a.png?x=1&y=2}\">"},
      {"decimal and hex", "<img src=\"a&#38;b&#x26;c&#X2f;d\">",
       "<img src=\"{resource:a&b&c/d}\">"},
      {"numeric without ;", "<img src='a&#47b'>", "<img src='{resource:a/b}'>"},
      {"legacy name without ; before a non-name byte", "<img src=\"a?b&amp-c\">",
       "<img src=\"{resource:a?b&-c}\">"},
      {"legacy name without ; before a letter or = stays", "<img src=\"a?x&ampy=1&amp=2\">",
       "<img src=\"{resource:a?x&ampy=1&amp=2}\">"},
      {"unknown names stay", "<img src=\"&foo;&#;&#xZ;\">",
       "<img src=\"{resource:&foo;&#;&#xZ;}\">"},
      {"colon hidden as an entity", "<img src=\"javascript&colon;x\">",
       "<img src=\"{resource:javascript:x}\">"},
      {"NUL and out-of-range code points", "<img src=\"&#0;&#x110000;&#xD800;\">",
       "<img src=\"{resource:\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD}\">"},
      {"quot in a double-quoted value", "<img src=\"&quot;q&quot;.png\">",
       "<img src=\"{resource:\"q\".png}\">"},
      {"white space written as references around a value",
       "<img src=\"&#32; a.png&Tab;&#xc\"><img src=' &NewLine;'>",
       "<img src=\"&#32; {resource:a.png}&Tab;&#xc\"><img src=' &NewLine;'>"},
  });
}

TEST(ScanHtml, NothingFromCommentsScriptsOrText) {
  CheckRows({
      {"src in a script", "<script>var src = 'x.png'; img.src=\"y.png\";</script><img src=z.png>",
       "<script>var src = 'x.png'; img.src=\"y.png\";</script><img src={resource:z.png}>"},
      {"a tag in a script", "<script>document.write('<img src=a.png>')</script>",
       "<script>document.write('<img src=a.png>')</script>"},
      {"script end tag in upper case with attributes",
       "<SCRIPT>x='</scripts>'</SCRIPT foo=\">\"><img src=a.png>",
       "<SCRIPT>x='</scripts>'</SCRIPT foo=\">\"><img src={resource:a.png}>"},
      {"a script that never ends", "<script><img src=a.png>", "<script><img src=a.png>"},
      {"a script written by a script inside <!-- -->",
       "<script><!-- document.write('<script src=a.js></script><img src=x.png>') --></script>"
       "<img src=b.png>",
       "<script><!-- document.write('<script src=a.js></script><img src=x.png>') --></script>"
       "<img src={resource:b.png}>"},
      {"an escaped script still ends at its end tag", "<script><!-- x </script><img src=c.png>",
       "<script><!-- x </script><img src={resource:c.png}>"},
      {"<!--> in a script escapes nothing", "<script><!--></script><img src=d.png>",
       "<script><!--></script><img src={resource:d.png}>"},
      {"a comment", "<!-- <img src=a.png> --><img src=b.png>",
       "<!-- <img src=a.png> --><img src={resource:b.png}>"},
      {"a comment ending with --!>", "<!-- x --!><img src=b.png>",
       "<!-- x --!><img src={resource:b.png}>"},
      {"an empty comment <!-->", "<!--><img src=b.png>", "<!--><img src={resource:b.png}>"},
      {"a comment that never ends", "<!-- <img src=a.png>", "<!-- <img src=a.png>"},
      {"plain text", "<p>the src=a.png and background=b.png of it</p>",
       "<p>the src=a.png and background=b.png of it</p>"},
      {"a < of plain text", "a < b src=x.png <3 <img src=c.png>",
       "a < b src=x.png <3 <img src={resource:c.png}>"},
      {"textarea and title text",
       "<title><img src=a.png></title><textarea><img src=b.png></textarea>",
       "<title><img src=a.png></title><textarea><img src=b.png></textarea>"},
      {"end tags and declarations", "<!DOCTYPE html src=a.png><?php src=b ?></p src=c.png>",
       "<!DOCTYPE html src=a.png><?php src=b ?></p src=c.png>"},
      {"plaintext swallows the rest", "<plaintext><img src=a.png>", "<plaintext><img src=a.png>"},
  });
}

TEST(ScanHtml, EachKindOfReference) {
  CheckRows({
      {"frames", "<frameset><frame src=a.htm><FRAME SRC='b.htm'></frameset>",
       "<frameset><frame src={frame:a.htm}><FRAME SRC='{frame:b.htm}'></frameset>"},
      {"iframe, whose text is not markup", "<iframe src=c.htm><img src=x.png></iframe>",
       "<iframe src={frame:c.htm}><img src=x.png></iframe>"},
      {"script src, poster, background",
       "<script src=s.js></script><video poster=p.jpg src=v.mp4><td background=t.gif>",
       "<script src={resource:s.js}></script><video poster={resource:p.jpg} src={resource:v.mp4}>"
       "<td background={resource:t.gif}>"},
      {"stylesheet link, href before rel", "<link href=\"a.css\" rel=\"Alternate StyleSheet\">",
       "<link href=\"{stylesheet:a.css}\" rel=\"Alternate StyleSheet\">"},
      {"icon links", "<link rel='shortcut icon' href=f.ico><link rel=ICON href=g.png>",
       "<link rel='shortcut icon' href={icon:f.ico}><link rel=ICON href={icon:g.png}>"},
      {"other links and anchors",
       "<link rel=canonical href=c.htm><link rel=apple-touch-icon href=t.png>"
       "<a href=x.htm><link href=n.css>",
       "<link rel=canonical href=c.htm><link rel=apple-touch-icon href=t.png><a href=x.htm><link "
       "href=n.css>"},
      {"the first base only", "<base target=_top><base href=\"/dir/\"><base href=/other/>",
       "<base target=_top><base href=\"{base:/dir/}\"><base href=/other/>"},
      {"srcset only on img and source", "<div srcset=x.png><img srcset=a.png>",
       "<div srcset=x.png><img srcset={resource:a.png}>"},
      {"a NUL in a tag name makes another element", std::string("<frame\0 src=a.htm>", 18),
       std::string("<frame\0 src={resource:a.htm}>", 29)},
  });
}

TEST(ScanHtml, SrcsetCandidates) {
  CheckRows({
      {"several candidates with descriptors", "<img srcset=\"a.png 1x, b.png 2x,c.png   3x\">",
       "<img srcset=\"{resource:a.png} 1x, {resource:b.png} 2x,{resource:c.png}   3x\">"},
      {"width descriptors and line ends", "<source srcset=\"\n  s.jpg 480w,\n  m.jpg 800w\n\">",
       "<source srcset=\"\n  {resource:s.jpg} 480w,\n  {resource:m.jpg} 800w\n\">"},
      {"a comma inside a URL and trailing commas", "<img srcset=\"a,b.png 1x, c.png,, d.png\">",
       "<img srcset=\"{resource:a,b.png} 1x, {resource:c.png},, {resource:d.png}\">"},
      {"a comma inside a descriptor's parentheses", "<img srcset=\"a.png f(1,2), b.png\">",
       "<img srcset=\"{resource:a.png} f(1,2), {resource:b.png}\">"},
      {"entities in candidates", "<img srcset=\"a.png?x&amp;y 1x,&#32;b&#46;png 2x\">",
       "<img srcset=\"{resource:a.png?x&y} 1x,&#32;{resource:b.png} 2x\">"},
      {"only commas and blanks", "<img srcset=\" , ,\">", "<img srcset=\" , ,\">"},
  });
}

TEST(ScanHtml, StyleElementsAndAttributesGoToTheCssScanner) {
  CheckRows({
      {"a style element",
       "<style>@import 'a.css'; body{background:url(b.png)}</style><img src=c.png>",
       "<style>@import '{import:a.css}'; body{background:url({resource:b.png})}</style>"
       "<img src={resource:c.png}>"},
      {"a tag in a style element", "<style>/* <img src=x.png> */ p{}</style>",
       "<style>/* <img src=x.png> */ p{}</style>"},
      {"a style attribute", "<div style=\"background: url('d.png') no-repeat\">",
       "<div style=\"background: url('{resource:d.png}') no-repeat\">"},
      {"entities in a style attribute", "<div style=\"background:url(&quot;e&amp;f.png&quot;)\">",
       "<div style=\"background:url(&quot;{resource:e&f.png}&quot;)\">"},
      {"a style attribute beside src, in value order",
       "<img style='background:url(s.png)' src=i.png>",
       "<img style='background:url({resource:s.png})' src={resource:i.png}>"},
  });
}

TEST(ScanHtml, WritesHowEachValueIsQuoted) {
  const std::string page = "<img src=a.png><img src='b.png'><p style=\"x:url(c.png)\">";
  const std::vector<Reference> refs = ScanHtml(page);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].htmlQuote, ' ');
  EXPECT_EQ(refs[0].cssQuote, 0);
  EXPECT_EQ(refs[1].htmlQuote, '\'');
  EXPECT_EQ(refs[2].htmlQuote, '"');
  EXPECT_EQ(refs[2].cssQuote, ' ');
}

TEST(ScanHtml, HostilePagesStayBounded) {
  struct Case {
    const char* name;
    std::string page;
    std::size_t references;
  };
  const std::string big(4 << 20, 'x');
  const Case cases[] = {
      {"a tag cut off in its name", "<im", 0},
      {"a quote that never closes", "<img src=\"a.png" + big, 0},
      {"NUL bytes in a value", std::string("<img src=a\0.png\0>", 17), 1},
      {"a NUL in a tag name makes it another tag", std::string("<img\0src=a.png>", 15), 0},
      {"a huge unquoted value", "<img src=" + big + ">", 1},
      {"a huge attribute name", "<img " + big + "=1 src=a.png>", 1},
      {"a million tiny tags",
       [] {
         std::string page;
         for (int i = 0; i < 1000000; ++i) page += "<a>";
         return page;
       }(),
       0},
      {"a million empty comments",
       [] {
         std::string page;
         for (int i = 0; i < 1000000; ++i) page += "<!---->";
         return page + "<img src=a.png>";
       }(),
       1},
      {"a million <script> openings inside one script",
       "<script>" +
           [] {
             std::string page;
             for (int i = 0; i < 1000000; ++i) page += "</scrip";
             return page;
           }(),
       0},
      {"a million images",
       [] {
         std::string page;
         for (int i = 0; i < 1000000; ++i) page += "<img src=a.png>";
         return page;
       }(),
       1000000},
  };
  for (const Case& c : cases) {
    const std::vector<Reference> refs = ScanHtml(c.page);
    EXPECT_EQ(refs.size(), c.references) << c.name;
    EXPECT_FALSE(MarkReferences(c.page, refs).empty() && !c.page.empty()) << c.name;
  }
}

// Pages of 64 MiB that give nothing: the scan holds no more than a few pieces of bookkeeping
// beyond the page, whatever the page keeps open.
TEST(ScanHtml, HostilePagesHoldNoMemoryBeyondThePage) {
  if (!test::ResetPeakResident()) GTEST_SKIP() << "the peak of resident memory cannot be reset";
  constexpr std::size_t kSize = 64u << 20;
  struct Case {
    const char* name;
    std::string_view head;
    std::string_view piece;  // repeated up to 64 MiB
  };
  const Case cases[] = {
      {"a comment that never ends", "<!--", "- <img src=a.png> -"},
      {"a tag of endless attributes", "<img ", "a=b c='d' e=\"f\" "},
      {"a quote that never closes", "<img src=\"", "a.png "},
      {"a script of false ends and escapes", "<script>", "</scrip<!--<script </script "},
      {"a style element of one open comment", "<style>/*", "url(a.png) "},
      {"a style element of broken url()", "<style>", "url(a b "},
      {"a srcset of commas", "<img srcset=\"", " , "},
  };
  for (const Case& c : cases) {
    std::string page(c.head);
    page.reserve(kSize + c.head.size() + c.piece.size());
    while (page.size() < kSize) page += c.piece;
    ASSERT_TRUE(test::ResetPeakResident());
    const std::size_t before = test::PeakResident();
    const std::vector<Reference> refs = ScanHtml(page);
    const std::size_t peak = test::PeakResident();
    EXPECT_TRUE(refs.empty()) << c.name;
    EXPECT_LT(peak - before, std::size_t{8} << 20) << c.name << ": " << (peak - before) << " bytes";
  }
}

TEST(DecodeHtmlAttribute, DecodesAsTheTokenizerDoes) {
  struct Row {
    const char* raw;
    const char* decoded;
  };
  const Row rows[] = {
      {"a&amp;b", "a&b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&nbsp;", "\xC2\xA0"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#99999999999999;", "\xEF\xBF\xBD"},
      {"&amp", "&"},
      {"&ampx", "&ampx"},
      {"&AMP;&Amp;", "&&Amp;"},
      {"&", "&"},
      {"&#", "&#"},
      {"&#x", "&#x"},
      {"&sol&sol;", "&sol/"},
      {"&#128;&#x9f;&#x81;&#150", "\xE2\x82\xAC\xC5\xB8\xC2\x81\xE2\x80\x93"},
  };
  for (const Row& row : rows) EXPECT_EQ(DecodeHtmlAttribute(row.raw), row.decoded) << row.raw;
}

TEST(EncodeReplacement, EscapesForTheQuotingOfTheValue) {
  struct Row {
    const char* name;
    char htmlQuote;
    char cssQuote;
    const char* value;
    const char* encoded;
  };
  const Row rows[] = {
      {"plain name, no escapes", '"', 0, "a_Figs/x.png", "a_Figs/x.png"},
      {"double-quoted attribute", '"', 0, "a&\"b'", "a&#38;&#34;b'"},
      {"single-quoted attribute", '\'', 0, "a&\"b'", "a&#38;\"b&#39;"},
      {"unquoted attribute", ' ', 0, "a b>c=d", "a&#32;b&#62;c&#61;d"},
      {"unquoted attribute, empty", ' ', 0, "", "\"\""},
      {"CSS string in a sheet", 0, '"', "a\"b\\c", "a\\22 b\\5c c"},
      {"CSS unquoted url", 0, ' ', "a (b).png", "a\\20 \\28 b\\29 .png"},
      {"CSS in a style element keeps < from ending it", 0, '\'', "</style>", "\\3c /style>"},
      {"CSS in a double-quoted attribute", '"', '\'', "it's", "it\\27 s"},
  };
  for (const Row& row : rows) {
    Reference ref;
    ref.htmlQuote = row.htmlQuote;
    ref.cssQuote = row.cssQuote;
    EXPECT_EQ(EncodeReplacement(ref, row.value), row.encoded) << row.name;
  }
}

// A page rewritten through EncodeReplacement reads back, through the scanner, as the new
// values, and keeps every byte outside the replaced values.
TEST(EncodeReplacement, RewrittenPagesScanBackToTheNewValues) {
  const std::string page =
      "<img src=a.png alt=x><img src='b.png'><p style=\"background:url(c.png)\">"
      "<style>@import \"d.css\";</style><img srcset=\"e.png 1x, f.png 2x\">";
  const std::vector<Reference> refs = ScanHtml(page);
  ASSERT_EQ(refs.size(), 6u);
  std::string rewritten;
  std::size_t at = 0;
  std::vector<std::string> wanted;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    wanted.push_back("x_Figs/it's & \"" + std::to_string(i) + "\" (a b).png");
    rewritten += page.substr(at, refs[i].begin - at) + EncodeReplacement(refs[i], wanted.back());
    at = refs[i].end;
  }
  rewritten += page.substr(at);
  const std::vector<Reference> again = ScanHtml(rewritten);
  ASSERT_EQ(again.size(), refs.size()) << rewritten;
  for (std::size_t i = 0; i < again.size(); ++i) {
    std::string expected = wanted[i];
    if (refs[i].inSrcset) {  // a srcset candidate holds no blank: it is written %20
      for (std::size_t blank; (blank = expected.find(' ')) != std::string::npos;) {
        expected.replace(blank, 1, "%20");
      }
    }
    EXPECT_EQ(again[i].value, expected) << i << " in " << rewritten;
    EXPECT_EQ(again[i].kind, refs[i].kind) << i;
  }
}

}  // namespace
}  // namespace tarnwick::mirror
