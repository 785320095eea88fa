// Inputs the fuzz targets (fuzz/) found faults with, kept as ordinary cases: each row is the
// smallest input that showed the fault.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "component/mirror/LinkExtraction.h"
#include "component/http/RequestText.h"

namespace tarnwick {
namespace {

// An empty line is no header line: pasted into a request it would end the header block there,
// and every stored line after it would reach the server as the start of another request.
TEST(FuzzFindings, AnEmptyStoredLineIsNoCompleteHeaderLine) {
  EXPECT_FALSE(IsCompleteHeaderLine("\r\n"));
  std::string request = "GET / HTTP/1.1\r\nHost: h\r\n";
  AppendHeaderLine(request, "\r\n");
  EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: h\r\n");
}

// A reference that names "." or ".." as its file (or an empty one on a page whose path ends in
// such a part) would make the mirror's local file the mirror folder itself or the folder above
// it. Such a reference is skipped or named otherwise; it never keeps that name.
TEST(FuzzFindings, NoReferenceIsNamedAfterAFolder) {
  struct Case {
    const char* row;
    std::string_view rest;
    const char* sourcePath;
  };
  const Case cases[] = {
      {"resource \"..\"", "<img src=\"..\">", "/d/p.htm"},
      {"resource \".\"", "<img src=\".\">", "/d/p.htm"},
      {"resource \"x/..\"", "<img src=\"x/..\">", "/d/p.htm"},
      {"empty resource on \"/d/.\"", "<img src=\"\">", "/d/."},
      {"frame \"..\"", "<frame src=\"..\">", "/d/p.htm"},
      {"frame \".\"", "<frame src=\".\">", "/d/p.htm"},
  };
  for (const Case& c : cases) {
    const std::string lower = LowerAscii(c.rest);
    const NextKey key = FindNextKey(lower);
    ASSERT_NE(key.form, KeyForm::End) << c.row;
    DefaultNames names;
    const PageReference ref =
        key.form == KeyForm::Frame
            ? ExtractFrameReference(c.rest, key.position, "h", c.sourcePath)
            : ExtractResourceReference(c.rest, key.position, "h", c.sourcePath, names);
    if (ref.skipped) continue;
    EXPECT_NE(ref.fileName, ".") << c.row << " (path " << ref.path << ")";
    EXPECT_NE(ref.fileName, "..") << c.row << " (path " << ref.path << ")";
  }
}

}  // namespace
}  // namespace tarnwick
