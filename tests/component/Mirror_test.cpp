// Offline mirroring of a page through GetHttpFile against a scripted loopback site: the mirror
// folder tree, the rewritten pages byte for byte, the requests made and the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "component/HttpComp.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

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
  // One GetHttpFile of path from the server into destination with MakeOffLine set.
  int Mirror(ScriptedServer& server, const std::string& path, const std::string& destination) {
    comp.PutPort(server.Port());
    comp.PutMakeOffLine(1);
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
  EXPECT_EQ(comp.MakeOffLine, 0);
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

TEST_F(MirrorTest, BothFramesOfAFramesetAreMirroredIntoFoldersOfTheirOwn) {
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
  EXPECT_EQ(comp.MakeOffLine, 1);
}

TEST_F(MirrorTest, AnImageInTheFirstFrameEndsTheMirroringOfLaterFrames) {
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
  EXPECT_EQ(comp.MakeOffLine, 0);
}

TEST_F(MirrorTest, AFrameWithAnEmptyFileNameFailsTheCallWith40) {
  ScriptedServer server(Site({
      {"/index.htm", "<frame src=\"f.htm?id=1\"><img src=\"a.gif\">"},
      {"/", "root page"},
      {"/a.gif", ImageBytes()},
  }));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 40);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to open file(" + dir.File("index_Figs/") + "), Error code 40 occured.");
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
  EXPECT_EQ(ReadFile(dir.File("index.htm")), "<img src=\"index_Figs/gone.gif\">");
  // A binary download keeps the file it opened, with what arrived (nothing).
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/", "index_Figs/gone.gif"}));
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/gone.gif"}));
}

TEST_F(MirrorTest, FailuresInsideAFramePageReachTheCallersReportInOrder) {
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
  EXPECT_EQ(comp.MakeOffLine, 1);

  // Without MakeOffLine the same call is a plain download: no folder, nothing rewritten.
  ScriptedServer images(Site({{"/i.htm", "<img src=\"a.gif\">"}, {"/a.gif", ImageBytes()}}));
  comp.PutPort(images.Port());
  comp.PutMakeOffLine(0);
  EXPECT_EQ(comp.GetHttpFile("127.0.0.1", "/i.htm", dir.File("i.htm"), "", ""), 0);
  EXPECT_FALSE(FileExists(dir.File("i_Figs")));
  EXPECT_EQ(ReadFile(dir.File("i.htm")), "<img src=\"a.gif\">");
  EXPECT_EQ(Targets(images), (Paths{"/i.htm"}));
}

TEST_F(MirrorTest, MirroringTwiceSavesThePageAgainAndReports41) {
  const std::string page = "<img src=\"logo.gif\">";
  ScriptedServer server(Site({{"/index.htm", page}, {"/logo.gif", ImageBytes()}}));
  ASSERT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  ASSERT_EQ(ReadFile(dir.File("index.htm")), "<img src=\"index_Figs/logo.gif\">");
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 41);
  EXPECT_EQ(ReadFile(dir.File("index.htm")), page);
  EXPECT_EQ(Tree(dir.Path()), (Paths{"index.htm", "index_Figs/", "index_Figs/logo.gif"}));
  EXPECT_EQ(Targets(server), (Paths{"/index.htm", "/logo.gif", "/index.htm"}));
  EXPECT_EQ(comp.MakeOffLine, 1);
}

// Changes the current directory for one scope.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& path) {
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec);
    if (!ec) std::filesystem::current_path(path, ec);
    changed_ = !ec;
  }
  ~CurrentDirectory() {
    std::error_code ec;
    if (changed_) std::filesystem::current_path(previous_, ec);
  }
  bool changed() const { return changed_; }

 private:
  std::filesystem::path previous_;
  bool changed_ = false;
};

TEST_F(MirrorTest, TheFolderNameComesFromTheWholeDestinationUpToItsLastDot) {
  struct Row {
    const char* destination;  // relative to the current directory
    const char* pageFolder;
    const char* mirrorFolder;
  };
  const Row rows[] = {
      {"web/index", "web", "_Figs"},
      {"my.web/index", "my.web", "my_Figs"},
  };
  for (const Row& row : rows) {
    TempDir cwd;
    CurrentDirectory inside(cwd.Path());
    ASSERT_TRUE(inside.changed());
    std::filesystem::create_directory(cwd.File(row.pageFolder));
    ScriptedServer server(
        Site({{"/index.htm", "<img src=\"logo.gif\">"}, {"/logo.gif", ImageBytes()}}));
    HttpComp fresh;
    fresh.PutPort(server.Port());
    fresh.PutMakeOffLine(1);
    EXPECT_EQ(fresh.GetHttpFile("127.0.0.1", "/index.htm", row.destination, "", ""), 0)
        << row.destination;
    const std::string folder = row.mirrorFolder;
    Paths expected{folder + "/", folder + "/logo.gif", row.destination,
                   std::string(row.pageFolder) + "/"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Tree(cwd.Path()), expected) << row.destination;
    EXPECT_EQ(ReadFile(cwd.File(row.destination)), "<img src=\"" + folder + "/logo.gif\">")
        << row.destination;
  }
}

TEST_F(MirrorTest, AFrameNamingItsOwnPageStopsAtTheDepthLimit) {
  const std::string page = "<frame src=\"index.htm\">";
  ScriptedServer server(Site({{"/index.htm", page}}));
  EXPECT_EQ(Mirror(server, "/index.htm", dir.File("index.htm")), 0);
  // The page is level 0; levels 0 to 8 are mirrored, level 9 is downloaded only.
  Paths expected;
  std::string prefix;
  for (int level = 0; level <= 9; ++level) {
    expected.push_back(prefix + "index.htm");
    EXPECT_EQ(ReadFile(dir.File(prefix + "index.htm")),
              level < 9 ? "<frame src=\"index_Figs/index.htm\">" : page)
        << "level " << level;
    if (level < 9) {
      prefix += "index_Figs/";
      expected.push_back(prefix);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Tree(dir.Path()), expected);
  EXPECT_EQ(Targets(server), Paths(10, "/index.htm"));
}

TEST_F(MirrorTest, AStarInThePagePathOrTheDestinationKeepsTheLocalPathRight) {
  ScriptedServer server(Site({
      {"/a*b/index.htm", "<img src=\"logo.gif\"><img src=\"gone.gif\">"},
      {"/a*b/logo.gif", ImageBytes()},
  }));
  std::filesystem::create_directory(dir.File("x*y"));
  EXPECT_EQ(Mirror(server, "/a*b/index.htm", dir.File("x*y/index.htm")), 0);
  EXPECT_EQ(Tree(dir.Path()), (Paths{"x*y/", "x*y/index.htm", "x*y/index_Figs/",
                                     "x*y/index_Figs/gone.gif", "x*y/index_Figs/logo.gif"}));
  EXPECT_EQ(ReadFile(dir.File("x*y/index_Figs/logo.gif")), ImageBytes());
  EXPECT_EQ(ReadFile(dir.File("x*y/index.htm")),
            "<img src=\"index_Figs/logo.gif\"><img src=\"index_Figs/gone.gif\">");
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to retrieve the following images or files.127.0.0.1/a*b/gone.gif*" +
                dir.File("x*y/index_Figs/gone.gif") + "\r\n");
  EXPECT_EQ(Targets(server), (Paths{"/a*b/index.htm", "/a*b/logo.gif", "/a*b/gone.gif"}));
}

TEST_F(MirrorTest, LineBreaksInPageValuesNeverReachTheRequestAsHeaderLines) {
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
