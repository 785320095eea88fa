// GetHttpFile: argument checks, target normalisation and the reported outcome.
#include <gtest/gtest.h>

#include <filesystem>

#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::HttpReply;
using test::ReadFile;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

// An empty requestLine sends the row to the refusal branch of the loop, which takes the expected
// error text from result: 39 gives the invalid input text, and any other value gives the text that
// names code 14. A refusal row with a third code needs that choice extended.
struct NormalisationRow {
  const char* name;
  std::string ipAddress;
  std::string sourcePath;
  std::string requestLine;  // empty: no request reaches the server
  int result;
};

TEST(GetHttpFile, NormalisesTheTargetBeforeTheDownload) {
  const NormalisationRow rows[] = {
      {"scheme, host and a two-segment path", "http://127.0.0.1/docs/page.htm", "",
       "GET /docs/page.htm HTTP/1.1", 0},
      {"upper-case scheme", "HTTP://127.0.0.1", "x.htm", "GET /x.htm HTTP/1.1", 0},
      {"bare host and a folder\\file path", "127.0.0.1", "folder\\file.htm",
       "GET /folder/file.htm HTTP/1.1", 0},
      {"backslashes in the host text", "127.0.0.1\\dir\\f.htm", "", "GET /dir/f.htm HTTP/1.1", 0},
      {"leading white space of host and path", " \t127.0.0.1", "  /w.htm", "GET /w.htm HTTP/1.1",
       0},
      {"host keeps its path when a path is given", "127.0.0.1/pre", "x.htm",
       "GET /pre/x.htm HTTP/1.1", 0},
      {"host alone requests /", "127.0.0.1", "", "GET / HTTP/1.1", 0},
      // Only the two exact spellings of the scheme are dropped, always as the first seven
      // characters: these name no server that exists. What is left of the first two ends
      // in ":" with no port ("Http:", ":"), refused before any connect; a host of blanks
      // fails its connect.
      {"scheme with only its first letter in capitals", "Http://127.0.0.1/x", "", "", 39},
      {"scheme after the start", "ab http://127.0.0.1/x", "", "", 39},
      {"host of blanks passes the argument check", "   ", "/x", "", 14},
  };
  for (const NormalisationRow& row : rows) {
    // Each row gets its own server, so the connection count and the recorded request belong to
    // that row alone.
    ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")));
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    int result = comp.GetHttpFile(row.ipAddress, row.sourcePath, dir.File("out.htm"), "", "");
    EXPECT_EQ(result, row.result) << row.name;
    if (row.requestLine.empty()) {
      EXPECT_EQ(server.Connections(), 0u) << row.name;
      EXPECT_EQ(comp.GetShowErrorMessage(),
                row.result == 39 ? "Invalid input values."
                                 : "Failed to connect to the remote server, Error code 14 occured.")
          << row.name;
    } else {
      // The whole request is compared, not just its first line: with empty last arguments, Host is
      // the one header sent, and it carries the port.
      EXPECT_EQ(server.Request(), row.requestLine + "\r\nHost: 127.0.0.1:" +
                                      std::to_string(server.Port()) + "\r\n\r\n")
          << row.name;
      EXPECT_EQ(ReadFile(dir.File("out.htm")), "ok") << row.name;
    }
  }
}

TEST(GetHttpFile, RequiresAHostAndADestinationBeforeAnyNetworkActivity) {
  // The server is live and its port is set on each object, so a connect made before the argument
  // check would show up in the count after the loop.
  ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")));
  struct Row {
    std::string ipAddress;
    std::string destination;
  };
  const Row rows[] = {{"", "out.htm"}, {"127.0.0.1", ""}, {"", ""}};
  for (const Row& row : rows) {
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.GetHttpFile(row.ipAddress, "/x", row.destination, "", ""), 39);
    EXPECT_EQ(comp.GetShowErrorMessage(), "The required input parameters not specified.");
  }
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(GetHttpFile, SuccessClearsAnEarlierFailureText) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  // This call is refused before it connects, so the server's scripted reply is still there for the
  // second call, which runs on the same object.
  EXPECT_EQ(comp.GetHttpFile("", "", "", "", ""), 39);
  EXPECT_NE(comp.GetShowErrorMessage(), "");
  EXPECT_EQ(comp.GetHttpFile("127.0.0.1", "/", dir.File("a"), "", ""), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
}

TEST(GetHttpFile, AlwaysDownloadsInTextModeAndLeavesTheFileUnmirrored) {
  // Text mode keeps every byte: a NUL cuts nothing.
  std::string body(700, 'b');
  // One NUL sits near the start and one past byte 512, so code that handled the body as a C
  // string, whole or in blocks, would shorten the file. The comparison covers all 700 bytes.
  body[3] = '\0';
  body[600] = '\0';
  ScriptedServer server(Script().Send(HttpReply(200, {}, body)));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  comp.PutImageToFile(1);  // binary mode asked for: GetHttpFile still uses text mode
  test::Peer(comp).KeepInMemory = 1;  // and always writes the file
  ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/img.bin", dir.File("img.bin"), "", ""), 0);
  EXPECT_EQ(ReadFile(dir.File("img.bin")), body);
  // Both settings read back as 0 after the call: GetHttpFile overwrites what the caller chose and
  // does not restore it.
  EXPECT_EQ(comp.GetImageToFile(), 0);
  EXPECT_EQ(test::Peer(comp).KeepInMemory, 0);
  EXPECT_FALSE(test::FileExists(dir.File("img_Figs")));
}

TEST(GetHttpFile, AFailedDownloadKeepsTheDestinationAsItWas) {
  struct Row {
    const char* name;
    Script script;
    int result;
    std::string text;
  };
  // The result and the text use different numbers. Statuses 401, 404 and 503 become 17, 20 and 35,
  // while the unlisted 429 is returned unchanged; the text names the HTTP status in all four rows.
  // The last row announces 900 bytes but sends five, which must count as a failure and not as a
  // short file.
  const Row rows[] = {
      {"404 page", Script().Send(HttpReply(404, {}, "<p>Not Found</p>")), 20,
       "The web server answered with status 404."},
      {"401 page", Script().Send(HttpReply(401, {}, "<p>Unauthorized</p>")), 17,
       "The web server answered with status 401."},
      {"proxy error page", Script().Send(HttpReply(503, {}, "<p>Unavailable</p>")), 35,
       "The web server answered with status 503."},
      {"unlisted status", Script().Send(HttpReply(429, {}, "slow down")), 429,
       "The web server answered with status 429."},
      {"body cut short", Script().Send(HttpReply(200, {"Content-Length: 900"}, "short", false)),
       10053, "Socket failed to get data from the web server, Error code 10053 occured."},
  };
  // The length is given because the text holds a NUL: 10 characters, the NUL and 8 more make 19.
  // Without it the string would end after "an earlier", and the later comparison would not cover
  // bytes behind a NUL.
  const std::string previous("an earlier\0download", 19);
  for (const Row& row : rows) {
    // Each failure runs with and without an old file, since a failed download must neither alter
    // an existing destination nor create a missing one.
    for (bool existing : {true, false}) {
      ScriptedServer server(row.script);
      TempDir dir;
      if (existing) test::WriteFile(dir.File("page.htm"), previous);
      HttpComp comp;
      comp.PutPort(server.Port());
      // Seeding a text first shows that the failure replaces it, so a match below cannot come from
      // an untouched field.
      test::Peer(comp).ErrorText = "earlier";
      EXPECT_EQ(comp.GetHttpFile("127.0.0.1", "/page.htm", dir.File("page.htm"), "", ""),
                row.result)
          << row.name;
      EXPECT_EQ(comp.GetShowErrorMessage(), row.text) << row.name;
      bool exists = false;
      // The exists flag tells a missing file from an empty one, which the returned string alone
      // could not.
      std::string saved = ReadFile(dir.File("page.htm"), &exists);
      EXPECT_EQ(exists, existing) << row.name;
      if (existing) {
        EXPECT_EQ(saved, previous) << row.name;
      }
      // No temporary is left beside it.
      std::size_t entries = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++entries;
      }
      // The directory is new for each pass, so the old page is the one entry allowed; anything
      // more is a leftover of the download.
      EXPECT_EQ(entries, existing ? 1u : 0u) << row.name;
    }
  }
}

TEST(GetHttpFile, ReportsTheDownloadFailureCodeAndText) {
  TempDir dir;
  HttpComp comp;
  // A refused connect gives 12, where the host of blanks above gives 14. The returned code and the
  // number in the text must agree.
  comp.PutPort(test::RefusingPort());
  EXPECT_EQ(comp.GetHttpFile("127.0.0.1", "/", dir.File("a"), "", ""), 12);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the remote server, Error code 12 occured.");
}

}  // namespace
}  // namespace tarnwick
