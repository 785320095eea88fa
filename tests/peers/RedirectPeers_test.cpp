// Redirects followed by the downloads (GetHttpFile with its mirror, GetHttpFileIntoString,
// GetHttpFileIntoVar) against real servers: two nginx origins on two ports of 127.0.0.1 (and
// [::1]), the second the far end of every redirect to another origin, and squid as a plain
// proxy in front of them. Each nginx logs the requests of the suite's locations with the user
// of their Basic credentials, so that a case sees every hop a download made and whether it
// carried the stored Authorization line; echo locations hand back the Host and Authorization
// lines a final request carried.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "component/operations/HttpComp.h"
#include "component/http/Redirects.h"
#include "platform/net/StreamSocket.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRedirectStatuses[] = {301, 302, 303, 307, 308};
constexpr char kUser[] = "tester";
constexpr char kCredentials[] = "tester:pa ss";
// What an echo of the Authorization line gives for the stored credentials.
const std::string kSentCredentials = "auth=[" + BasicCredentials("tester", "pa ss") + "]\n";
const std::string kNoCredentials = "auth=[]\n";

enum class Download { File, String, Var };
constexpr Download kDownloads[] = {Download::File, Download::String, Download::Var};

const char* NameOf(Download download) {
  switch (download) {
    case Download::File: return "GetHttpFile";
    case Download::String: return "GetHttpFileIntoString";
    case Download::Var: return "GetHttpFileIntoVar";
  }
  return "?";
}

// What one download left behind.
struct Outcome {
  bool ok = false;         // GetHttpFile returned 0; a string; an array
  int result = -1;         // GetHttpFile's result code
  std::string body;        // on success: the file, the string or the bytes
  std::string fileLeft;    // GetHttpFile: what its destination holds afterwards
  std::set<std::string> folder;  // GetHttpFile: the names in the destination's folder afterwards
  std::int32_t httpStatus = 0;
  std::string finalUrl;
  std::string errorText;
};

void CreateFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, content);
}

// The requests an nginx of this suite logged (its locations write the combined format into
// access.log), each as "USER TARGET STATUS": USER the name of the request's Basic
// credentials, "-" without any.
std::vector<std::string> LoggedRequests(const PeerProcess& nginx) {
  static const std::regex kLine(R"re(^\S+ - (\S+) \[[^\]]*\] "\S+ (\S+) [^"]*" (\d{3}) )re");
  std::vector<std::string> entries;
  std::istringstream lines(ReadFile(nginx.Folder() + "/access.log"));
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, kLine)) {
      entries.push_back(match[1].str() + " " + match[2].str() + " " + match[3].str());
    }
  }
  return entries;
}

// The requests one nginx logged between marks. A mark is a request of its own, made after the
// calls it closes: nginx (one worker) logs a request as its reply goes out, so whatever those
// calls asked for stands before the mark in the log.
class RequestLog {
 public:
  explicit RequestLog(const NginxPeer& nginx) : nginx_(nginx) {}

  // The requests logged since the previous mark, marks left out; sets a new mark.
  std::vector<std::string> Take() {
    const std::string mark = "/t/mark.txt?m=" + std::to_string(++marks_);
    HttpComp comp;
    comp.PutPort(nginx_.Port());
    EXPECT_TRUE(comp.GetHttpFileIntoVar("127.0.0.1", mark, "", "").has_value())
        << "the mark " << mark << ": " << comp.GetShowErrorMessage();
    EXPECT_TRUE(nginx_.WaitForLog(" " + mark + " ")) << "nginx did not log " << mark;
    const std::vector<std::string> all = LoggedRequests(nginx_);
    std::vector<std::string> taken;
    std::size_t i = seen_;
    for (; i < all.size(); ++i) {
      if (all[i] == "- " + mark + " 200") {
        ++i;
        break;
      }
      if (all[i].find(" /t/mark.txt?m=") == std::string::npos) taken.push_back(all[i]);
    }
    seen_ = i;
    return taken;
  }

 private:
  const NginxPeer& nginx_;
  int marks_ = 0;
  std::size_t seen_ = 0;
};

// The body of nginx's reply to GET path, asked for with Connection: close and read to the end.
std::string ReplyBody(std::uint16_t port, const std::string& path) {
  net::StreamSocket socket;
  socket.SetTimeouts(20000, 20000);
  EXPECT_EQ(socket.Create(), 0);
  EXPECT_EQ(socket.Connect("127.0.0.1", port), 0);
  EXPECT_EQ(socket.SendAll("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(port) + "\r\nConnection: close\r\n\r\n"),
            0);
  std::string reply;
  char buffer[4096];
  long n = 0;
  while ((n = socket.Receive(buffer, sizeof buffer)) > 0) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(n, 0) << "receive failed with " << socket.LastError();
  const std::size_t end = reply.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << reply;
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// The lines of log that hold text.
std::vector<std::string> LinesHolding(const std::string& log, const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The names of the regular files below folder, from its root with a leading "/".
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string name("/");
    name += fs::relative(entry.path(), folder).string();
    files.insert(std::move(name));
  }
  return files;
}

class RedirectPeers : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite() {
    StopAll();
    firstLog_.reset();
    secondLog_.reset();
    first_.reset();
    second_.reset();
    squid_.reset();
    delete folder_;
    folder_ = nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(first_ && first_->Running() && second_ && second_->Running()) << startError_;
    // What earlier cases left in the logs is not this case's.
    firstLog_->Take();
    secondLog_->Take();
  }

  static void StopAll() {
    for (PeerProcess* peer : {static_cast<PeerProcess*>(first_.get()),
                              static_cast<PeerProcess*>(second_.get()),
                              static_cast<PeerProcess*>(squid_.get())}) {
      if (peer) peer->Stop();
    }
  }

  // "http://127.0.0.1:PORT" + path on the first or the second origin.
  static std::string First(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(first_->Port()) + path;
  }
  static std::string Second(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(second_->Port()) + path;
  }

  // Runs one download of path from host (with comp's settings) under the hang guard; the
  // destination of GetHttpFile holds "previous" before the call.
  static Outcome Run(HttpComp& comp, Download download, const std::string& host,
                     const std::string& path) {
    TempDir dir;
    const std::string destination = dir.File("out.htm");
    WriteFile(destination, "previous");
    Outcome out = Guarded(
        [&] {
          Outcome o;
          switch (download) {
            case Download::File:
              o.result = comp.GetHttpFile(host, path, destination, "", "");
              o.ok = o.result == 0;
              break;
            case Download::String: {
              std::optional<std::string> text = comp.GetHttpFileIntoString(host, path, "", "");
              o.ok = text.has_value();
              if (text) o.body = *text;
              break;
            }
            case Download::Var: {
              std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar(host, path, "", "");
              o.ok = bytes.has_value();
              if (bytes) o.body.assign(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
              break;
            }
          }
          return o;
        },
        StopAll);
    if (download == Download::File) {
      out.fileLeft = ReadFile(destination);
      if (out.ok) out.body = out.fileLeft;
      out.folder = FilesBelow(dir.Path());
    }
    out.httpStatus = comp.GetHttpStatus();
    out.finalUrl = comp.GetFinalUrl();
    out.errorText = comp.GetShowErrorMessage();
    return out;
  }

  // A download of path on the first origin with Port set to it.
  static Outcome RunOnFirst(HttpComp& comp, Download download, const std::string& path) {
    comp.PutPort(first_->Port());
    return Run(comp, download, "127.0.0.1", path);
  }

  // A failed download: nothing handed out, and GetHttpFile's destination as it was with
  // nothing beside it.
  static void ExpectNothingSaved(const Outcome& out, Download download) {
    EXPECT_FALSE(out.ok);
    if (download == Download::File) {
      EXPECT_EQ(out.fileLeft, "previous");
      EXPECT_EQ(out.folder, (std::set<std::string>{"/out.htm"}));
    }
  }

  static TempDir* folder_;
  static std::unique_ptr<NginxPeer> first_;
  static std::unique_ptr<NginxPeer> second_;
  static std::unique_ptr<SquidPeer> squid_;
  static std::unique_ptr<RequestLog> firstLog_;
  static std::unique_ptr<RequestLog> secondLog_;
  static std::string startError_;
  // The files each origin serves (paths from its root).
  static std::string firstRoot_;
  static std::string secondRoot_;
};

TempDir* RedirectPeers::folder_ = nullptr;
std::unique_ptr<NginxPeer> RedirectPeers::first_;
std::unique_ptr<NginxPeer> RedirectPeers::second_;
std::unique_ptr<SquidPeer> RedirectPeers::squid_;
std::unique_ptr<RequestLog> RedirectPeers::firstLog_;
std::unique_ptr<RequestLog> RedirectPeers::secondLog_;
std::string RedirectPeers::startError_;
std::string RedirectPeers::firstRoot_;
std::string RedirectPeers::secondRoot_;

// The locations of one nginx of the suite, every one logging its requests; the rest of /t/ is
// served from the docroot, logged as well.
class Site {
 public:
  explicit Site(NginxPeer& nginx) : nginx_(nginx) {
    Location("/t/", "");
    Location("/site/", "");
    Location("= /t/auth/echo", "echo \"auth=[$http_authorization]\";");
    Location("= /t/host", "echo \"host=$http_host\";");
  }
  void Location(const std::string& match, const std::string& directives) {
    nginx_.AddLocation(match, "access_log " + nginx_.Folder() + "/access.log; " + directives);
  }
  // As NginxPeer::AddRedirect makes it: target as given (nginx variables expanded), logged.
  void Redirect(const std::string& path, int status, const std::string& target) {
    Location("= " + path, "absolute_redirect off; return " + std::to_string(status) + " \"" +
                              target + "\";");
  }

 private:
  NginxPeer& nginx_;
};

// The page the mirror cases fetch after a redirect, with a frame and images named relative to
// it; each origin serves its own bytes for them.
const std::string kMirrorPage =
    "<html><frameset><frame src=\"f.htm\"></frameset>"
    "<body><img src=\"a.gif\"><img src=\"../up.gif\"><img src=\"sub/b.gif\"></body></html>\n";
const char* const kMirrorResources[] = {"/site/dir/f.htm", "/site/dir/a.gif", "/site/up.gif",
                                        "/site/dir/sub/b.gif"};

std::string MirrorResource(const std::string& root, const std::string& path) {
  if (path.ends_with(".htm")) return "<p>frame of " + root + "</p>\n";
  // Bytes of their own for each origin and path, after an image signature.
  const std::uint64_t salt = std::hash<std::string>()(root + path) | 1;
  return "GIF89a" + PeerBody(1500, true, salt);
}

void RedirectPeers::SetUpTestSuite() {
  folder_ = new TempDir();
  firstRoot_ = folder_->File("first");
  secondRoot_ = folder_->File("second");
  for (const std::string& root : {firstRoot_, secondRoot_}) {
    CreateFile(root + "/t/mark.txt", "mark\n");
    CreateFile(root + "/site/dir/page.htm", kMirrorPage);
    for (const char* path : kMirrorResources) CreateFile(root + path, MirrorResource(root, path));
  }
  CreateFile(firstRoot_ + "/t/final.txt", "the final resource\n");
  CreateFile(firstRoot_ + "/t/up.txt", "one folder up\n");
  CreateFile(firstRoot_ + "/t/query/q.txt", "with a query\n");
  CreateFile(firstRoot_ + "/t/chain/end.txt", "the end of the chain\n");
  CreateFile(secondRoot_ + "/t/other.txt", "on the second origin\n");
  for (const char* n : {"1", "2", "3"}) {
    CreateFile(secondRoot_ + "/t/px/" + n + "/final.txt", std::string("through squid ") + n + "\n");
  }

  // The second origin starts first: the first one's redirects name its port.
  second_ = std::make_unique<NginxPeer>(secondRoot_);
  Site second(*second_);
  second.Redirect("/t/bad/ftp", 308, "ftp://127.0.0.1/file.txt");
  // Back to the first origin, whose port the request's query names.
  second.Redirect("/t/auth/back", 302, "http://127.0.0.1:$arg_to/t/auth/echo");
  if (!second_->Start()) {
    startError_ = second_->Error();
    return;
  }
  const std::string other = "http://127.0.0.1:" + std::to_string(second_->Port());
  const std::string otherByName = "http://localhost:" + std::to_string(second_->Port());

  first_ = std::make_unique<NginxPeer>(firstRoot_);
  Site first(*first_);
  for (int status : kRedirectStatuses) {
    const std::string s = std::to_string(status);
    first.Redirect("/t/" + s + "/abs", status, "/t/final.txt");
    first.Redirect("/t/up/" + s, status, "../up.txt");
    first.Redirect("/t/query/" + s, status, "q.txt?q=1");
    first.Redirect("/t/" + s + "/other", status, other + "/t/other.txt");
  }
  first.Redirect("/t/loop/a", 302, "b");
  first.Redirect("/t/loop/b", 307, "a");
  first.Redirect("/t/chain/1", 301, "2");
  first.Redirect("/t/chain/2", 302, "3");
  first.Redirect("/t/chain/3", 303, "4");
  first.Redirect("/t/chain/4", 307, "5");
  first.Redirect("/t/chain/5", 308, "end.txt");
  first.Redirect("/t/bad/ftp", 301, "ftp://127.0.0.1/file.txt");
  first.Redirect("/t/bad/js", 302, "javascript:alert(1)");
  first.Redirect("/t/bad/data", 303, "data:text/plain,x");
  // nginx takes no parameter of more than 4 KiB: five pieces of 2 KiB make the 10 KiB.
  const std::string piece = "/" + std::string(2047, 'a');
  first.Location("= /t/bad/long", "absolute_redirect off; set $piece \"" + piece +
                                      "\"; return 302 \"$piece$piece$piece$piece$piece\";");
  first.Location("= /t/bad/none", "return 302;");
  first.Redirect("/t/bad/after-hop", 307, other + "/t/bad/ftp");
  first.Redirect("/t/auth/same", 302, "echo");
  first.Redirect("/t/auth/away", 302, other + "/t/auth/echo");
  first.Redirect("/t/auth/there", 307, other + "/t/auth/back?to=$server_port");
  first.Redirect("/t/mirror/here", 302, "/site/dir/page.htm");
  first.Redirect("/t/mirror/away", 301, other + "/site/dir/page.htm");
  first.Redirect("/t/to-host", 302, "host");
  first.Redirect("/t/to-other-host", 301, other + "/t/host");
  for (const char* n : {"1", "2", "3"}) {
    const std::string base = std::string("/t/px/") + n;
    first.Redirect(base + "/start", 302, "mid");
    first.Redirect(base + "/mid", 307, otherByName + base + "/final.txt");
  }
  if (!first_->Start()) {
    startError_ = first_->Error();
    return;
  }
  firstLog_ = std::make_unique<RequestLog>(*first_);
  secondLog_ = std::make_unique<RequestLog>(*second_);
}

// Each status to an absolute path, to relative paths and to an absolute address at the other
// origin's port: the final resource's bytes, its status and its address.
TEST_F(RedirectPeers, EachDownloadFollowsEachStatusToEachFormOfLocation) {
  struct Row {
    std::string start;
    int status;
    bool toSecond;           // the final resource is on the second origin
    std::string finalPath;
    std::string body;
  };
  std::vector<Row> rows;
  for (int status : kRedirectStatuses) {
    const std::string s = std::to_string(status);
    rows.push_back({"/t/" + s + "/abs", status, false, "/t/final.txt", "the final resource\n"});
    rows.push_back({"/t/up/" + s, status, false, "/t/up.txt", "one folder up\n"});
    rows.push_back({"/t/query/" + s, status, false, "/t/query/q.txt?q=1", "with a query\n"});
    rows.push_back({"/t/" + s + "/other", status, true, "/t/other.txt", "on the second origin\n"});
  }
  for (const Row& row : rows) {
    for (Download download : kDownloads) {
      SCOPED_TRACE(row.start + " (" + NameOf(download) + ")");
      HttpComp comp;
      const Outcome out = RunOnFirst(comp, download, row.start);
      ASSERT_TRUE(out.ok) << out.result << " " << out.errorText;
      EXPECT_EQ(out.body, row.body);
      EXPECT_EQ(out.httpStatus, 200);
      EXPECT_EQ(out.finalUrl, row.toSecond ? Second(row.finalPath) : First(row.finalPath));
      std::vector<std::string> firstHops = {"- " + row.start + " " + std::to_string(row.status)};
      std::vector<std::string> secondHops;
      (row.toSecond ? secondHops : firstHops).push_back("- " + row.finalPath + " 200");
      EXPECT_EQ(firstLog_->Take(), firstHops);
      EXPECT_EQ(secondLog_->Take(), secondHops);
    }
  }
}

// A loop and chains longer than MaxRedirects end with 47 after the allowed hops; a chain of
// exactly MaxRedirects hops is followed to its end.
TEST_F(RedirectPeers, ChainsPastMaxRedirectsEndWithTooManyRedirects) {
  struct Row {
    const char* name;
    std::string start;
    std::optional<std::int32_t> maxRedirects;  // none: the default
    bool ok;
    std::string errorText;             // on failure
    std::vector<std::string> hops;     // as the first origin logged them; the last is final
  };
  const std::vector<Row> rows = {
      {"a loop a - b - a", "/t/loop/a", 3, false, "Too many redirects (more than 3).",
       {"- /t/loop/a 302", "- /t/loop/b 307", "- /t/loop/a 302", "- /t/loop/b 307"}},
      {"a loop with the default bound", "/t/loop/b", std::nullopt, false,
       "Too many redirects (more than 10).",
       {"- /t/loop/b 307", "- /t/loop/a 302", "- /t/loop/b 307", "- /t/loop/a 302",
        "- /t/loop/b 307", "- /t/loop/a 302", "- /t/loop/b 307", "- /t/loop/a 302",
        "- /t/loop/b 307", "- /t/loop/a 302", "- /t/loop/b 307"}},
      {"a chain of five", "/t/chain/1", 3, false, "Too many redirects (more than 3).",
       {"- /t/chain/1 301", "- /t/chain/2 302", "- /t/chain/3 303", "- /t/chain/4 307"}},
      {"a chain of exactly three", "/t/chain/3", 3, true, "",
       {"- /t/chain/3 303", "- /t/chain/4 307", "- /t/chain/5 308", "- /t/chain/end.txt 200"}},
      {"MaxRedirects 0 and one redirect", "/t/301/abs", 0, false,
       "Too many redirects (more than 0).", {"- /t/301/abs 301"}},
  };
  for (const Row& row : rows) {
    for (Download download : kDownloads) {
      SCOPED_TRACE(std::string(row.name) + " (" + NameOf(download) + ")");
      HttpComp comp;
      if (row.maxRedirects) comp.PutMaxRedirects(*row.maxRedirects);
      const Outcome out = RunOnFirst(comp, download, row.start);
      const std::string& last = row.hops.back();
      const std::string lastPath = last.substr(2, last.rfind(' ') - 2);
      if (row.ok) {
        EXPECT_TRUE(out.ok) << out.errorText;
        EXPECT_EQ(out.body, "the end of the chain\n");
        EXPECT_EQ(out.httpStatus, 200);
      } else {
        ExpectNothingSaved(out, download);
        if (download == Download::File) {
          EXPECT_EQ(out.result, 47);
        }
        EXPECT_EQ(out.errorText, row.errorText);
        // The status of the last reply, a redirect that was not followed.
        EXPECT_EQ(out.httpStatus, std::stoi(last.substr(last.rfind(' ') + 1)));
      }
      EXPECT_EQ(out.finalUrl, First(lastPath));
      EXPECT_EQ(firstLog_->Take(), row.hops);
    }
  }
}

// With AllowRedirect 0 a redirect's own reply is the download: its page (nginx's, as nginx
// sends it) saved or handed out, its status and its address read back.
TEST_F(RedirectPeers, WithAllowRedirect0TheRedirectPageIsTheResource) {
  for (int status : kRedirectStatuses) {
    const std::string start = "/t/" + std::to_string(status) + "/abs";
    const std::string page = ReplyBody(first_->Port(), start);
    EXPECT_NE(page.find("<title>" + std::to_string(status) + " "), std::string::npos) << page;
    firstLog_->Take();
    for (Download download : kDownloads) {
      SCOPED_TRACE(start + " (" + NameOf(download) + ")");
      HttpComp comp;
      comp.PutAllowRedirect(0);
      const Outcome out = RunOnFirst(comp, download, start);
      ASSERT_TRUE(out.ok) << out.result << " " << out.errorText;
      EXPECT_EQ(out.body, page);
      if (download == Download::File) {
        EXPECT_EQ(out.folder, (std::set<std::string>{"/out.htm"}));
        EXPECT_EQ(out.errorText, "");
      }
      EXPECT_EQ(out.httpStatus, status);
      EXPECT_EQ(out.finalUrl, First(start));
      EXPECT_EQ(firstLog_->Take(), (std::vector<std::string>{"- " + start + " " +
                                                             std::to_string(status)}));
    }
  }
}

// A Location of another scheme, one too long and none at all end the download with the
// redirect's status and a text that says why, before anything is requested from it or saved.
TEST_F(RedirectPeers, LocationsThatCannotBeFollowedFailAndSaveNothing) {
  struct Row {
    const char* name;
    std::string start;
    int status;
    RedirectFailure failure;
    std::vector<std::string> firstHops;
    std::vector<std::string> secondHops;
  };
  const std::vector<Row> rows = {
      {"an ftp: address", "/t/bad/ftp", 301, RedirectFailure::UnsupportedScheme,
       {"- /t/bad/ftp 301"}, {}},
      {"a javascript: reference", "/t/bad/js", 302, RedirectFailure::UnsupportedScheme,
       {"- /t/bad/js 302"}, {}},
      {"a data: reference", "/t/bad/data", 303, RedirectFailure::UnsupportedScheme,
       {"- /t/bad/data 303"}, {}},
      {"a Location of 10 KiB", "/t/bad/long", 302, RedirectFailure::LocationTooLong,
       {"- /t/bad/long 302"}, {}},
      {"no Location", "/t/bad/none", 302, RedirectFailure::NoLocation, {"- /t/bad/none 302"}, {}},
      {"an ftp: address after a hop to the second origin", "/t/bad/after-hop", 308,
       RedirectFailure::UnsupportedScheme, {"- /t/bad/after-hop 307"}, {"- /t/bad/ftp 308"}},
  };
  for (const Row& row : rows) {
    for (Download download : kDownloads) {
      SCOPED_TRACE(std::string(row.name) + " (" + NameOf(download) + ")");
      HttpComp comp;
      const Outcome out = RunOnFirst(comp, download, row.start);
      ExpectNothingSaved(out, download);
      if (download == Download::File) {
        EXPECT_EQ(out.result, row.status);
      }
      EXPECT_EQ(out.errorText, RedirectFailureText(row.failure, row.status));
      EXPECT_EQ(out.httpStatus, row.status);
      EXPECT_EQ(out.finalUrl, row.secondHops.empty() ? First(row.start) : Second("/t/bad/ftp"));
      EXPECT_EQ(firstLog_->Take(), row.firstHops);
      EXPECT_EQ(secondLog_->Take(), row.secondHops);
    }
  }
}

// The stored credentials go with every hop to the first request's origin and never to the
// second origin; the echo locations show what the final request carried.
TEST_F(RedirectPeers, TheStoredCredentialsReachTheFirstOriginOnly) {
  const std::string user = kUser;
  const std::string backTo = "/t/auth/back?to=" + std::to_string(first_->Port());
  struct Row {
    const char* name;
    std::string start;
    std::string body;
    bool endsOnSecond;
    std::vector<std::string> firstHops;
    std::vector<std::string> secondHops;
  };
  const std::vector<Row> rows = {
      {"a redirect on the same origin", "/t/auth/same", kSentCredentials, false,
       {user + " /t/auth/same 302", user + " /t/auth/echo 200"}, {}},
      {"a redirect to the second origin", "/t/auth/away", kNoCredentials, true,
       {user + " /t/auth/away 302"}, {"- /t/auth/echo 200"}},
      {"to the second origin and back", "/t/auth/there", kSentCredentials, false,
       {user + " /t/auth/there 307", user + " /t/auth/echo 200"}, {"- " + backTo + " 302"}},
  };
  for (const Row& row : rows) {
    for (Download download : kDownloads) {
      SCOPED_TRACE(std::string(row.name) + " (" + NameOf(download) + ")");
      HttpComp comp;
      comp.PutAuthorization(kCredentials);
      const Outcome out = RunOnFirst(comp, download, row.start);
      ASSERT_TRUE(out.ok) << out.result << " " << out.errorText;
      EXPECT_EQ(out.body, row.body);
      EXPECT_EQ(out.finalUrl, row.endsOnSecond ? Second("/t/auth/echo") : First("/t/auth/echo"));
      EXPECT_EQ(firstLog_->Take(), row.firstHops);
      EXPECT_EQ(secondLog_->Take(), row.secondHops);
    }
  }
  // With AllowRedirect 0 every download sends them to the origin of its one request (before,
  // GetHttpFile and GetHttpFileIntoString sent none).
  const std::string page = ReplyBody(first_->Port(), "/t/auth/same");
  firstLog_->Take();
  for (Download download : kDownloads) {
    SCOPED_TRACE(std::string("AllowRedirect 0 (") + NameOf(download) + ")");
    HttpComp comp;
    comp.PutAuthorization(kCredentials);
    comp.PutAllowRedirect(0);
    const Outcome out = RunOnFirst(comp, download, "/t/auth/same");
    ASSERT_TRUE(out.ok) << out.result << " " << out.errorText;
    EXPECT_EQ(out.body, page);
    EXPECT_EQ(firstLog_->Take(), (std::vector<std::string>{user + " /t/auth/same 302"}));
  }
}

// A mirrored page reached through a redirect, on its own origin or on the second one: its
// frame and images, named relative to it, are fetched from its final address and saved into
// its mirror folder with the bytes that origin serves.
TEST_F(RedirectPeers, AMirroredPageResolvesItsReferencesAgainstItsFinalAddress) {
  struct Row {
    const char* name;
    std::string start;
    int status;
    bool toSecond;
  };
  const Row rows[] = {
      {"on the same origin", "/t/mirror/here", 302, false},
      {"on the second origin", "/t/mirror/away", 301, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string& root = row.toSecond ? secondRoot_ : firstRoot_;
    HttpComp comp;
    comp.PutPort(first_->Port());
    comp.PutMakeOffLine(1);
    // One connection: each server's log holds the entries in naming order.
    comp.PutMirrorConnections(1);
    TempDir out;
    const std::string page = out.File("index.htm");
    const int result = Guarded(
        [&] { return comp.GetHttpFile("127.0.0.1", row.start, page, "", ""); }, StopAll);
    ASSERT_EQ(result, 0) << comp.GetShowErrorMessage();
    EXPECT_EQ(comp.GetShowErrorMessage(), "") << "some files were not mirrored";
    // What the host reads back is the page's reply and address.
    EXPECT_EQ(comp.GetHttpStatus(), 200);
    const std::string pagePath = "/site/dir/page.htm";
    EXPECT_EQ(comp.GetFinalUrl(), row.toSecond ? Second(pagePath) : First(pagePath));

    EXPECT_EQ(FilesBelow(out.Path()),
              (std::set<std::string>{"/index.htm", "/index_Figs/f.htm", "/index_Figs/a.gif",
                                     "/index_Figs/up.gif", "/index_Figs/b.gif"}));
    for (const char* path : kMirrorResources) {
      const std::string name = fs::path(path).filename().string();
      const std::string saved = ReadFile(out.File("index_Figs/" + name));
      const std::string served = MirrorResource(root, path);
      EXPECT_TRUE(saved == served) << name << ": " << Difference(saved, served);
    }
    const std::string savedPage = ReadFile(page);
    for (const char* reference :
         {"<frame src=\"index_Figs/f.htm\">", "<img src=\"index_Figs/a.gif\">",
          "<img src=\"index_Figs/up.gif\">", "<img src=\"index_Figs/b.gif\">"}) {
      EXPECT_NE(savedPage.find(reference), std::string::npos) << reference << " in\n" << savedPage;
    }

    std::vector<std::string> pageHops = {"- " + pagePath + " 200"};
    for (const char* path : kMirrorResources) pageHops.push_back("- " + std::string(path) + " 200");
    std::vector<std::string> firstHops = {"- " + row.start + " " + std::to_string(row.status)};
    std::vector<std::string> secondHops;
    std::vector<std::string>& final = row.toSecond ? secondHops : firstHops;
    final.insert(final.end(), pageHops.begin(), pageHops.end());
    EXPECT_EQ(firstLog_->Take(), firstHops);
    EXPECT_EQ(secondLog_->Take(), secondHops);
  }
}

// Through squid every hop is a request to the proxy in absolute form, the hop to the second
// origin included; squid logs each with the status it passed on.
TEST_F(RedirectPeers, ThroughSquidEveryHopGoesInAbsoluteForm) {
  if (!squid_) squid_ = std::make_unique<SquidPeer>();
  ASSERT_TRUE(squid_->Start()) << squid_->Error();
  const std::string firstByName = "http://localhost:" + std::to_string(first_->Port());
  const std::string secondByName = "http://localhost:" + std::to_string(second_->Port());
  int n = 0;
  for (Download download : kDownloads) {
    SCOPED_TRACE(NameOf(download));
    const std::string base = "/t/px/" + std::to_string(++n);
    HttpComp comp;
    comp.PutPort(first_->Port());
    comp.PutProxyDetails(squid_->Address());
    const Outcome out = Run(comp, download, "localhost", base + "/start");
    ASSERT_TRUE(out.ok) << out.result << " " << out.errorText << "\n" << squid_->Logs();
    EXPECT_EQ(out.body, "through squid " + std::to_string(n) + "\n");
    EXPECT_EQ(out.httpStatus, 200);
    EXPECT_EQ(out.finalUrl, secondByName + base + "/final.txt");
    struct Hop {
      std::string url;
      const char* status;
    };
    const Hop hops[] = {{firstByName + base + "/start", "302"},
                        {firstByName + base + "/mid", "307"},
                        {secondByName + base + "/final.txt", "200"}};
    for (const Hop& hop : hops) {
      const std::string request = " GET " + hop.url + " ";
      ASSERT_TRUE(squid_->WaitForLog(request)) << "squid did not see" << request << "\n"
                                               << squid_->Logs();
      const std::string log = ReadFile(squid_->Folder() + "/access.log");
      const std::vector<std::string> lines = LinesHolding(log, request);
      // Exactly once (the request was not repeated), with the status squid passed on.
      ASSERT_EQ(lines.size(), 1u) << log;
      EXPECT_NE(lines[0].find(std::string("/") + hop.status + " "), std::string::npos)
          << lines[0];
    }
    EXPECT_EQ(firstLog_->Take(),
              (std::vector<std::string>{"- " + base + "/start 302", "- " + base + "/mid 307"}));
    EXPECT_EQ(secondLog_->Take(), (std::vector<std::string>{"- " + base + "/final.txt 200"}));
  }
}

// A port in the host text, with Port left at 80: the connection, the Host line (which the echo
// location hands back) and FinalUrl name it, also for an IPv6 literal and after redirects.
TEST_F(RedirectPeers, APortInTheHostTextNamesTheServerAndTheHostLine) {
  const std::string a = std::to_string(first_->Port());
  const std::string b = std::to_string(second_->Port());
  struct Row {
    std::string host;
    std::string path;
    std::string authority;  // of the final request
    bool toSecond;
  };
  std::vector<Row> rows = {
      {"127.0.0.1:" + a, "/t/host", "127.0.0.1:" + a, false},
      {"localhost:" + a, "/t/host", "localhost:" + a, false},
      {"127.0.0.1:" + a, "/t/to-host", "127.0.0.1:" + a, false},
      {"127.0.0.1:" + a, "/t/to-other-host", "127.0.0.1:" + b, true},
  };
  if (LoopbackV6Available()) {
    rows.push_back({"[::1]:" + a, "/t/host", "[::1]:" + a, false});
    rows.push_back({"[::1]:" + a, "/t/to-host", "[::1]:" + a, false});
    rows.push_back({"[::1]:" + a, "/t/to-other-host", "127.0.0.1:" + b, true});
  }
  for (const Row& row : rows) {
    for (Download download : kDownloads) {
      SCOPED_TRACE(row.host + " " + row.path + " (" + NameOf(download) + ")");
      HttpComp comp;
      ASSERT_EQ(comp.GetPort(), 80);
      const Outcome out = Run(comp, download, row.host, row.path);
      ASSERT_TRUE(out.ok) << out.result << " " << out.errorText;
      EXPECT_EQ(out.body, "host=" + row.authority + "\n");
      EXPECT_EQ(out.httpStatus, 200);
      EXPECT_EQ(out.finalUrl, "http://" + row.authority + "/t/host");
      std::vector<std::string> firstHops;
      std::vector<std::string> secondHops;
      if (row.path != "/t/host") {
        firstHops.push_back("- " + row.path + (row.toSecond ? " 301" : " 302"));
      }
      (row.toSecond ? secondHops : firstHops).push_back("- /t/host 200");
      EXPECT_EQ(firstLog_->Take(), firstHops);
      EXPECT_EQ(secondLog_->Take(), secondHops);
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
