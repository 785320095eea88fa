// Key search, value extraction and address resolution of the page scan.
#include "component/mirror/LinkExtraction.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Results below the root come back without a leading slash, as in "docs/guide/logo.gif", while
// those that reach the root start with one. An empty result means that the value names nothing to
// fetch, as with ";", "?", "*", ">" or "mailto:" in these rows.
TEST(ResolveReference, ResolvesAgainstThePagePath) {
  struct Row {
    const char* base;
    std::string value;
    const char* resolved;
  };
  const std::string guide = "/docs/guide/index.htm";
  // For "a/../b.gif" the one "../" drops the three characters "a/." and leaves "./b.gif", and the
  // base climbs from docs/guide to docs, which gives "docs/./b.gif". For "/a/../b.gif" the first
  // drop leaves "../b.gif", which counts again, so the base climbs twice and ends at the root. An
  // empty value stands for the page itself.
  const Row rows[] = {
      {guide.c_str(), "images/logo.gif", "docs/guide/images/logo.gif"},
      {guide.c_str(), "logo.gif", "docs/guide/logo.gif"},
      {guide.c_str(), "/img/a.gif", "/img/a.gif"},
      {guide.c_str(), "/", "/"},
      {guide.c_str(), "../pics/b.jpg", "docs/pics/b.jpg"},
      {guide.c_str(), "../../../x.gif", "/x.gif"},
      {guide.c_str(), "a/../b.gif", "docs/./b.gif"},
      {guide.c_str(), "pic", "docs/guide/pic"},
      {guide.c_str(), "sub/", "docs/guide/sub//index.htm"},
      {guide.c_str(), "", "docs/guide/index.htm"},
      {guide.c_str(), "a.gif;v=2", ""},
      {guide.c_str(), "cgi.exe?id=3", ""},
      {guide.c_str(), "mailto:someone@example.org", ""},
      {guide.c_str(), "HTTP://h/x.gif", "docs/guide/HTTP://h/x.gif"},
      {guide.c_str(), "a.gif>\nHello", ""},
      {guide.c_str(), "x*y.gif", ""},
      // "../" counts wherever it stands, and each occurrence drops the first three characters.
      {guide.c_str(), "/a/../b.gif", "/b.gif"},
      {"/docs/guide", "x.gif", "docs/guide/x.gif"},
      {"/rel2.0/docs", "x.gif", "rel2.0/x.gif"},
      {"", "x.gif", "/x.gif"},
      {"/", "x.gif", "/x.gif"},
      {"/p.htm", "x.gif", "/x.gif"},
      {"/p.htm", "", "/p.htm"},
      {"/docs/guide", "", "docs/guide"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ResolveReference(row.base, row.value), row.resolved)
        << "base \"" << row.base << "\", value \"" << row.value << "\"";
  }
}

// The search expects text that is lowered already. It matches plain substrings, not words:
// "subsrcibe" holds "src" at 3, while "source" does not hold it at all. "<frameset" begins with
// "<frame" and is therefore reported as a Frame, which the extractor has to turn down later.
TEST(FindNextKey, PicksTheEarliestFormAndItsPosition) {
  struct Row {
    const char* lowerRest;
    KeyForm form;
    std::size_t position;
  };
  // The earliest position wins whatever the form: in "<img src=a><frame>" the attribute at 5 comes
  // before the frame at 11.
  const Row rows[] = {
      {"", KeyForm::End, 0},
      {"<html><a href=x.htm>", KeyForm::End, 0},
      {"<frame src=a>", KeyForm::Frame, 0},
      {"xx<frameset>", KeyForm::Frame, 2},
      {"<img src=a><frame>", KeyForm::Attribute, 5},
      {"<body background=b> src", KeyForm::Attribute, 6},
      {"a src b background", KeyForm::Attribute, 2},
      {"the source", KeyForm::End, 0},
      {"subsrcibe", KeyForm::Attribute, 3},
  };
  for (const Row& row : rows) {
    NextKey key = FindNextKey(row.lowerRest);
    EXPECT_EQ(key.form, row.form) << row.lowerRest;
    if (row.form != KeyForm::End) {
      EXPECT_EQ(key.position, row.position) << row.lowerRest;
    }
  }
}

// The offsets only rise here, as they do in a scan, and many fall inside a key. From offset 1 the
// first "<frameset" has lost its "<", so the next frame is the one at 10, reported as position 9.
TEST(FindNextKey, ScannerAgreesWithTheSearchAtEveryOffset) {
  const std::string lower = "<frameset><frame src=a.htm> background src <img src=x> srcsrc <frame";
  KeyScanner scanner(lower);
  // The last offset equals the length, where substr still gives an empty rest and both searches
  // must report the end.
  for (std::size_t offset = 0; offset <= lower.size(); ++offset) {
    NextKey expected = FindNextKey(std::string_view(lower).substr(offset));
    NextKey got = scanner.Next(offset);
    EXPECT_EQ(got.form, expected.form) << "offset " << offset;
    EXPECT_EQ(got.position, expected.position) << "offset " << offset;
  }
}

// Last gives the latest name without drawing a new one, and is empty before the first draw. The
// two draws and the 98 of the loop use up 00 to 99, after which the number grows to three digits
// instead of starting over.
TEST(DefaultNames, CountsWithAtLeastTwoDigits) {
  DefaultNames names;
  EXPECT_EQ(names.Last(), "");
  EXPECT_EQ(names.Draw(), "DefaultFile00");
  EXPECT_EQ(names.Draw(), "DefaultFile01");
  for (int i = 2; i < 100; ++i) names.Draw();
  EXPECT_EQ(names.Last(), "DefaultFile99");
  EXPECT_EQ(names.Draw(), "DefaultFile100");
}

// One occurrence as the scan saw it; only kind and skipped count for a skipped one.
struct Found {
  ReferenceKind kind;
  bool skipped;
  std::string host;
  std::string path;
  std::string fileName;
  std::string value;
  std::string span;  // the replaced stretch of the rest, as received
  // Compares every field, the skipped ones' too, so both scan helpers must enter a skipped
  // occurrence through Skip, with its blank texts.
  bool operator==(const Found&) const = default;
};

// GoogleTest finds this operator through the namespace of Found and prints the records with it
// when two lists differ. The brackets make an empty text and a single blank, both of which occur
// as file names, distinguishable.
std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << (f.kind == ReferenceKind::Frame ? "frame" : "resource")
             << (f.skipped ? " skipped" : "") << " host=[" << f.host << "] path=[" << f.path
             << "] file=[" << f.fileName << "] value=[" << f.value << "] span=[" << f.span << "]";
}

Found Skip(ReferenceKind kind) {
  return {kind, true, "", "", "", "", ""};
}
// For a resource the replaced stretch is the value alone, without its quotes, so value serves as
// the expected span too.
Found Res(std::string host, std::string path, std::string file, std::string value) {
  std::string span = value;
  return {ReferenceKind::Resource, false, host, path, file, value, span};
}
// For a frame the replaced stretch is the tag from "<frame" up to but not including its ">", in
// the letter case received. The host is fixed to "h", the page's own host in these scans.
Found Frame(std::string path, std::string file, std::string value, std::string span) {
  return {ReferenceKind::Frame, false, "h", path, file, value, span};
}

// Runs the whole scan of page the way the mirror does and checks every record's invariants.
std::vector<Found> ScanPage(const std::string& page, const std::string& base) {
  std::vector<Found> found;
  const std::string lower = LowerAscii(page);
  DefaultNames names;
  std::size_t offset = 0;
  // The limit turns a scan that makes no progress into a failure instead of a hang. A page for
  // this helper must therefore hold fewer than 100 occurrences, because the round that meets the
  // end counts as well.
  for (int guard = 0; guard < 100; ++guard) {
    std::string_view lowerRest = std::string_view(lower).substr(offset);
    NextKey key = FindNextKey(lowerRest);
    if (key.form == KeyForm::End) return found;
    std::string_view rest = std::string_view(page).substr(offset);
    PageReference ref = key.form == KeyForm::Frame
                            ? ExtractFrameReference(rest, key.position, "h", base)
                            : ExtractResourceReference(rest, key.position, "h", base, names);
    // Resume must pass the start of the key, or the same key would be found again. The span must
    // end by then, so that a later occurrence cannot begin inside text that is to be replaced.
    EXPECT_GT(ref.resume, key.position) << page;
    EXPECT_LE(ref.spanStart + ref.spanLength, ref.resume) << page;
    if (ref.skipped) {
      found.push_back(Skip(ref.kind));
    } else {
      found.push_back({ref.kind, false, ref.host, ref.path, ref.fileName, ref.value,
                       std::string(rest.substr(ref.spanStart, ref.spanLength))});
      if (ref.kind == ReferenceKind::Frame) {
        // tagText is the lowered form of the tag, while the span keeps the page's own capitals;
        // apart from case the two must cover the same bytes.
        EXPECT_EQ(ref.tagText, LowerAscii(found.back().span)) << page;
      } else {
        EXPECT_EQ(ref.spanStart + ref.spanLength, ref.resume) << page;
      }
    }
    // Resume counts from the start of rest, not of the page, so it is added. In "<frame
    // src=\"a.htm\"", once the unclosed tag has been passed over, the next round works on a
    // shorter rest and finds src there.
    offset += ref.resume;
  }
  ADD_FAILURE() << "scan did not end: " << page;
  return found;
}

// The same scan through PageScan, the way the mirror runs it.
std::vector<Found> ScanWithPageScan(const std::string& page, const std::string& base) {
  std::vector<Found> found;
  PageScan scan(page, "h", base);
  for (int guard = 0; guard < 100; ++guard) {
    // Next moves the offset, yet the span it reports counts from where the scan stood before. Read
    // after the call, the offset would cut the span out of the wrong stretch.
    const std::size_t offset = scan.Offset();
    PageReference ref;
    if (!scan.Next(ref)) return found;
    std::string_view rest = std::string_view(page).substr(offset);
    if (ref.skipped) {
      found.push_back(Skip(ref.kind));
    } else {
      found.push_back({ref.kind, false, ref.host, ref.path, ref.fileName, ref.value,
                       std::string(rest.substr(ref.spanStart, ref.spanLength))});
    }
  }
  ADD_FAILURE() << "scan did not end: " << page;
  return found;
}

// Each page is scanned twice, with the separate search and extractors and with PageScan, and both
// must give the same list in page order.
TEST(ExtractReference, ScanTable) {
  struct Row {
    const char* name;
    std::string page;
    std::vector<Found> expected;
  };
  const std::string pageSelf = "/docs/guide/index.htm";
  // An unquoted value runs to the next white space, not to ">", so "a.gif>\nHello" is one value.
  // It resolves to nothing, which gives a resource the path "/ " and the name " ", but a frame "/"
  // and an empty name. A value without its closing delimiter is empty and stands for the page
  // itself; for a frame the delimiter must come before the ">", so "<frame src=a.htm>" yields
  // index.htm. After a semicolon an absolute address loses the rest of its path, but its value
  // keeps the full text to be replaced.
  const Row rows[] = {
      {"quoted",
       "<img src=\"images/logo.gif\">",
       {Res("h", "/docs/guide/images/logo.gif", "logo.gif", "images/logo.gif")}},
      {"single-quoted", "<img src='a.gif'>", {Res("h", "/docs/guide/a.gif", "a.gif", "a.gif")}},
      {"unquoted", "<img src=a.gif alt=\"x\">", {Res("h", "/docs/guide/a.gif", "a.gif", "a.gif")}},
      {"white space around the value",
       "<img src =\t\r\n \"b.gif\">",
       {Res("h", "/docs/guide/b.gif", "b.gif", "b.gif")}},
      {"unquoted runs past the bracket",
       "<img src=a.gif>\nHello world",
       {Res("h", "/ ", " ", "a.gif>\nHello")}},
      {"no closing quote", "<img src=\"a.gif", {Res("h", pageSelf, "index.htm", "")}},
      {"capitals keep their case",
       "<IMG SRC=\"Logo.GIF\">",
       {Res("h", "/docs/guide/Logo.GIF", "Logo.GIF", "Logo.GIF")}},
      {"background",
       "<body background=\"bg.png\">",
       {Res("h", "/docs/guide/bg.png", "bg.png", "bg.png")}},
      {"backslash src skipped",
       "<img src=\"img\\a.gif\"><img src=b.gif >",
       {Skip(ReferenceKind::Resource), Res("h", "/docs/guide/b.gif", "b.gif", "b.gif")}},
      {"backslash frame resolved",
       "<frame src=\"sub\\f.htm\">",
       {Frame("/docs/guide/sub/f.htm", "f.htm", "sub\\f.htm", "<frame src=\"sub\\f.htm\"")}},
      {"frame in capitals",
       "<FRAME SRC=\"Top.htm\" NAME=x>",
       {Frame("/docs/guide/Top.htm", "Top.htm", "Top.htm", "<FRAME SRC=\"Top.htm\" NAME=x")}},
      {"frameset skipped",
       "<frameset rows=\"*,*\"><frame src=a.htm noresize>",
       {Skip(ReferenceKind::Frame),
        Frame("/docs/guide/a.htm", "a.htm", "a.htm", "<frame src=a.htm noresize")}},
      {"frame value last in tag is empty",
       "<frame src=a.htm>",
       {Frame(pageSelf, "index.htm", "", "<frame src=a.htm")}},
      {"frame with background",
       "<frame background=\"f.htm\">",
       {Frame("/docs/guide/f.htm", "f.htm", "f.htm", "<frame background=\"f.htm\"")}},
      {"frame resolving to nothing",
       "<frame src=\"f.htm?x=1\">",
       {Frame("/", "", "f.htm?x=1", "<frame src=\"f.htm?x=1\"")}},
      {"absolute with path",
       "<img src=\"http://other.example/p/q.gif\">",
       {Res("other.example", "/p/q.gif", "q.gif", "http://other.example/p/q.gif")}},
      {"absolute without path",
       "<img src=\"http://other.example\">",
       {Res("other.example", pageSelf, "index.htm", "http://other.example")}},
      {"absolute with semicolon",
       "<img src=\"http://o/p/a.gif;jsessionid=9\">",
       {Res("o", "/p/a.gif", "a.gif", "http://o/p/a.gif;jsessionid=9")}},
      {"relative with semicolon", "<img src=\"a.gif;v=2\">", {Res("h", "/ ", " ", "a.gif;v=2")}},
      {"question mark", "<img src=\"cgi.exe?id=3\">", {Res("h", "/ ", " ", "cgi.exe?id=3")}},
      {"mailto",
       "<a src=\"mailto:me@example.org\">",
       {Res("h", "/ ", " ", "mailto:me@example.org")}},
      {"HTTP in capitals is relative",
       "<img src=\"HTTP://h2/x.gif\">",
       {Res("h", "/docs/guide/HTTP://h2/x.gif", "x.gif", "HTTP://h2/x.gif")}},
      {"default names",
       "<img src=\"a|b.gif\"><img src=\"http://o/c|d.gif\"><img src='e|f.gif'>",
       {Res("h", "/docs/guide/a|b.gif", "DefaultFile00", "a|b.gif"),
        Res("o", "/c|d.gif", "DefaultFile01", "http://o/c|d.gif"),
        Res("h", "/docs/guide/e|f.gif", "DefaultFile02", "e|f.gif")}},
      {"key without equals", "<img src>", {Skip(ReferenceKind::Resource)}},
      {"frame without equals",
       "<frame src>",
       {Skip(ReferenceKind::Frame), Skip(ReferenceKind::Resource)}},
      // The unclosed tag is passed over after "<frame"; its src is then read as an attribute.
      {"frame without closing bracket",
       "<frame src=\"a.htm\"",
       {Skip(ReferenceKind::Frame), Res("h", "/docs/guide/a.htm", "a.htm", "a.htm")}},
      {"keys inside words and text",
       "subsrc=\"s.gif\" and the background=x.png of it",
       {Res("h", "/docs/guide/s.gif", "s.gif", "s.gif"),
        Res("h", "/docs/guide/x.png", "x.png", "x.png")}},
      {"no keys", "<html><a href=\"x.htm\">Hello</a></html>", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ScanPage(row.page, pageSelf), row.expected) << "row: " << row.name;
    EXPECT_EQ(ScanWithPageScan(row.page, pageSelf), row.expected) << "page scan, row: " << row.name;
  }
}

// Measures work with the scan's own counter instead of a clock, so the result does not depend on
// the speed or load of the machine.
TEST(PageScan, WorkIsLinearInThePageSize) {
  // Pages built to make a search per key run to the end of the page: keys with no "=" after
  // them, frame tags with no ">" or with the ">" far away, values with no closing delimiter.
  struct Row {
    const char* name;
    std::string piece;   // repeated
    std::string suffix;  // once at the end
  };
  // The suffixes matter as much as the pieces: with one "=" or ">" at the very end, a search from
  // each key succeeds, but only after crossing the remaining page.
  const Row rows[] = {
      {"src without =", "src", ""},
      {"src and one = at the end", "src ", "="},
      {"background without =", "background", ""},
      {"frame without >", "<frame", ""},
      {"frame src without = or >", "<frame src", ""},
      {"frame src, > at the end", "<frame src ", ">"},
      {"frame background src, > at the end", "<frame background src ", ">"},
      {"frameset, > at the end", "<frameset ", ">"},
      {"unquoted value without a blank", "src=x", ""},
      {"quoted value without a closing quote", "src=\"x", ""},
      {"single-quoted value without a closing quote", "src='x", ""},
      {"frame value without a closing quote", "<frame src=\"x", ""},
      {"frame with = and > far away", "<frame src ", "= >"},
      {"mixed", "src<frame background=\"<frame src ", ""},
  };
  for (const Row& row : rows) {
    std::uint64_t work[2] = {0, 0};
    std::size_t size[2] = {0, 0};
    for (int round = 0; round < 2; ++round) {
      std::string page;
      // For the piece "src" the pages have 15000 and 60000 bytes. The limit of 24 per byte allows
      // 1440000 steps for the larger one, whereas searching the rest anew for its 20000 keys would
      // take about 600 million.
      const int count = round == 0 ? 5000 : 20000;
      for (int i = 0; i < count; ++i) page += row.piece;
      page += row.suffix;
      PageScan scan(page, "h", "/docs/index.htm");
      PageReference ref;
      std::size_t occurrences = 0;
      while (scan.Next(ref)) ++occurrences;
      // Next returns true for skipped occurrences too, so rows without a usable value still count.
      // Without this check a scan that stopped at once would meet both limits with hardly any
      // work.
      EXPECT_GE(occurrences, 1u) << row.name;
      // Work is read after the loop, when it covers the whole scan, including the last call that
      // found nothing more.
      work[round] = scan.Work();
      size[round] = page.size();
    }
    // Every byte is looked at a bounded number of times; a scan that searched the rest again
    // for every key would do thousands of times the page size here.
    EXPECT_LE(work[1], 24 * size[1])
        << row.name << ": " << work[1] << " for " << size[1] << " bytes";
    // Four times the page, about four times the work.
    EXPECT_LE(work[1], 5 * work[0]) << row.name << ": " << work[0] << " then " << work[1];
  }
}

// A relative value is fetched with the page's scheme; an absolute one with the scheme it names,
// "https://" too, from the host it names.
TEST(ExtractResourceReference, TakesTheSchemeAnAbsoluteValueNames) {
  struct Row {
    std::string page;
    ReferenceScheme scheme;
    std::string host;
    std::string path;
    std::string fileName;
  };
  // A port stays part of the host, as in "cdn.test:8443", and an IPv6 address keeps its brackets;
  // neither is split off by the extraction. The relative row reports the scheme Page and takes
  // over the host "h" that was passed in.
  const Row rows[] = {
      {"<img src=\"a.gif\">", ReferenceScheme::Page, "h", "/d/a.gif", "a.gif"},
      {"<img src=\"http://cdn.test/i/a.gif\">", ReferenceScheme::Http, "cdn.test", "/i/a.gif",
       "a.gif"},
      {"<img src=\"https://cdn.test:8443/i/b.gif\">", ReferenceScheme::Https, "cdn.test:8443",
       "/i/b.gif", "b.gif"},
      {"<body background='https://[::1]/bg.png'>", ReferenceScheme::Https, "[::1]", "/bg.png",
       "bg.png"},
  };
  for (const Row& row : rows) {
    const std::string lower = LowerAscii(row.page);
    NextKey key = FindNextKey(lower);
    // The extractor relies on position pointing at an attribute key. For a frame or the end of the
    // page it would be handed a place it is not meant for, so the row stops here.
    ASSERT_EQ(key.form, KeyForm::Attribute) << row.page;
    DefaultNames names;
    PageReference ref = ExtractResourceReference(row.page, key.position, "h", "/d/p.htm", names);
    ASSERT_FALSE(ref.skipped) << row.page;
    EXPECT_EQ(ref.scheme, row.scheme) << row.page;
    EXPECT_EQ(ref.host, row.host) << row.page;
    EXPECT_EQ(ref.path, row.path) << row.page;
    EXPECT_EQ(ref.fileName, row.fileName) << row.page;
  }
}

}  // namespace
}  // namespace tarnwick
