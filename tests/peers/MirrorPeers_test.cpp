// Mirroring a whole site served by nginx, then reading the copy offline. The site
// (tests/peers/site) has a frameset page, a frame holding a frameset of its own, frame pages
// without images, and as its last frame a page with images and backgrounds: quoted, single-
// quoted and unquoted values, "../" and subfolder paths, one image named twice, and an image on
// a second host, 127.0.0.2, which the same nginx serves at the same port (the component uses
// one Port for every host).
//
// The check follows the saved pages like an offline reader: every src, background and frame
// reference of every saved page must name a file that exists; the same reference in the page
// as served, resolved as a browser would, names the file that was served, whose bytes the
// saved file must hold (pages: once their references are put back). Every file of the site
// must be reached, and nothing else saved.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "component/mirror/LocalNames.h"
#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

#ifndef TARNWICK_PEER_SITE_DIR
#error "TARNWICK_PEER_SITE_DIR must name the folder of the mirrored site"
#endif

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

const std::string kSite = TARNWICK_PEER_SITE_DIR;
const std::string kSecondHost = "127.0.0.2";

struct Row {
  const char* name;
  Via via;
};

const Row kRows[] = {
    {"Direct", Via::Direct},
    {"ThroughSquid", Via::Squid},
    {"ThroughTinyproxy", Via::Tinyproxy},
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// One src, background or frame reference in a page: where its value lies and what it says.
struct Reference {
  std::size_t start = 0;
  std::size_t length = 0;
  std::string value;
};

// The references in page order; values quoted with " or ', or running to a blank or ">".
std::vector<Reference> References(const std::string& page) {
  static const std::regex kAttribute(
      R"re((?:src|background)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))re", std::regex::icase);
  std::vector<Reference> found;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), kAttribute);
       it != std::sregex_iterator(); ++it) {
    for (int group = 1; group <= 3; ++group) {
      if (!(*it)[group].matched) continue;
      found.push_back({static_cast<std::size_t>(it->position(group)),
                       static_cast<std::size_t>(it->length(group)), (*it)[group].str()});
    }
  }
  return found;
}

// The site path a browser requests for value found in the page served at pagePath (both
// beginning with "/"), with "." and ".." segments worked out; an absolute value must name
// one of the hosts the site is served from.
std::string ServedPath(const std::string& pagePath, const std::string& value, std::string& host) {
  std::string path;
  if (value.rfind("http://", 0) == 0) {
    std::size_t slash = value.find('/', 7);
    host = value.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    path = slash == std::string::npos ? "/" : value.substr(slash);
  } else if (!value.empty() && value[0] == '/') {
    path = value;
  } else {
    path = pagePath.substr(0, pagePath.rfind('/') + 1) + value;
  }
  std::vector<std::string> segments;
  std::size_t pos = 1;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    std::string segment =
        path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != "." && !segment.empty()) {
      segments.push_back(segment);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  std::string normal;
  for (const std::string& segment : segments) normal += "/" + segment;
  return normal.empty() ? "/" : normal;
}

bool IsPage(const std::string& path) {
  return fs::path(path).extension() == ".htm";
}

// Follows saved pages from one page down, comparing each with what the site served.
class OfflineReader {
 public:
  explicit OfflineReader(std::set<std::string> hosts) : hosts_(std::move(hosts)) {}

  // Checks the saved file against the site file at servedPath, and follows a page's
  // references. Every failure names the saved file.
  void Visit(const std::string& savedFile, const std::string& servedPath) {
    const std::string canonical = fs::weakly_canonical(savedFile).string();
    if (!visited_.insert(canonical).second) return;
    servedPaths_.insert(servedPath);
    bool exists = false;
    const std::string saved = ReadFile(savedFile, &exists);
    if (!exists) {
      ADD_FAILURE() << savedFile << " (for " << servedPath << ") does not exist";
      return;
    }
    savedFiles_.insert(canonical);
    const std::string served = ReadFile(kSite + servedPath);
    if (!IsPage(servedPath)) {
      EXPECT_TRUE(saved == served)
          << savedFile << " differs from " << servedPath << ": " << Difference(saved, served);
      return;
    }
    std::vector<Reference> savedRefs = References(saved);
    std::vector<Reference> servedRefs = References(served);
    ASSERT_EQ(savedRefs.size(), servedRefs.size())
        << savedFile << " and " << servedPath << " hold different numbers of references";
    // The saved page with its served values put back must be the served page.
    std::string restored = saved;
    for (std::size_t i = savedRefs.size(); i-- > 0;) {
      restored.replace(savedRefs[i].start, savedRefs[i].length, servedRefs[i].value);
    }
    EXPECT_TRUE(restored == served)
        << savedFile << " is more than " << servedPath << " with its references rewritten:\n"
        << saved;
    const std::string folder = fs::path(savedFile).parent_path().string();
    for (std::size_t i = 0; i < savedRefs.size(); ++i) {
      const std::string& local = savedRefs[i].value;
      EXPECT_EQ(local.find(':'), std::string::npos)
          << savedFile << ": \"" << local << "\" still points at a server";
      EXPECT_NE(local.rfind('/', 0), 0u) << savedFile << ": \"" << local << "\" is not relative";
      std::string host = "origin";
      std::string path = ServedPath(servedPath, servedRefs[i].value, host);
      if (host != "origin") {
        EXPECT_TRUE(hosts_.count(host)) << servedPath << " names the unknown host " << host;
      }
      Visit(folder + "/" + local, path);
    }
  }

  const std::set<std::string>& SavedFiles() const { return savedFiles_; }
  const std::set<std::string>& ServedPaths() const { return servedPaths_; }

 private:
  std::set<std::string> hosts_;
  std::set<std::string> visited_;
  std::set<std::string> savedFiles_;
  std::set<std::string> servedPaths_;
};

// Every regular file below folder: full paths, or paths from folder's root with a leading "/".
std::set<std::string> FilesBelow(const std::string& folder, bool relative) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files.insert(relative ? "/" + fs::relative(entry.path(), folder).string()
                          : fs::weakly_canonical(entry.path()).string());
  }
  return files;
}

class MirrorPeers : public ::testing::TestWithParam<Row> {
 public:
  static void TearDownTestSuite() { peers_.Reset(); }

 protected:
  static SharedPeers peers_;
};

SharedPeers MirrorPeers::peers_;

TEST(MirrorPeersSite, LastFrameAloneHoldsImages) {
  // Recording an image switches mirroring off: frames after it would not be mirrored, so the
  // site is only a full test while every image sits in the last frame page.
  for (const char* page : {"/index.htm", "/top.htm", "/menu.htm", "/nav.htm", "/pages/about.htm"}) {
    for (const Reference& ref : References(ReadFile(kSite + page))) {
      std::string host;
      EXPECT_TRUE(IsPage(ServedPath(page, ref.value, host))) << page << " names " << ref.value;
    }
  }
  EXPECT_EQ(References(ReadFile(kSite + "/pages/main.htm")).size(), 7u);
}

TEST_P(MirrorPeers, MirrorsTheWholeSiteForOfflineReading) {
  std::unique_ptr<NginxPeer>& nginx = peers_.nginx;
  if (!nginx) {
    nginx = std::make_unique<NginxPeer>(kSite);
    nginx->AddListenAddress(kSecondHost);
  }
  ASSERT_TRUE(nginx->Start()) << nginx->Error();

  HttpComp comp;
  std::string host;
  std::string error;
  PeerProcess* proxy = Route(comp, *nginx, GetParam().via, peers_, host, error);
  ASSERT_TRUE(GetParam().via == Via::Direct || proxy != nullptr) << error;

  TempDir out;
  const std::string page = out.File("index.htm");
  comp.PutMakeOffLine(1);
  int result = Guarded([&] { return comp.GetHttpFile(host, "/index.htm", page, "", ""); },
                       [] { peers_.StopAll(); });
  ASSERT_EQ(result, 0) << comp.GetShowErrorMessage();
  EXPECT_EQ(comp.GetShowErrorMessage(), "") << "some files were not mirrored";
  EXPECT_EQ(test::Peer(comp).MakeOffLine, 0) << "the images of the last frame switch mirroring off";

  OfflineReader reader({host, kSecondHost});
  reader.Visit(page, "/index.htm");
  EXPECT_EQ(reader.ServedPaths(), FilesBelow(kSite, true))
      << "not every file of the site was reached";
  EXPECT_EQ(reader.SavedFiles(), FilesBelow(out.Path(), false))
      << "files were saved that no page refers to";
  // Each mirrored page has its folder, also those without images.
  for (const char* folder : {"index_Figs", "index_Figs/top_Figs", "index_Figs/menu_Figs",
                             "index_Figs/menu_Figs/nav_Figs", "index_Figs/menu_Figs/about_Figs",
                             "index_Figs/main_Figs"}) {
    EXPECT_TRUE(fs::is_directory(out.File(folder))) << folder;
  }
}

TEST(MirrorPeersErrors, MissingFramesAndImagesAreListedAndNotSaved) {
  // nginx answers 404 with its own error page for what the page names but does not exist.
  TempDir docroot;
  WriteFile(docroot.File("page.htm"),
            "<frame src=\"gone.htm\"><img src=\"there.gif\"><img src=\"missing.gif\">"
            "<img src=\"nul.bin\">");
  const std::string image = PeerBody(3000, true, 0xA0761D6478BD642Full);
  WriteFile(docroot.File("there.gif"), image);
  const std::string withNul = PeerBody(100000, true, 0xE7037ED1A0B428DBull);
  WriteFile(docroot.File("nul.bin"), withNul);
  NginxPeer nginx(docroot.Path());
  ASSERT_TRUE(nginx.Start()) << nginx.Error();

  TempDir out;
  HttpComp comp;
  comp.PutPort(nginx.Port());
  comp.PutMakeOffLine(1);
  // The names the string rules give ("nul.bin" as it is).
  comp.PutMirrorCompletePages(0);
  int result = Guarded(
      [&] { return comp.GetHttpFile("127.0.0.1", "/page.htm", out.File("page.htm"), "", ""); },
      [&] { nginx.Stop(); });
  ASSERT_EQ(result, 0) << comp.GetShowErrorMessage();
  const std::string folder = out.File("page_Figs/");
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to retrieve the following images or files."
            "127.0.0.1/gone.htm*" + folder + "gone.htm\r\n"
            "127.0.0.1/missing.gif*" + folder + "missing.gif\r\n");
  EXPECT_EQ(FilesBelow(out.Path(), true),
            (std::set<std::string>{"/page.htm", "/page_Figs/nul.bin", "/page_Figs/there.gif"}));
  EXPECT_TRUE(ReadFile(folder + "there.gif") == image);
  EXPECT_TRUE(ReadFile(folder + "nul.bin") == withNul)
      << Difference(ReadFile(folder + "nul.bin"), withNul);
}

// A reference as a browser reading a saved page from disk takes it: every %XX decoded.
std::string Decoded(const std::string& reference) {
  std::string decoded;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] == '%' && i + 2 < reference.size()) {
      decoded += static_cast<char>(std::stoi(reference.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += reference[i];
    }
  }
  return decoded;
}

TEST(MirrorPeersNames, ImagesNamedWithEscapesAreFoundOffline) {
  // nginx decodes "a%20b.gif" to the file "a b.gif"; the mirror saves it under the name the
  // page gives, and the rewritten reference, decoded, names that file.
  TempDir docroot;
  WriteFile(docroot.File("page.htm"), "<img src=\"a%20b.gif\"><img src=\"c d.gif\">");
  const std::string one = PeerBody(3000, true, 0x8EBC6AF09C88C6E3ull);
  const std::string two = PeerBody(2000, true, 0x589965CC75374CC3ull);
  WriteFile(docroot.File("a b.gif"), one);
  WriteFile(docroot.File("c d.gif"), two);
  NginxPeer nginx(docroot.Path());
  ASSERT_TRUE(nginx.Start()) << nginx.Error();

  TempDir out;
  HttpComp comp;
  comp.PutPort(nginx.Port());
  comp.PutMakeOffLine(1);
  int result = Guarded(
      [&] { return comp.GetHttpFile("127.0.0.1", "/page.htm", out.File("page.htm"), "", ""); },
      [&] { nginx.Stop(); });
  ASSERT_EQ(result, 0) << comp.GetShowErrorMessage();
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  const std::string page = ReadFile(out.File("page.htm"));
  const std::regex src("src=\"([^\"]*)\"");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), src); it != std::sregex_iterator();
       ++it) {
    found.push_back(ReadFile(out.File(Decoded((*it)[1].str()))));
  }
  ASSERT_EQ(found.size(), 2u) << page;
  EXPECT_TRUE(found[0] == one) << page;
  EXPECT_TRUE(found[1] == two) << page;
}

// A directory index of a documentation site as nginx serves it, asked for without its slash
// (nginx redirects to it): the complete-page mirror saves its query-named sheet, the sheet it
// imports, their url() image and font, every srcset candidate and the image "../" names from
// the directory, and rewrites the page and the sheets to the saved files byte for byte.
TEST(MirrorPeersComplete, ADirectoryIndexIsSavedWithItsSheetsImportsAndImages) {
  TempDir docroot;
  fs::create_directories(docroot.File("docs"));
  fs::create_directories(docroot.File("css/parts"));
  fs::create_directories(docroot.File("img"));
  fs::create_directories(docroot.File("fonts"));
  const std::string page =
      "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"../css/site.css?v=2\">\n"
      "<link rel=icon href=/img/fav.ico></head><body><!-- <img src=\"nothing.png\"> -->\n"
      "<img src=../img/a.png srcset=\"../img/a.png 1x, ../img/b.png 2x\"></body></html>";
  const std::string site = "@import url(\"parts/fonts.css\");\nbody{background:url(../img/bg.png)}";
  const std::string fonts = "@font-face{font-family:x;src:url('../../fonts/x.woff2')}";
  WriteFile(docroot.File("docs/index.html"), page);
  WriteFile(docroot.File("css/site.css"), site);
  WriteFile(docroot.File("css/parts/fonts.css"), fonts);
  std::map<std::string, std::string> images;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (const char* name : {"img/a.png", "img/b.png", "img/bg.png", "img/fav.ico", "fonts/x.woff2"}) {
    images[name] = PeerBody(5000, true, state++);
    WriteFile(docroot.File(name), images[name]);
  }
  NginxPeer nginx(docroot.Path());
  ASSERT_TRUE(nginx.Start()) << nginx.Error();

  TempDir out;
  HttpComp comp;
  comp.PutPort(nginx.Port());
  comp.PutMakeOffLine(1);
  int result = Guarded(
      [&] { return comp.GetHttpFile("127.0.0.1", "/docs", out.File("index.html"), "", ""); },
      [&] { nginx.Stop(); });
  ASSERT_EQ(result, 0) << comp.GetShowErrorMessage();
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  const std::string sheet = "site-" + mirror::ShortHash("v=2") + ".css";
  EXPECT_EQ(FilesBelow(out.Path(), true),
            (std::set<std::string>{"/index.html", "/index_Figs/" + sheet, "/index_Figs/fonts.css",
                                   "/index_Figs/a.png", "/index_Figs/b.png", "/index_Figs/bg.png",
                                   "/index_Figs/fav.ico", "/index_Figs/x.woff2"}));
  EXPECT_EQ(ReadFile(out.File("index.html")),
            "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"index_Figs/" + sheet +
                "\">\n<link rel=icon href=index_Figs/fav.ico></head><body>"
                "<!-- <img src=\"nothing.png\"> -->\n<img src=index_Figs/a.png "
                "srcset=\"index_Figs/a.png 1x, index_Figs/b.png 2x\"></body></html>");
  EXPECT_EQ(ReadFile(out.File("index_Figs/" + sheet)),
            "@import url(\"fonts.css\");\nbody{background:url(bg.png)}");
  EXPECT_EQ(ReadFile(out.File("index_Figs/fonts.css")),
            "@font-face{font-family:x;src:url('x.woff2')}");
  for (const auto& [name, bytes] : images) {
    const std::string saved = out.File("index_Figs/" + fs::path(name).filename().string());
    EXPECT_TRUE(ReadFile(saved) == bytes) << name;
  }
}

// A page of 30 images mirrored over six connections from nginx (keep-alive on): every image
// is saved whole, and nginx's log shows the requests on at most six connections.
TEST(MirrorPeersComplete, ThirtyImagesOverSixConnections) {
  constexpr int kImages = 30;
  TempDir docroot;
  std::string page = "<html><body>";
  std::map<std::string, std::string> images;
  for (int i = 0; i < kImages; ++i) {
    const std::string name = "i" + std::to_string(i) + ".png";
    images[name] =
        PeerBody(3000 + static_cast<std::size_t>(i), true, 77 + static_cast<std::uint64_t>(i));
    WriteFile(docroot.File(name), images[name]);
    page += "<img src=\"" + name + "\">";
  }
  page += "</body></html>";
  WriteFile(docroot.File("page.htm"), page);
  NginxPeer nginx(docroot.Path());
  nginx.LogConnections();
  ASSERT_TRUE(nginx.Start()) << nginx.Error();

  TempDir out;
  HttpComp comp;
  comp.PutPort(nginx.Port());
  comp.PutMakeOffLine(1);
  comp.PutMirrorConnections(6);
  int result = Guarded(
      [&] { return comp.GetHttpFile("127.0.0.1", "/page.htm", out.File("page.htm"), "", ""); },
      [&] { nginx.Stop(); });
  ASSERT_EQ(result, 0) << comp.GetShowErrorMessage();
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  for (const auto& [name, bytes] : images) {
    EXPECT_TRUE(ReadFile(out.File("page_Figs/" + name)) == bytes) << name;
  }
  // One log line per request (the page and each image), each beginning with its connection.
  std::set<std::string> connections;
  std::size_t lines = 0;
  for (int attempt = 0; attempt < 100 && lines < kImages + 1; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connections.clear();
    lines = 0;
    std::istringstream log(nginx.ConnectionLog());
    for (std::string line; std::getline(log, line); ++lines) {
      connections.insert(line.substr(0, line.find(' ')));
    }
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kImages + 1)) << nginx.ConnectionLog();
  EXPECT_LE(connections.size(), 6u) << nginx.ConnectionLog();
  EXPECT_GE(connections.size(), 2u) << "the images came one by one\n" << nginx.ConnectionLog();
}

INSTANTIATE_TEST_SUITE_P(Peers, MirrorPeers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnwick::test
