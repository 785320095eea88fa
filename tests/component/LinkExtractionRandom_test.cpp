// The page scan over generated pages made of the pieces its rules react to: whatever a page
// holds, every occurrence resumes after its key, every span lies inside the rest, and the
// mirror ends every such page with one of its result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "component/mirror/LinkExtraction.h"
#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

// The last piece, "\0", goes through the constructor from a C string, which stops at the first
// zero byte, so it is stored as an empty string. RandomPage turns that empty piece back into one
// zero byte.
const std::vector<std::string> kPieces = {
    "<frame", "<FRAME", "<frameset", "src",     "SRC",     "background", "=",     "\"", "'",  ">",
    " ",      "\t",     "\r\n",      "http://", "HTTP://", "../",        "/",     "\\", "|",  ";",
    "?",      "*",      ".gif",      "a",       "b.htm",   "mailto:",    "<img ", "x",  "\0",
};

// Joins 0 to 40 pieces without separators, so an empty page occurs too, and so do runs such as
// "<framesrc". The standard does not fix the values uniform_int_distribution draws, so a seed
// repeats its pages only with the same standard library.
std::string RandomPage(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> count(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string page;
  for (std::size_t n = count(random); n > 0; --n) {
    const std::string& piece = kPieces[pick(random)];
    page += piece.empty() ? std::string(1, '\0') : piece;
  }
  return page;
}

TEST(LinkExtractionGenerated, EveryOccurrenceMovesForwardWithinItsRest) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 20000; ++round) {
    const std::string page = RandomPage(random);
    // Keys are searched in the lowered copy and values are read from page at the same positions,
    // so lowering must keep the length and place of every byte.
    const std::string lower = LowerAscii(page);
    KeyScanner keys(lower);
    DefaultNames names;
    std::size_t offset = 0;
    for (int steps = 0;; ++steps) {
      // An occurrence must use up at least one byte, so a page of 10 bytes gives at most 10 of
      // them and then the end. More steps mean that resume stopped moving.
      ASSERT_LE(steps, static_cast<int>(page.size()) + 1) << "no progress on: " << page;
      // The scanner takes an offset into the whole page but counts its position from that offset,
      // which makes it comparable with a plain search of the cut rest.
      NextKey key = keys.Next(offset);
      NextKey plain = FindNextKey(std::string_view(lower).substr(offset));
      ASSERT_EQ(key.form, plain.form) << page;
      ASSERT_EQ(key.position, plain.position) << page;
      if (key.form == KeyForm::End) break;
      std::string_view rest = std::string_view(page).substr(offset);
      PageReference ref =
          key.form == KeyForm::Frame
              ? ExtractFrameReference(rest, key.position, "h", "/d/p.htm")
              : ExtractResourceReference(rest, key.position, "h", "/d/p.htm", names);
      ASSERT_GT(ref.resume, key.position) << page;
      // A resume beyond the rest would push offset past the page, and string_view::substr throws
      // for such an offset in the next step.
      ASSERT_LE(ref.resume, rest.size()) << page;
      if (!ref.skipped) {
        ASSERT_LE(ref.spanStart + ref.spanLength, ref.resume) << page;
        // A frame may resolve to the empty file name (its download then fails); a resource
        // without one is skipped.
        if (ref.kind == ReferenceKind::Resource) {
          ASSERT_FALSE(ref.fileName.empty()) << page;
        }
        // The local file is the mirror folder, "/" and this name: it stays in the folder.
        ASSERT_EQ(ref.fileName.find('/'), std::string::npos) << page;
        // The slash check above lets ".." through, and joined to the mirror folder that name would
        // be its parent.
        ASSERT_NE(ref.fileName, "..") << page;
        ASSERT_EQ(ref.path.substr(0, 1), "/") << page;
      }
      offset += ref.resume;
    }
  }
}

TEST(LinkExtractionGenerated, PageScanGivesWhatTheExtractorsGiveOnEveryRest) {
  std::mt19937 random(424242);
  for (int round = 0; round < 20000; ++round) {
    const std::string page = RandomPage(random);
    const std::string lower = LowerAscii(page);
    // PageScan is handed no DefaultNames, so this counter runs beside the scan's own numbering;
    // the fileName comparison fails as soon as the two drift apart.
    DefaultNames names;
    PageScan scan(page, "h", "/d/p.htm");
    std::size_t offset = 0;
    for (;;) {
      NextKey key = FindNextKey(std::string_view(lower).substr(offset));
      PageReference got;
      // Offset has to be read before Next, which moves it. The check also proves that the previous
      // call advanced the scan by exactly the extractor's resume.
      ASSERT_EQ(scan.Offset(), offset) << page;
      const bool more = scan.Next(got);
      ASSERT_EQ(more, key.form != KeyForm::End) << page;
      if (!more) break;
      std::string_view rest = std::string_view(page).substr(offset);
      PageReference want =
          key.form == KeyForm::Frame
              ? ExtractFrameReference(rest, key.position, "h", "/d/p.htm")
              : ExtractResourceReference(rest, key.position, "h", "/d/p.htm", names);
      ASSERT_EQ(got.kind, want.kind) << page;
      ASSERT_EQ(got.skipped, want.skipped) << page;
      ASSERT_EQ(got.host, want.host) << page;
      ASSERT_EQ(got.path, want.path) << page;
      ASSERT_EQ(got.fileName, want.fileName) << page;
      ASSERT_EQ(got.value, want.value) << page;
      ASSERT_EQ(got.tagText, want.tagText) << page;
      ASSERT_EQ(got.spanStart, want.spanStart) << page;
      ASSERT_EQ(got.spanLength, want.spanLength) << page;
      ASSERT_EQ(got.resume, want.resume) << page;
      offset += want.resume;
    }
  }
}

TEST(LinkExtractionGenerated, MirroringGeneratedPagesEndsWithAResultCodeAndAClosedSocket) {
  // Every request gets the same small page back, so frames nest until the depth limit.
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    const std::string page = RandomPage(random);
    test::ScriptedServer server(test::Script().Send(test::HttpReply(200, {}, page)));
    test::TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    comp.PutMakeOffLine(1);
    int result = comp.GetHttpFile("127.0.0.1", "/d/p.htm", dir.File("p.htm"), "", "");
    // Which code comes back depends on the generated page, so the test accepts any code of this
    // list and prints the page when another one appears.
    const int allowed[] = {0, 40, 41, 42, 43, 44};
    EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), result), std::end(allowed))
        << "result " << result << " for page: " << page;
    EXPECT_FALSE(test::Peer(comp).Socket.IsOpen());
  }
}

}  // namespace
}  // namespace tarnwick
