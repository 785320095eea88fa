// Offline mirroring of a page through GetHttpFile against a scripted loopback site: the mirror
// folder tree, the rewritten pages byte for byte, the requests made and the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "component/mirror/MirrorCall.h"
#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/PeakMemory.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::CurrentDirectory;
using test::FileExists;
using test::ReadFile;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

// Image bytes that text mode would spoil: NUL bytes, CR LF and bytes above 0x7F.
std::string ImageBytes() {
  const unsigned char bytes[] = {'G',  'I',  'F',  '8', '9', 'a', 1,    0,    1,    0, 0x80, 0, 0,
                                 0xff, 0xff, 0xff, 0,   0,   0,   '\r', '\n', 0x2c, 0, 0,    0, 0,
                                 1,    0,    1,    0,   0,   2,   2,    0x44, 1,    0, 0x3b};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The request target of a recorded request: the text between "GET " and the next blank.
std::string TargetOf(const std::string& request) {
  if (request.rfind("GET ", 0) != 0) return "(not a GET) " + request.substr(0, 20);
  std::size_t end = request.find(' ', 4);
  return request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
}

// Serves the known targets with 200 and their bodies; any other target is answered by
// closing the connection without a reply, which fails that download.
ScriptedServer::Handler Site(std::map<std::string, std::string> pages) {
  return [pages](const std::string& request) {
    Script script;
    auto it = pages.find(TargetOf(request));
    if (it != pages.end())
      script.Send(test::HttpReply(200, {"Content-Type: text/html"}, it->second));
    return script;
  };
}

// The targets requested so far, in order.
std::vector<std::string> Targets(ScriptedServer& server) {
  std::vector<std::string> targets;
  for (const std::string& request : server.Requests()) targets.push_back(TargetOf(request));
  return targets;
}

// Every file and folder below root, relative, folders ending in "/", sorted.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).string();
    entries.push_back(entry.is_directory() ? name + "/" : name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

using Paths = std::vector<std::string>;

class MirrorTest : public ::testing::Test {
 protected:
  // The tests of the string rules' scan, resolution, names and frame rules run the mirror
  // with MirrorCompletePages at 0.
  void UseStringRules() { comp.PutMirrorCompletePages(0); }

  // One GetHttpFile of path from the server into destination with MakeOffLine set, over one
  // connection: the tests here check the requests in naming order (tests/component/
  // ParallelMirror_test.cpp fetches over several).
  int Mirror(ScriptedServer& server, const std::string& path, const std::string& destination) {
    comp.PutPort(server.Port());
    comp.PutMakeOffLine(1);
    comp.PutMirrorConnections(1);
    return comp.GetHttpFile("127.0.0.1", path, destination, "", "");
  }

  TempDir dir;
  HttpComp comp;
};

TEST_F(MirrorTest, OneImageIsFetchedInBinaryModeAndItsValueRewritten) {
  const std::string image = ImageBytes();
  ScriptedServer server(Site({
      {"/index.htm",
       "<html><body>\r\n<img src=\"images/logo.gif\" alt=\"Logo\">\r\n</body></html>"},
      {"/images/logo.gif", image},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/", "index_Figs/logo.gif"}));
  EXPECT_EQ(ReadFile(dir.File("index.htm")),
            "<html><body>\r\n<img src=\"index_Figs/logo.gif\" alt=\"Logo\">\r\n</body></html>");
  EXPECT_EQ(ReadFile(dir.File("index_Figs/logo.gif")), image);
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/images/logo.gif"}));
  EXPECT_EQ(test::Peer(comp).MakeOffLine, 0);
}

TEST_F(MirrorTest, TheSameImageNamedThreeTimesIsFetchedOnceAndRewrittenThreeTimes) {
  ScriptedServer server(Site({
      {"/index.htm", "<body background=\"a.gif\"><img src=\"a.gif\"><img src='a.gif'></body>"},
      {"/a.gif", ImageBytes()},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/", "index_Figs/a.gif"}));
  EXPECT_EQ(ReadFile(dir.File("index.htm")),
            "<body background=\"index_Figs/a.gif\"><img src=\"index_Figs/a.gif\">"
            "<img src='index_Figs/a.gif'></body>");
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/a.gif"}));
}

// A file keeps the name the page gives it, escapes included; the rewritten reference writes
// "%" and "#" (which a browser reading the page from disk would decode, or take for a
// fragment) as %25 and %23, so that decoded it names that file. The same for a frame, and for
// a page saved under a name that holds them itself.
TEST_F(MirrorTest, ReferencesToNamesWithEscapesFindTheirFilesOffline) {
  UseStringRules();
  const std::string image = ImageBytes();
  ScriptedServer server(Site({
      {"/p%25.htm",
       "<img src=\"a%20b.gif\"><img src=\"100%.gif\"><img src=\"c.gif#top\">"
       "<frame src=\"f%41.htm\">"},
      {"/a%20b.gif", image},
      {"/100%25.gif", image},
      {"/c.gif%23top", image},
      {"/f%41.htm", "frame"},
  }));
  EXPECT_EQ(Mirror(server, "/p%.htm", dir.File("p%.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  EXPECT_EQ(Tree(dir.Path()), (Paths{"p%.htm", "p%_Figs/", "p%_Figs/100%.gif", "p%_Figs/a%20b.gif",
                                     "p%_Figs/c.gif#top", "p%_Figs/f%41.htm"}));
  EXPECT_EQ(ReadFile(dir.File("p%.htm")),
            "<img src=\"p%25_Figs/a%2520b.gif\"><img src=\"p%25_Figs/100%25.gif\">"
            "<img src=\"p%25_Figs/c.gif%23top\"><frame src=\"p%25_Figs/f%2541.htm\">");
  EXPECT_EQ(ReadFile(dir.File("p%_Figs/a%20b.gif")), image);
}

TEST_F(MirrorTest, BothFramesOfAFramesetAreMirroredIntoFoldersOfTheirOwn) {
  UseStringRules();
  const std::string nav = "<a href=\"x.htm\">x</a>";
  const std::string main = "<p>Hello</p>";
  ScriptedServer server(Site({
      {"/index.htm",
       "<FRAMESET cols=\"30%,*\">\r\n<FRAME SRC=\"nav.htm\" NAME=\"Nav\">\r\n"
       "<frame src=\"pages/main.htm\">\r\n</FRAMESET>"},
      {"/nav.htm", nav},
      {"/pages/main.htm", main},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(Tree(dir.Path()),
            (Paths{"index.htm", "index_Figs/", "index_Figs/main.htm", "index_Figs/main_Figs/",
                   "index_Figs/nav.htm", "index_Figs/nav_Figs/"}));
  EXPECT_EQ(ReadFile(dir.File("index.htm")),
            "<FRAMESET cols=\"30%,*\">\r\n<frame src=\"index_Figs/nav.htm\" name=\"nav\">\r\n"
            "<frame src=\"index_Figs/main.htm\">\r\n</FRAMESET>");
  EXPECT_EQ(ReadFile(dir.File("index_Figs/nav.htm")), nav);
  EXPECT_EQ(ReadFile(dir.File("index_Figs/main.htm")), main);
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/nav.htm", "/pages/main.htm"}));
  EXPECT_EQ(test::Peer(comp).MakeOffLine, 1);
}

TEST_F(MirrorTest, AnImageInTheFirstFrameEndsTheMirroringOfLaterFrames) {
  UseStringRules();
  const std::string second = "<img src=\"other.gif\">";
  ScriptedServer server(Site({
      {"/index.htm", "<frameset><frame src=\"a.htm\"><frame src=\"b.htm\"></frameset>"},
      {"/a.htm", "<img src=\"pic.gif\">"},
      {"/b.htm", second},
      {"/pic.gif", ImageBytes()},
      {"/other.gif", ImageBytes()},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(Tree(dir.Path()),
            (Paths{"index.htm", "index_Figs/", "index_Figs/a.htm", "index_Figs/a_Figs/",
                   "index_Figs/a_Figs/pic.gif", "index_Figs/b.htm"}));
  EXPECT_EQ(
      ReadFile(dir.File("index.htm")),
      "<frameset><frame src=\"index_Figs/a.htm\"><frame src=\"index_Figs/b.htm\"></frameset>");
  EXPECT_EQ(ReadFile(dir.File("index_Figs/a.htm")), "<img src=\"a_Figs/pic.gif\">");
  EXPECT_EQ(ReadFile(dir.File("index_Figs/b.htm")), second);
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/a.htm", "/pic.gif", "/b.htm"}));
  EXPECT_EQ(test::Peer(comp).MakeOffLine, 0);
}

TEST_F(MirrorTest, AFrameWithAnEmptyFileNameFailsTheCallWith40) {
  UseStringRules();
  ScriptedServer server(Site({
      {"/index.htm", "<frame src=\"f.htm?id=1\"><img src=\"a.gif\">"},
      {"/", "root page"},
      {"/a.gif", ImageBytes()},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 40);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to open file(" + dir.File("index_Figs/") + "), Error code 40 occured.");
  EXPECT_EQ(comp.GetErrorDetail(),
            "opening \"" + dir.File("index_Figs/") + "\" for writing: Is a directory");
  // The page was rewritten before the frame failed; the image was never fetched.
  EXPECT_EQ(ReadFile(dir.File("index.htm")),
            "<frame src=\"index_Figs/\"><img src=\"index_Figs/a.gif\">");
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/"}));
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/"}));
}

TEST_F(MirrorTest, AFailingImageIsNamedButDoesNotFailTheCall) {
  ScriptedServer server(Site({{"/index.htm", "<img src=\"gone.gif\">"}}));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to retrieve the following images or files.127.0.0.1/gone.gif*" +
                dir.File("index_Figs/gone.gif") + "\r\n");
  // The image's own reason is the call's detail.
  EXPECT_EQ(comp.GetErrorDetail(),
            "receiving the reply from http://127.0.0.1:" + std::to_string(server.Port()) +
                "/gone.gif: the server closed the connection before the reply was whole");
  EXPECT_EQ(ReadFile(dir.File("index.htm")), "<img src=\"index_Figs/gone.gif\">");
  // A failed download leaves no file behind.
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/"}));
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/gone.gif"}));
}

TEST_F(MirrorTest, FailuresInsideAFramePageReachTheCallersReportInOrder) {
  UseStringRules();
  // The second failing image lives on a host of 301 characters that no resolver is asked
  // about; its whole name must reach the report.
  const std::string longHost = std::string(300, 'h') + "^";
  ScriptedServer server(Site({
      {"/index.htm", "<frameset><frame src=\"f.htm\"></frameset>"},
      {"/f.htm", "<img src=\"gone1.gif\"><img src=\"ok.gif\"><body background=\"http://" +
                     longHost + "/sub/gone2.png\">"},
      {"/ok.gif", ImageBytes()},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  const std::string folder = dir.File("index_Figs/f_Figs/");
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to retrieve the following images or files."
            "127.0.0.1/gone1.gif*" +
                folder + "gone1.gif\r\n" + longHost + "/sub/gone2.png*" + folder + "gone2.png\r\n");
  EXPECT_EQ(ReadFile(dir.File("index_Figs/f.htm")),
            "<img src=\"f_Figs/gone1.gif\"><img src=\"f_Figs/ok.gif\">"
            "<body background=\"f_Figs/gone2.png\">");
  EXPECT_EQ(ReadFile(folder + "ok.gif"), ImageBytes());
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/f.htm", "/gone1.gif", "/ok.gif"}));

  // The report belongs to one call: the next successful call starts with an empty one.
  ScriptedServer plain(Site({{"/p.htm", "<p>none</p>"}}));
  EXPECT_EQ(Mirror(plain, "/p.htm", dir.File("p.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
}

TEST_F(MirrorTest, APageWithoutKeysGetsAnEmptyFolderAndStaysAsFetched) {
  const std::string page = "<html><a href=\"x.htm\">Plain text</a></html>\r\n";
  ScriptedServer server(Site({{"/index.htm", page}}));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/"}));
  EXPECT_EQ(ReadFile(dir.File("index.htm")), page);
  EXPECT_EQ(test::Peer(comp).MakeOffLine, 1);

  // Without MakeOffLine the same call is a plain download: no folder, nothing rewritten.
  ScriptedServer images(Site({{"/i.htm", "<img src=\"a.gif\">"}, {"/a.gif", ImageBytes()}}));
  comp.PutPort(images.Port());
  comp.PutMakeOffLine(0);
  EXPECT_EQ(comp.GetHttpFile("127.0.0.1", "/i.htm", dir.File("i.htm"), "", ""), 0);
  EXPECT_FALSE(FileExists(dir.File("i_Figs")));
  EXPECT_EQ(ReadFile(dir.File("i.htm")), "<img src=\"a.gif\">");
  EXPECT_EQ(Targets(images), (Paths{"/i.htm"}));
}

TEST_F(MirrorTest, MirroringTwiceKeepsTheOfflineCopyAndReports41WithItsText) {
  const std::string page = "<img src=\"logo.gif\">";
  const std::string rewritten = "<img src=\"index_Figs/logo.gif\">";
  ScriptedServer server(Site({{"/index.htm", page}, {"/logo.gif", ImageBytes()}}));
  ASSERT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  ASSERT_EQ(ReadFile(dir.File("index.htm")), rewritten);
  // The page is downloaded again, but not put in place: its folder exists.
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 41);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "The folder " + dir.File("index_Figs") + " for the page's files already exists.");
  EXPECT_EQ(ReadFile(dir.File("index.htm")), rewritten);
  EXPECT_EQ(ReadFile(dir.File("index_Figs/logo.gif")), ImageBytes());
  // Nothing else beside it: no temporary of the second download is left.
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/", "index_Figs/logo.gif"}));
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/logo.gif", "/index.htm"}));
  EXPECT_EQ(test::Peer(comp).MakeOffLine, 1);
}

// A mirror folder that cannot be made is a failure with a text that names it, and the page
// file stays as it was (here: absent).
TEST_F(MirrorTest, AFolderThatCannotBeMadeKeepsThePageOutAndNamesTheFolder) {
  ScriptedServer server(Site({{"/index.htm", "<img src=\"logo.gif\">"}}));
  // A file where the mirror folder would go: the folder exists only as something else.
  test::WriteFile(dir.File("taken_Figs"), "a file");
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("taken.htm")), 41);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "The folder " + dir.File("taken_Figs") + " for the page's files already exists.");
  EXPECT_FALSE(FileExists(dir.File("taken.htm")));
  EXPECT_EQ(Tree(dir.Path()), (Paths{"taken_Figs"}));
}

TEST_F(MirrorTest, TheFolderNameComesFromThePageFilesOwnName) {
  // Only the last component of the destination counts: a "." in a folder above it never puts
  // the mirror folder anywhere but beside the page.
  struct Row {
    const char* destination;  // relative to the current directory
    const char* pageFolder;
    const char* mirrorFolder;
  };
  const Row rows[] = {
      {"web/index", "web", "web/_Figs"},
      {"my.web/index", "my.web", "my.web/_Figs"},
      {"site.v2/out/index.html", "site.v2/out", "site.v2/out/index_Figs"},
      {"page.tar.gz", ".", "page.tar_Figs"},
  };
  for (const Row& row : rows) {
    TempDir cwd;
    CurrentDirectory inside(cwd.Path());
    ASSERT_TRUE(inside.changed());
    std::filesystem::create_directories(cwd.File(row.pageFolder));
    ScriptedServer server(
        Site({{"/index.htm", "<img src=\"logo.gif\">"}, {"/logo.gif", ImageBytes()}}));
    HttpComp fresh;
    fresh.PutPort(server.Port());
    fresh.PutMakeOffLine(1);
    EXPECT_EQ(fresh.GetHttpFile("127.0.0.1", "/index.htm", row.destination, "", ""), 0)
        << row.destination;
    const std::string folder = row.mirrorFolder;
    EXPECT_EQ(ReadFile(cwd.File(folder + "/logo.gif")), ImageBytes()) << row.destination;
    const std::string name = folder.substr(folder.rfind('/') + 1);
    EXPECT_EQ(ReadFile(cwd.File(row.destination)), "<img src=\"" + name + "/logo.gif\">")
        << row.destination;
    // Nothing lands anywhere else.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cwd.Path())) {
      if (entry.is_regular_file()) ++files;
    }
    EXPECT_EQ(files, 2u) << row.destination;
  }
}

TEST_F(MirrorTest, AFrameNamedWithoutADotIsMirroredInsideItsParentsFolder) {
  UseStringRules();
  TempDir cwd;
  CurrentDirectory inside(cwd.Path());
  ASSERT_TRUE(inside.changed());
  std::filesystem::create_directories(cwd.File("site.v2/out"));
  ScriptedServer server(Site({
      {"/index.html", "<frameset><frame src=\"evilframe\"></frameset>"},
      {"/evilframe", "<img src=\"payload.gif\">"},
      // A base path without a dot is all folder.
      {"/evilframe/payload.gif", ImageBytes()},
  }));
  comp.PutPort(server.Port());
  comp.PutMakeOffLine(1);
  EXPECT_EQ(comp.GetHttpFile("127.0.0.1", "/index.html", "site.v2/out/index.html", "", ""), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  EXPECT_EQ(Tree(cwd.Path()),
            (Paths{"site.v2/", "site.v2/out/", "site.v2/out/index.html", "site.v2/out/index_Figs/",
                   "site.v2/out/index_Figs/_Figs/", "site.v2/out/index_Figs/_Figs/payload.gif",
                   "site.v2/out/index_Figs/evilframe"}));
  EXPECT_EQ(ReadFile(cwd.File("site.v2/out/index_Figs/evilframe")),
            "<img src=\"_Figs/payload.gif\">");
}

TEST_F(MirrorTest, AReferenceNamedAfterAFolderIsPassedOver) {
  UseStringRules();
  // A name of ".." or "." would put a frame or an image onto the folder above its mirror
  // folder or onto the folder itself; such a reference names no file, so, like one with an
  // empty name, it is neither fetched nor rewritten nor listed.
  const std::string page =
      "<frame src=\"sub/..\"><img src=\"pic/..\"><img src=\".\"><img src=\"ok.gif\">";
  ScriptedServer server(Site({
      {"/index.htm", page},
      {"/ok.gif", ImageBytes()},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/ok.gif"}));
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/", "index_Figs/ok.gif"}));
  EXPECT_EQ(ReadFile(dir.File("index.htm")),
            "<frame src=\"sub/..\"><img src=\"pic/..\"><img src=\".\">"
            "<img src=\"index_Figs/ok.gif\">");
}

TEST_F(MirrorTest, ATargetFolderReachedThroughALinkStillTakesItsFiles) {
  std::filesystem::create_directory(dir.File("real"));
  std::filesystem::create_directory_symlink(dir.File("real"), dir.File("link"));
  ScriptedServer server(Site({
      {"/index.htm", "<frame src=\"f.htm\">"},
      {"/f.htm", "<img src=\"b.gif\">"},
      {"/b.gif", ImageBytes()},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("link/index.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  EXPECT_EQ(Tree(dir.File("real")), (Paths{"index.htm", "index_Figs/", "index_Figs/f.htm",
                                           "index_Figs/f_Figs/", "index_Figs/f_Figs/b.gif"}));
}

// The pieces run together. Built by appending: g++ 12 at -O3 reports a false overlapping copy
// (-Wrestrict) for a literal + a temporary string such as "l" + std::to_string(level).
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

TEST_F(MirrorTest, ADeepChainOfFramesStopsAtTheDepthLimit) {
  // Each level names the next, a page of its own.
  std::map<std::string, std::string> pages;
  for (int level = 0; level <= 12; ++level) {
    pages[Cat({"/l", std::to_string(level), ".htm"})] =
        Cat({"<frame src=\"l", std::to_string(level + 1), ".htm\">"});
  }
  ScriptedServer server(Site(pages));
  EXPECT_EQ(Mirror(server, "/l0.htm", dir.File("l0.htm")), 0);
  // The page is level 0; levels 0 to 8 are mirrored, level 9 is downloaded only.
  Paths expected;
  Paths targets;
  std::string prefix;
  for (int level = 0; level <= 9; ++level) {
    const std::string name = Cat({"l", std::to_string(level)});
    const std::string next = Cat({"l", std::to_string(level + 1)});
    expected.push_back(prefix + name + ".htm");
    targets.push_back("/" + name + ".htm");
    EXPECT_EQ(ReadFile(dir.File(prefix + name + ".htm")),
              level < 9 ? "<frame src=\"" + name + "_Figs/" + next + ".htm\">"
                        : pages["/" + name + ".htm"])
        << "level " << level;
    if (level < 9) {
      prefix += name + "_Figs/";
      expected.push_back(prefix);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Tree(dir.Path()), expected);
  EXPECT_EQ(Targets(server), targets);
}

TEST_F(MirrorTest, APageNamedAgainIsFetchedOnceAndCopiedWhereItIsNamed) {
  UseStringRules();
  // The frame names the page itself: the page is not fetched again, its saved file is copied.
  const std::string page = "<frame src=\"index.htm\">";
  ScriptedServer server(Site({{"/index.htm", page}}));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/", "index_Figs/index.htm"}));
  EXPECT_EQ(ReadFile(dir.File("index_Figs/index.htm")), "<frame src=\"index_Figs/index.htm\">");
  EXPECT_EQ(Targets(server), (Paths{"/index.htm"}));
}

TEST_F(MirrorTest, AFramesetNamingTheSamePageTwiceMirrorsItOnce) {
  ScriptedServer server(Site({
      {"/index.htm", "<frameset><frame src=\"a.htm\"><frame src=\"a.htm\"></frameset>"},
      {"/a.htm", "<p>a</p>"},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  EXPECT_EQ(
      ReadFile(dir.File("index.htm")),
      "<frameset><frame src=\"index_Figs/a.htm\"><frame src=\"index_Figs/a.htm\"></frameset>");
  EXPECT_EQ(Tree(dir.Path()),
            (Paths{"index.htm", "index_Figs/", "index_Figs/a.htm", "index_Figs/a_Figs/"}));
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/a.htm"}));
}

TEST_F(MirrorTest, FramesNamingEachOtherAreFetchedOnceEach) {
  UseStringRules();
  // Every page names the same three frames: without fetching each address once this grows
  // by a factor of three per level.
  const std::string frames = "<frame src=\"a.htm\"><frame src=\"b.htm\"><frame src=\"c.htm\">";
  ScriptedServer server(
      Site({{"/index.htm", frames}, {"/a.htm", frames}, {"/b.htm", frames}, {"/c.htm", frames}}));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/a.htm", "/b.htm", "/c.htm"}));
  // a.htm's own frames are copies of what the first downloads saved.
  EXPECT_EQ(ReadFile(dir.File("index_Figs/a_Figs/b.htm")), ReadFile(dir.File("index_Figs/b.htm")));
  EXPECT_EQ(ReadFile(dir.File("index_Figs/a_Figs/a.htm")), ReadFile(dir.File("index_Figs/a.htm")));
  EXPECT_FALSE(FileExists(dir.File("index_Figs/a_Figs/a_Figs")));
}

TEST_F(MirrorTest, AnErrorReplyForAFrameOrAnImageIsAListedFailureWithNoFile) {
  UseStringRules();
  ScriptedServer server([](const std::string& request) {
    const std::string target = TargetOf(request);
    Script script;
    if (target == "/index.htm") {
      script.Send(
          test::HttpReply(200, {},
                          "<frame src=\"gone.htm\"><frame src=\"moved.htm\"><frame src=\"ok.htm\">"
                          "<img src=\"a.gif\"><img src=\"b.gif\"><img src=\"c.gif\">"));
    } else if (target == "/gone.htm") {
      script.Send(test::HttpReply(404, {}, "<p>Not Found</p>"));
    } else if (target == "/moved.htm") {
      script.Send(test::HttpReply(302, {"Location: /elsewhere.htm"}, "<p>Moved</p>"));
    } else if (target == "/a.gif") {
      script.Send(test::HttpReply(401, {}, "<p>Unauthorized</p>"));
    } else if (target == "/b.gif") {
      script.Send(test::HttpReply(502, {}, "<p>Proxy error</p>"));
    } else {
      script.Send(test::HttpReply(200, {}, target == "/ok.htm" ? "<p>ok</p>" : ImageBytes()));
    }
    return script;
  });
  // A redirect that is not followed is no 2xx reply either.
  comp.PutAllowRedirect(0);
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  const std::string folder = dir.File("index_Figs/");
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to retrieve the following images or files."
            "127.0.0.1/gone.htm*" +
                folder +
                "gone.htm\r\n"
                "127.0.0.1/moved.htm*" +
                folder +
                "moved.htm\r\n"
                "127.0.0.1/a.gif*" +
                folder +
                "a.gif\r\n"
                "127.0.0.1/b.gif*" +
                folder + "b.gif\r\n");
  // The images switched MakeOffLine off, so ok.htm is downloaded, not mirrored.
  EXPECT_EQ(Tree(dir.Path()),
            (Paths{"index.htm", "index_Figs/", "index_Figs/c.gif", "index_Figs/ok.htm"}));
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/gone.htm", "/moved.htm", "/ok.htm", "/a.gif",
                                    "/b.gif", "/c.gif"}));
}

// A frame or image whose reply is no HTTP reply, or whose codings cannot be decoded, is a
// listed failure like an error reply: the call goes on and keeps no file for it.
TEST_F(MirrorTest, AFrameOrImageThatIsNoHttpReplyIsAListedFailureWithNoFile) {
  UseStringRules();
  ScriptedServer server([](const std::string& request) {
    const std::string target = TargetOf(request);
    Script script;
    if (target == "/index.htm") {
      script.Send(test::HttpReply(200, {},
                                  "<frame src=\"icy.htm\"><frame src=\"ok.htm\">"
                                  "<img src=\"a.gif\"><img src=\"c.gif\">"));
    } else if (target == "/icy.htm") {
      script.Send("ICY 200 OK\r\n\r\n<p>a stream</p>");
    } else if (target == "/a.gif") {
      script.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    } else {
      script.Send(test::HttpReply(200, {}, target == "/ok.htm" ? "<p>ok</p>" : ImageBytes()));
    }
    return script;
  });
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  const std::string folder = dir.File("index_Figs/");
  EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to retrieve the following images or files."
                                        "127.0.0.1/icy.htm*" +
                                            folder + "icy.htm\r\n127.0.0.1/a.gif*" + folder +
                                            "a.gif\r\n");
  EXPECT_EQ(Tree(dir.Path()),
            (Paths{"index.htm", "index_Figs/", "index_Figs/c.gif", "index_Figs/ok.htm"}));
}

TEST_F(MirrorTest, AnErrorReplyForThePageKeepsTheFileAndMirrorsNothing) {
  test::WriteFile(dir.File("index.htm"), "kept");
  ScriptedServer server([](const std::string&) {
    return Script().Send(test::HttpReply(404, {}, "<img src=\"x.gif\">"));
  });
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 20);
  EXPECT_EQ(ReadFile(dir.File("index.htm")), "kept");
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm"}));
  EXPECT_EQ(test::Peer(comp).MakeOffLine, 1);
}

// Runs the mirror of path with the call's state preset, as if earlier downloads of the same
// call had used up part of its bounds (over one connection, as Mirror).
int MirrorWithState(HttpComp& comp, ScriptedServer& server, MirrorCall& call,
                    const std::string& path, const std::string& destination) {
  comp.PutPort(server.Port());
  comp.PutMakeOffLine(1);
  comp.PutMirrorConnections(1);
  return comp.FetchAndMirror(call, "127.0.0.1", path, destination, TransferMode::Text, 0);
}

TEST_F(MirrorTest, FetchesPastTheCallsBoundAreListedFailures) {
  ScriptedServer server(Site({
      {"/index.htm", "<frame src=\"f.htm\"><img src=\"a.gif\"><img src=\"b.gif\">"},
      {"/f.htm", "<p>f</p>"},
      {"/a.gif", ImageBytes()},
      {"/b.gif", ImageBytes()},
  }));
  MirrorCall call;
  call.fetches = kMaxFetchesPerCall - 3;  // room for the page, its frame and one image
  EXPECT_EQ(MirrorWithState(comp, server, call, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(call.fetches, kMaxFetchesPerCall);
  EXPECT_EQ(call.failures, "127.0.0.1/b.gif*" + dir.File("index_Figs/b.gif") + "\r\n");
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/f.htm", "/a.gif"}));
  EXPECT_FALSE(FileExists(dir.File("index_Figs/b.gif")));
}

// A page that names half a million distinct images past the call's bound on fetches: each is
// a listed failure, and the call's memory stays in proportion to what it must hold: the page,
// its rewritten copy and the scan's lower-case copy, the failure text (twice while it grows)
// and a record of at most 200 bytes for each distinct image (it kept some 600 before).
TEST_F(MirrorTest, AGreatManyImagesPastTheBoundTakeMemoryInProportionToThePage) {
  constexpr std::size_t kImages = 500000;
  std::string page;
  for (std::size_t i = 0; i < kImages; ++i) page += "<img src=" + std::to_string(i) + " >";
  ScriptedServer server(Site({{"/index.htm", page}}));
  MirrorCall call;
  call.fetches = kMaxFetchesPerCall - 1;  // room for the page alone
  ASSERT_TRUE(test::ResetPeakResident());
  const std::size_t before = test::PeakResident();
  EXPECT_EQ(MirrorWithState(comp, server, call, "/index.htm", dir.File("index.htm")), 0);
  const std::size_t peak = test::PeakResident();
  EXPECT_EQ(Targets(server), (Paths{"/index.htm"}));
  EXPECT_EQ(static_cast<std::size_t>(std::count(call.failures.begin(), call.failures.end(), '*')),
            kImages);
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer keeps freed blocks in quarantine and pads every block: its peaks
  // tell nothing of the component's own.)
  EXPECT_LT(peak - before, 4 * page.size() + 2 * call.failures.size() + 200 * kImages)
      << "page " << (page.size() >> 20) << " MiB, failure text " << (call.failures.size() >> 20)
      << " MiB, peak grew by " << ((peak - before) >> 20) << " MiB";
#else
  static_cast<void>(peak);
  static_cast<void>(before);
#endif
}

TEST_F(MirrorTest, ADownloadPastTheCallsByteBoundIsStoppedAndListed) {
  const std::string big(5000, 'B');
  ScriptedServer server(Site({
      {"/index.htm", "<img src=\"small.gif\"><img src=\"big.gif\"><img src=\"after.gif\">"},
      {"/small.gif", "tiny"},
      {"/big.gif", big},
      {"/after.gif", "more"},
  }));
  {
    MirrorCall call;
    // The rewritten page and the small images fit; the big one does not.
    call.bytesWritten = kMaxBytesPerCall - 1000;
    EXPECT_EQ(MirrorWithState(comp, server, call, "/index.htm", dir.File("index.htm")), 0);
    const std::string folder = dir.File("index_Figs/");
    EXPECT_EQ(call.failures, "127.0.0.1/big.gif*" + folder + "big.gif\r\n");
    EXPECT_EQ(ReadFile(folder + "small.gif"), "tiny");
    EXPECT_EQ(Tree(dir.Path()),
              (Paths{"index.htm", "index_Figs/", "index_Figs/after.gif", "index_Figs/small.gif"}));
    EXPECT_LE(call.bytesWritten, kMaxBytesPerCall);
    EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/small.gif", "/big.gif", "/after.gif"}));
  }
  {
    // Once the bound is reached nothing more is fetched.
    TempDir other;
    MirrorCall call;
    call.bytesWritten = kMaxBytesPerCall;
    EXPECT_EQ(MirrorWithState(comp, server, call, "/index.htm", other.File("index.htm")), 0);
    const std::string folder = other.File("index_Figs/");
    EXPECT_EQ(call.failures, "127.0.0.1/small.gif*" + folder +
                                 "small.gif\r\n"
                                 "127.0.0.1/big.gif*" +
                                 folder +
                                 "big.gif\r\n"
                                 "127.0.0.1/after.gif*" +
                                 folder + "after.gif\r\n");
    EXPECT_EQ(Tree(other.Path()), (Paths{"index.htm", "index_Figs/"}));
    EXPECT_EQ(server.Connections(), 5u);
  }
}

TEST_F(MirrorTest, AnAdversarialPageIsScannedAndMirrored) {
  // Keys with no "=" and frame tags with no ">" after them: each key must not search the
  // whole rest of the page again.
  std::string page;
  for (int i = 0; i < 100000; ++i) page += "src<frame";
  page += "<img src=\"a.gif\">";
  ScriptedServer server(Site({{"/index.htm", page}, {"/a.gif", ImageBytes()}}));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(ReadFile(dir.File("index_Figs/a.gif")), ImageBytes());
  const std::string saved = ReadFile(dir.File("index.htm"));
  EXPECT_EQ(saved.size(),
            page.size() - std::string("a.gif").size() + std::string("index_Figs/a.gif").size());
}

TEST_F(MirrorTest, AStarInThePagePathOrTheDestinationKeepsTheLocalPathRight) {
  ScriptedServer server(Site({
      {"/a*b/index.htm", "<img src=\"logo.gif\"><img src=\"gone.gif\">"},
      {"/a*b/logo.gif", ImageBytes()},
  }));
  std::filesystem::create_directory(dir.File("x*y"));
  EXPECT_EQ(Mirror(server, "/a*b/index.htm", dir.File("x*y/index.htm")), 0);
  EXPECT_EQ(Tree(dir.Path()),
            (Paths{"x*y/", "x*y/index.htm", "x*y/index_Figs/", "x*y/index_Figs/logo.gif"}));
  EXPECT_EQ(ReadFile(dir.File("x*y/index_Figs/logo.gif")), ImageBytes());
  EXPECT_EQ(ReadFile(dir.File("x*y/index.htm")),
            "<img src=\"index_Figs/logo.gif\"><img src=\"index_Figs/gone.gif\">");
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to retrieve the following images or files.127.0.0.1/a*b/gone.gif*" +
                dir.File("x*y/index_Figs/gone.gif") + "\r\n");
  EXPECT_EQ(Targets(server), (Paths{"/a*b/index.htm", "/a*b/logo.gif", "/a*b/gone.gif"}));
}

TEST_F(MirrorTest, LineBreaksInPageValuesNeverReachTheRequestAsHeaderLines) {
  UseStringRules();
  ScriptedServer server(Site({
      {"/index.htm", "<frame src=\"f\r\nX-Evil: 2\r\n.htm\"><img src=\"a\r\nX-Evil: 1\r\nb.gif\">"},
      {"/f%0D%0AX-Evil:%202%0D%0A.htm", "frame"},
      {"/a%0D%0AX-Evil:%201%0D%0Ab.gif", ImageBytes()},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  ASSERT_EQ(server.Connections(), 3u);
  const std::string frameRequest = server.Request(1);
  const std::string imageRequest = server.Request(2);
  EXPECT_EQ(frameRequest.substr(0, frameRequest.find("\r\n")),
            "GET /f%0D%0AX-Evil:%202%0D%0A.htm HTTP/1.1");
  EXPECT_EQ(imageRequest.substr(0, imageRequest.find("\r\n")),
            "GET /a%0D%0AX-Evil:%201%0D%0Ab.gif HTTP/1.1");
  EXPECT_EQ(frameRequest.find("\nX-Evil"), std::string::npos);
  EXPECT_EQ(imageRequest.find("\nX-Evil"), std::string::npos);
  // The local names keep the bytes; only the request is encoded.
  EXPECT_EQ(ReadFile(dir.File("index_Figs/a\r\nX-Evil: 1\r\nb.gif")), ImageBytes());
  EXPECT_EQ(ReadFile(dir.File("index_Figs/f\r\nX-Evil: 2\r\n.htm")), "frame");
  EXPECT_EQ(ReadFile(dir.File("index.htm")),
            "<frame src=\"index_Figs/f\r\nX-Evil: 2\r\n.htm\">"
            "<img src=\"index_Figs/a\r\nX-Evil: 1\r\nb.gif\">");
}

}  // namespace
}  // namespace tarnwick
