// PUT, DELETE, POST, HEAD and the into-memory downloads against real servers, directly and
// through squid and tinyproxy: nginx with WebDAV under /dav/ and keep-alive left on (so every
// call must end where the reply's framing says), nginx refusing POST to its static root, a
// second nginx echoing POST bodies, and a Node.js server echoing POST bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "component/operations/HttpComp.h"
#include "component/text/TextDecoding.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

// Result codes of the component, not HTTP statuses: a refused or missing resource comes back from
// PutHttpFile, DeleteFile and PostHttpFile as 20 for a 404 and 21 for a 405, while 0 covers both
// 201 and 204.
constexpr int kResult404 = 20;
constexpr int kResult405 = 21;

// A new scenario has to be added in three more places: CaseName, the list in AllRows, and the
// switch in AnswersAsTheServerMeant. Left out of AllRows it never runs; left out of the test's
// switch its rows pass without checking anything.
enum class Case {
  PutCreatesThenOverwrites,
  DeleteThenNotFound,
  PutOutsideDavRefused,
  PostEchoedByNode,
  PostToAPathEchoedByNginx,
  PostRefusedByNginx,
  HeadFillsHeaderFields,
  HeadForAPath,
  IntoVarKeepsEveryByte,
  IntoStringKeepsTheText,
  PutAndDeleteARootedPath,
  IntoVarOfAMissingFileFails,
};

// One test instance: what is done and by which way the request travels. The fixture reads via for
// its folder names, the test body reads both.
struct Row {
  Case scenario;
  Via via;
};

// The switch has no default, so a compiler can warn about an enumerator without a name. The "?"
// after it is reached only by a value outside the enum, and gtest would not accept it as part of a
// test name.
const char* CaseName(Case c) {
  switch (c) {
    case Case::PutCreatesThenOverwrites:
      return "PutCreatesThenOverwrites";
    case Case::DeleteThenNotFound:
      return "DeleteThenNotFound";
    case Case::PutOutsideDavRefused:
      return "PutOutsideDavRefused";
    case Case::PostEchoedByNode:
      return "PostEchoedByNode";
    case Case::PostToAPathEchoedByNginx:
      return "PostToAPathEchoedByNginx";
    case Case::PostRefusedByNginx:
      return "PostRefusedByNginx";
    case Case::HeadFillsHeaderFields:
      return "HeadFillsHeaderFields";
    case Case::HeadForAPath:
      return "HeadForAPath";
    case Case::IntoVarKeepsEveryByte:
      return "IntoVarKeepsEveryByte";
    case Case::IntoStringKeepsTheText:
      return "IntoStringKeepsTheText";
    case Case::PutAndDeleteARootedPath:
      return "PutAndDeleteARootedPath";
    case Case::IntoVarOfAMissingFileFails:
      return "IntoVarOfAMissingFileFails";
  }
  return "?";
}

// These strings are more than labels: DavPath and the PutOutsideDavRefused case build file names
// from them, so they must stay distinct and usable in a path.
const char* ViaName(Via via) {
  switch (via) {
    case Via::Direct:
      return "Direct";
    case Via::Squid:
      return "Squid";
    case Via::Tinyproxy:
      return "Tinyproxy";
  }
  return "?";
}

// Joins both parts into a name such as "PutCreatesThenOverwrites_Squid". gtest requires parameter
// names to be unique and made of letters, digits and underscores, which holds as long as CaseName
// and ViaName keep to that.
std::string RowName(const Row& row) {
  return std::string(CaseName(row.scenario)) + "_" + ViaName(row.via);
}

// gtest finds this by argument-dependent lookup, so it must stay in Row's namespace; without it
// failures would show a row as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
  *os << RowName(row);
}

// Every case, directly and through both proxies.
std::vector<Row> AllRows() {
  // 12 cases times 3 routes give 36 rows. Rows of one case stand together, in the order direct,
  // squid, tinyproxy.
  std::vector<Row> rows;
  for (Case c :
       {Case::PutCreatesThenOverwrites, Case::DeleteThenNotFound, Case::PutOutsideDavRefused,
        Case::PostEchoedByNode, Case::PostToAPathEchoedByNginx, Case::PostRefusedByNginx,
        Case::HeadFillsHeaderFields, Case::HeadForAPath, Case::IntoVarKeepsEveryByte,
        Case::IntoStringKeepsTheText, Case::PutAndDeleteARootedPath,
        Case::IntoVarOfAMissingFileFails}) {
    for (Via via : {Via::Direct, Via::Squid, Via::Tinyproxy}) rows.push_back({c, via});
  }
  return rows;
}

// compare() clamps the length to what text holds, so a text shorter than prefix simply compares
// unequal and an empty reply gives false instead of an exception.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Lower(std::string text) {
  // The cast to unsigned char is required: tolower is undefined for negative values, which a plain
  // char above 127 may have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A POST reply file split into its header block (up to and including the empty line) and the
// body after it. ok false when the file holds no header block.
struct ReplyFile {
  bool ok = false;
  std::string head;
  std::string body;
};
ReplyFile SplitReplyFile(const std::string& file) {
  ReplyFile reply;
  // The first empty line ends the header block, so a body that contains the same four bytes is not
  // cut. They go to head, which lets callers search for whole header lines with "\r\n" on both
  // sides; a file ending right there gives an empty body.
  std::size_t headEnd = file.find("\r\n\r\n");
  if (headEnd == std::string::npos) return reply;
  reply.ok = true;
  reply.head = file.substr(0, headEnd + 4);
  reply.body = file.substr(headEnd + 4);
  return reply;
}

// POST data of every byte value, NUL bytes and CR LF pairs among them.
std::string PostData(std::size_t size, std::uint64_t state) {
  std::string data = PeerBody(size, true, state);
  // Overwrites two bytes with CR LF at 1000, 5099, 9198 and so on, so the size stays as asked;
  // 70000 bytes get 17 pairs. The bound at + 1 keeps the second byte inside the data, since
  // replace() near the end would otherwise lengthen it.
  for (std::size_t at = 1000; at + 1 < data.size(); at += 4099) data.replace(at, 2, "\r\n");
  return data;
}

// The statuses squid logged, in order, for the access-log lines holding request (method and
// URL): the digits after "TCP_MISS/" on each such line.
std::vector<std::string> LoggedStatuses(const std::string& log, const std::string& request) {
  std::vector<std::string> statuses;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line that squid has not yet ended with a newline is still examined; start then moves
    // past the end and the loop stops.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    std::size_t url = line.find(request);
    // The request must be followed by a blank or the end of the line, otherwise a URL that merely
    // begins the same way would count: ".../a.bin" must not match ".../a.bin2".
    if (url == std::string::npos ||
        (url + request.size() < line.size() && line[url + request.size()] != ' '))
      continue;
    // "TCP_MISS/" has 9 characters, so the three digits start at code + 9: "TCP_MISS/201" gives
    // "201". Lines with another squid result tag add nothing to the list.
    std::size_t code = line.find("TCP_MISS/");
    if (code != std::string::npos) statuses.push_back(line.substr(code + 9, 3));
  }
  return statuses;
}

// Last-Modified as a server writes it for mtime.
std::string HttpDate(std::time_t when) {
  // Formatted in UTC because the text ends in a literal GMT. The result has 29 characters, well
  // within the 64 of the buffer.
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// A date such as "Sun, 06 Nov 1994 08:49:37 GMT".
bool LooksLikeHttpDate(const std::string& text) {
  std::tm parts{};
  // strptime returns null on a mismatch and otherwise the first character it did not consume, so
  // requiring the terminator there also rejects a date with anything after it.
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return end != nullptr && *end == '\0';
}

class OperationsPeers : public ::testing::TestWithParam<Row> {
 public:
  static void SetUpTestSuite() {
    // Runs once before the first row. The folder and its files must exist before any server is
    // created on it; the servers themselves start only when a row asks for them.
    docroot_ = std::make_unique<TempDir>();
    // HEAD and POST with an empty path name "/": nginx answers them from index.html.
    index_ = "<html><head><title>Operations</title></head><body>peer</body></html>\n";
    text_ = PeerBody(300 * 1024 + 77, false, 0x2545F4914F6CDD1Dull);
    binary_ = PeerBody((1 << 20) + 333, true, 0x9E3779B97F4A7C15ull);
    WriteFile(docroot_->File("index.html"), index_);
    WriteFile(docroot_->File("text.txt"), text_);
    WriteFile(docroot_->File("binary.bin"), binary_);
    ::mkdir(docroot_->File("dav").c_str(), 0755);
  }

  static void TearDownTestSuite() {
    // The servers go before the folder they serve. Resetting here, not at program exit, also
    // avoids depending on the destruction order of the static members.
    peers_.Reset();
    echoNginx_.reset();
    docroot_.reset();
  }

 protected:
  static PeerProcess* Nginx(std::string& error) {
    // The peer object is created and configured only once, and POST echoing is turned off before
    // the first start. Later rows skip this block and just ask StartedPeer for the same peer; a
    // null result means failure, with the reason in error.
    if (!peers_.nginx) {
      peers_.nginx = std::make_unique<NginxPeer>(docroot_->Path());
      peers_.nginx->SetEchoPost(false);
    }
    return StartedPeer(*peers_.nginx, error);
  }

  // nginx that echoes POST bodies everywhere but under /dav/.
  static PeerProcess* EchoNginx(std::string& error) {
    return StartedPeer(echoNginx_, error, docroot_->Path());
  }

  template <typename Call>
  static auto Run(Call&& call) {
    // Each network call of the test goes through here, so that Guarded has a way to stop every
    // server the suite may be running. echoNginx_ needs its own line because it lives outside
    // peers_, and it is null until a row has needed it.
    return Guarded(std::forward<Call>(call), [] {
      peers_.StopAll();
      if (echoNginx_) echoNginx_->Stop();
    });
  }

  // A DAV path of this row's own, so rows never see each other's files.
  std::string DavPath(const std::string& name) const {
    // For example "dav/Squid/upload.bin". There is no leading slash, so the same string serves as
    // the remote path and as a path below docroot_. Only the route separates the folders, so cases
    // must use different file names among themselves.
    return std::string("dav/") + ViaName(GetParam().via) + "/" + name;
  }

  static std::unique_ptr<TempDir> docroot_;
  // The contents written into the document root, kept as the expected values for downloads and for
  // Content-Length.
  static std::string index_;
  static std::string text_;
  static std::string binary_;
  static SharedPeers peers_;
  // A second nginx is needed because peers_.nginx is set up to refuse POST, and the two behaviours
  // are tested in the same suite.
  static std::unique_ptr<NginxPeer> echoNginx_;
};

std::unique_ptr<TempDir> OperationsPeers::docroot_;
std::string OperationsPeers::index_;
std::string OperationsPeers::text_;
std::string OperationsPeers::binary_;
SharedPeers OperationsPeers::peers_;
std::unique_ptr<NginxPeer> OperationsPeers::echoNginx_;

// One body for all rows: it starts the origin the scenario needs, lets Route point comp at it
// directly or through a proxy, then runs the scenario's branch. Most branches check the result
// code, the effect on disk or in comp, and finally the request the proxy logged.
TEST_P(OperationsPeers, AnswersAsTheServerMeant) {
  const Case scenario = GetParam().scenario;
  std::string error;
  // Only the two echo cases need a special origin. PostRefusedByNginx deliberately falls to the
  // plain nginx, whose static files do not take POST.
  PeerProcess* origin = scenario == Case::PostEchoedByNode ? StartedPeer(peers_.node, error, docroot_->Path())
                        : scenario == Case::PostToAPathEchoedByNginx ? EchoNginx(error)
                                                                     : Nginx(error);
  ASSERT_NE(origin, nullptr) << error;
  HttpComp comp;
  std::string host;
  PeerProcess* proxy = Route(comp, *origin, GetParam().via, peers_, host, error);
  // A null proxy is expected only in a direct row. In the others it means the proxy did not come
  // up, and going on would test the wrong route.
  ASSERT_TRUE(GetParam().via == Via::Direct || proxy != nullptr) << error;
  const std::uint16_t port = origin->Port();
  // Uploads and reply files live here, apart from docroot_, so a file found in the document root
  // can only have arrived there through the server or by an explicit write.
  TempDir local;

  switch (scenario) {
    case Case::PutCreatesThenOverwrites: {
      // The overwrite is shorter: a server that kept the old tail would show it.
      const std::string first = PeerBody((3 << 20) + 4099, true, 0xD1B54A32D192ED03ull);
      const std::string second = PeerBody(70001, true, 0x94D049BB133111EBull);
      const std::string remote = DavPath("upload.bin");
      const std::string onDisk = docroot_->File(remote);
      // The path has to be free, or the first PUT would replace a file and be answered 204 where
      // 201 is expected.
      ASSERT_FALSE(FileExists(onDisk));
      WriteFile(local.File("first.bin"), first);
      WriteFile(local.File("second.bin"), second);

      int created =
          Run([&] { return comp.PutHttpFile(host, local.File("first.bin"), remote, "", ""); });
      EXPECT_EQ(created, 0) << "201 Created: " << comp.GetShowErrorMessage();
      std::string saved = ReadFile(onDisk);
      // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both bodies, here over 3
      // MB each; Difference supplies the message instead.
      EXPECT_TRUE(saved == first) << Difference(saved, first);

      int replaced =
          Run([&] { return comp.PutHttpFile(host, local.File("second.bin"), remote, "", ""); });
      EXPECT_EQ(replaced, 0) << "204 No Content: " << comp.GetShowErrorMessage();
      saved = ReadFile(onDisk);
      EXPECT_TRUE(saved == second) << Difference(saved, second);
      ExpectProxySaw(proxy, "PUT", port, "/" + remote);
      if (GetParam().via == Via::Squid) {
        // squid's access log shows what nginx answered, which the result codes fold together.
        std::string url = "PUT http://localhost:" + std::to_string(port) + "/" + remote;
        // squid writes each line after its reply: wait for the second one.
        std::vector<std::string> statuses;
        // Waits at most 250 times 20 ms, about 5 seconds, and stops at the second status. If it
        // never comes, the check below fails with what was logged so far.
        for (int wait = 0; wait < 250; ++wait) {
          statuses = LoggedStatuses(proxy->Logs(), url);
          if (statuses.size() >= 2) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(statuses, (std::vector<std::string>{"201", "204"})) << proxy->Logs();
      }
      break;
    }
    case Case::DeleteThenNotFound: {
      // The file is placed directly on disk, not by PUT, so its folder is made first. The result
      // of mkdir is ignored because an earlier row of the same route may have made it.
      const std::string remote = DavPath("gone.bin");
      ::mkdir(docroot_->File(std::string("dav/") + ViaName(GetParam().via)).c_str(), 0755);
      WriteFile(docroot_->File(remote), "to be deleted");
      ASSERT_TRUE(FileExists(docroot_->File(remote)));

      int deleted = Run([&] { return comp.DeleteFile(host, remote, "", ""); });
      EXPECT_EQ(deleted, 0) << "204 No Content: " << comp.GetShowErrorMessage();
      EXPECT_FALSE(FileExists(docroot_->File(remote)));
      // The same path again: the 404 shows that the first call really removed the resource, and
      // that a failed delete is told apart from a successful one.
      int again = Run([&] { return comp.DeleteFile(host, remote, "", ""); });
      EXPECT_EQ(again, kResult404) << comp.GetShowErrorMessage();
      ExpectProxySaw(proxy, "DELETE", port, "/" + remote);
      break;
    }
    case Case::PutOutsideDavRefused: {
      // The route is part of the name since all rows share one document root; a file left by one
      // row would otherwise spoil the existence check of the next.
      const std::string remote = std::string("outside-") + ViaName(GetParam().via) + ".bin";
      WriteFile(local.File("upload.bin"), PeerBody(20000, true, 7));
      int result =
          Run([&] { return comp.PutHttpFile(host, local.File("upload.bin"), remote, "", ""); });
      EXPECT_EQ(result, kResult405) << comp.GetShowErrorMessage();
      EXPECT_FALSE(FileExists(docroot_->File(remote)));
      ExpectProxySaw(proxy, "PUT", port, "/" + remote);
      break;
    }
    case Case::PostEchoedByNode: {
      // The reply file keeps every byte; Node answers in chunked coding, which the file holds
      // decoded.
      const std::string data = PostData(150000, 0xA0761D6478BD642Full);
      const std::string replyFile = local.File("reply.txt");
      int result = Run([&] { return comp.PostHttpFile(host, "", replyFile, data, "", ""); });
      EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
      bool exists = false;
      // The exists flag separates a reply file that was never written from one that lacks a header
      // block, and each gets its own message.
      ReplyFile reply = SplitReplyFile(ReadFile(replyFile, &exists));
      ASSERT_TRUE(exists) << "no reply file";
      ASSERT_TRUE(reply.ok) << "the reply file has no header block";
      EXPECT_TRUE(StartsWith(reply.head, "HTTP/1.1 200")) << reply.head;
      // Transfer-Encoding applies to a single hop, and a proxy may frame the reply anew, so only a
      // direct row can expect nginx's or Node's own coding. Header names are case-insensitive,
      // hence Lower.
      if (GetParam().via == Via::Direct) {
        EXPECT_NE(Lower(reply.head).find("\r\ntransfer-encoding: chunked\r\n"), std::string::npos)
            << reply.head;
      }
      EXPECT_TRUE(reply.body == data) << Difference(reply.body, data);
      ExpectProxySaw(proxy, "POST", port, "/");
      break;
    }
    case Case::PostToAPathEchoedByNginx: {
      // The echo module answers in chunked coding; the file holds the body decoded.
      const std::string data = PostData(70000, 0xE7037ED1A0B428DBull);
      const std::string replyFile = local.File("reply.txt");
      int result =
          Run([&] { return comp.PostHttpFile(host, "echo/a b.cgi", replyFile, data, "", ""); });
      EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
      ReplyFile reply = SplitReplyFile(ReadFile(replyFile));
      ASSERT_TRUE(reply.ok) << "the reply file has no header block";
      EXPECT_TRUE(StartsWith(reply.head, "HTTP/1.1 200")) << reply.head;
      if (GetParam().via == Via::Direct) {
        EXPECT_NE(Lower(reply.head).find("\r\ntransfer-encoding: chunked\r\n"), std::string::npos)
            << reply.head;
      }
      EXPECT_TRUE(reply.body == data) << Difference(reply.body, data);
      // The path was given as "echo/a b.cgi": the request gained a leading slash and the blank
      // became %20.
      ExpectProxySaw(proxy, "POST", port, "/echo/a%20b.cgi");

      // The path reaches the server: under /dav/ nothing echoes, and a POST to a file there
      // is refused where one to "/" would have been echoed.
      const std::string remote = DavPath("posted.txt");
      ::mkdir(docroot_->File(std::string("dav/") + ViaName(GetParam().via)).c_str(), 0755);
      WriteFile(docroot_->File(remote), "not a form");
      // Writes to the same replyFile as the echo above, so finding a 405 status line at its start
      // also shows that the earlier 200 reply was replaced.
      int refused = Run([&] { return comp.PostHttpFile(host, remote, replyFile, "a=1", "", ""); });
      EXPECT_EQ(refused, kResult405) << comp.GetShowErrorMessage();
      EXPECT_TRUE(StartsWith(ReadFile(replyFile), "HTTP/1.1 405")) << ReadFile(replyFile);
      ExpectProxySaw(proxy, "POST", port, "/" + remote);
      break;
    }
    case Case::PostRefusedByNginx: {
      const std::string replyFile = local.File("reply.txt");
      int result = Run([&] { return comp.PostHttpFile(host, "", replyFile, "a=1&b=2", "", ""); });
      // The call reports failure, yet the server's refusal is still saved with its headers, so a
      // caller can read why.
      EXPECT_EQ(result, kResult405) << comp.GetShowErrorMessage();
      std::string reply = ReadFile(replyFile);
      EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 405")) << reply.substr(0, 200);
      ExpectProxySaw(proxy, "POST", port, "/");
      break;
    }
    case Case::HeadFillsHeaderFields: {
      struct stat st {};
      // Size and time come from the file nginx answers with: Content-Length must be the 69 bytes
      // of index_, and Last-Modified the file's mtime in HTTP form.
      ASSERT_EQ(::stat(docroot_->File("index.html").c_str(), &st), 0);
      int result = Run([&] { return comp.GetHeaders(host, "", "", ""); });
      EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
      EXPECT_TRUE(LooksLikeHttpDate(comp.GetDate())) << comp.GetDate();
      EXPECT_EQ(comp.GetServerType(), "nginx");
      EXPECT_EQ(comp.GetContentType(), "text/html");
      EXPECT_EQ(comp.GetContentLength(), static_cast<std::int32_t>(index_.size()));
      EXPECT_EQ(comp.GetLastModified(), HttpDate(st.st_mtime));
      // The trailing blank is part of the value GetHttpVersion returns.
      EXPECT_EQ(comp.GetHttpVersion(), "HTTP/1.1 ");
      EXPECT_EQ(comp.GetShowErrorMessage(), "");
      ExpectProxySaw(proxy, "HEAD", port, "/");
      break;
    }
    case Case::HeadForAPath: {
      // text.txt differs from the index page in length and type: the path reached nginx.
      struct stat st {};
      ASSERT_EQ(::stat(docroot_->File("text.txt").c_str(), &st), 0);
      int result = Run([&] { return comp.GetHeaders(host, "text.txt", "", ""); });
      EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
      EXPECT_EQ(comp.GetContentLength(), static_cast<std::int32_t>(text_.size()));
      EXPECT_EQ(comp.GetContentType(), "text/plain");
      EXPECT_EQ(comp.GetLastModified(), HttpDate(st.st_mtime));
      ExpectProxySaw(proxy, "HEAD", port, "/text.txt");

      // Unlike the download calls, GetHeaders treats a 404 as success. comp still held
      // "text/plain" from the call before, so "text/html" shows the fields were filled anew.
      int missing = Run([&] { return comp.GetHeaders(host, "/no/such file.txt", "", ""); });
      EXPECT_EQ(missing, 0) << "a missing resource is no failure of GetHeaders";
      EXPECT_EQ(comp.GetContentType(), "text/html") << "nginx's 404 page";
      ExpectProxySaw(proxy, "HEAD", port, "/no/such%20file.txt");
      break;
    }
    case Case::IntoVarKeepsEveryByte: {
      auto bytes = Run([&] { return comp.GetHttpFileIntoVar(host, "/binary.bin", "", ""); });
      ASSERT_TRUE(bytes.has_value()) << comp.GetShowErrorMessage();
      // Built from pointer and length, since a NUL byte in the data would end a string made from
      // the pointer alone.
      std::string received(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
      EXPECT_TRUE(received == binary_) << Difference(received, binary_);
      EXPECT_EQ(comp.GetShowErrorMessage(), "");
      ExpectProxySaw(proxy, "GET", port, "/binary.bin");
      break;
    }
    case Case::IntoStringKeepsTheText: {
      auto text = Run([&] { return comp.GetHttpFileIntoString(host, "text.txt", "", ""); });
      ASSERT_TRUE(text.has_value()) << comp.GetShowErrorMessage();
      // Bytes that are no UTF-8, with no charset declared: their Windows-1252 text.
      const std::string expected = text::ReplyText(text_, "");
      EXPECT_TRUE(*text == expected) << Difference(*text, expected);
      ExpectProxySaw(proxy, "GET", port, "/text.txt");
      break;
    }
    case Case::PutAndDeleteARootedPath: {
      // A remote path that begins with "/" is sent as given: the proxies' logs show the one
      // slash (nginx itself would merge two).
      const std::string remote = "/" + DavPath("rooted.bin");
      // The slash is dropped only for the place on disk; the request keeps it.
      const std::string onDisk = docroot_->File(remote.substr(1));
      const std::string content = PeerBody(40000, true, 0x2545F4914F6CDD1Dull);
      WriteFile(local.File("rooted.bin"), content);
      int put =
          Run([&] { return comp.PutHttpFile(host, local.File("rooted.bin"), remote, "", ""); });
      EXPECT_EQ(put, 0) << "201 Created: " << comp.GetShowErrorMessage();
      std::string saved = ReadFile(onDisk);
      EXPECT_TRUE(saved == content) << Difference(saved, content);
      // The added blank demands that the path ends there in the proxy's log. Direct rows have no
      // such log; StrictOriginPeer below covers the target sent straight to an origin.
      ExpectProxySaw(proxy, "PUT", port, remote + " ");
      int deleted = Run([&] { return comp.DeleteFile(host, remote, "", ""); });
      EXPECT_EQ(deleted, 0) << "204 No Content: " << comp.GetShowErrorMessage();
      EXPECT_FALSE(FileExists(onDisk));
      ExpectProxySaw(proxy, "DELETE", port, remote + " ");
      break;
    }
    case Case::IntoVarOfAMissingFileFails: {
      // A text left from an earlier operation must be replaced: the exact comparison below would
      // fail if it were kept or merely added to.
      test::Peer(comp).ErrorText = "earlier";
      auto bytes = Run([&] { return comp.GetHttpFileIntoVar(host, "/no-such-file.bin", "", ""); });
      EXPECT_FALSE(bytes.has_value()) << "nginx's 404 page is no download";
      EXPECT_EQ(comp.GetShowErrorMessage(), "The web server answered with status 404.");
      ExpectProxySaw(proxy, "GET", port, "/no-such-file.bin");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, OperationsPeers, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return RowName(info.param);
                         });

// Python's http.server as a small, strict origin server: it takes a request's whole target
// for a path (the absolute form gets 404, "//dav/x" is another name), logs every request
// line as it came, and answers PUT and DELETE with 501.
class PythonOriginPeer : public PeerProcess {
 public:
  explicit PythonOriginPeer(std::string docroot)
      : PeerProcess("python3 -m http.server", {"python3"}), docroot_(std::move(docroot)) {}

 protected:
  std::vector<std::string> Prepare(std::uint16_t port, std::string&) override {
    // "-u" turns off Python's output buffering, so WaitForLog can see a request line while the
    // server is still running. The port is http.server's positional argument and comes last.
    return {"-u",        "-m",          "http.server", "--bind",
            "127.0.0.1", "--directory", docroot_,      std::to_string(port)};
  }

 private:
  std::string docroot_;
};

// The request line each operation sends to an origin directly, as the origin itself logged it.
TEST(StrictOriginPeer, SeesTheRequestTargetsAsSent) {
  TempDir docroot;
  const std::string body = PeerBody((1 << 20) + 333, true, 0x9E3779B97F4A7C15ull);
  WriteFile(docroot.File("binary.bin"), body);
  PythonOriginPeer origin(docroot.Path());
  ASSERT_TRUE(origin.Start()) << origin.Error();
  HttpComp comp;
  // No proxy is set, so the origin receives exactly the request line the component writes.
  comp.PutPort(origin.Port());
  auto stop = [&] { origin.Stop(); };

  auto bytes =
      Guarded([&] { return comp.GetHttpFileIntoVar("127.0.0.1", "/binary.bin", "", ""); }, stop);
  ASSERT_TRUE(bytes.has_value()) << comp.GetShowErrorMessage() << "\n" << origin.Logs();
  std::string received(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
  EXPECT_TRUE(received == body) << Difference(received, body);
  EXPECT_TRUE(origin.WaitForLog("\"GET /binary.bin HTTP/1.1\" 200")) << origin.Logs();

  const std::string missing = "The web server answered with status 404.";
  EXPECT_FALSE(
      Guarded([&] { return comp.GetHttpFileIntoVar("127.0.0.1", "/gone.bin", "", ""); }, stop))
      << "a 404 is no download";
  EXPECT_EQ(comp.GetShowErrorMessage(), missing);

  TempDir local;
  WriteFile(local.File("up.txt"), "upload");
  // The component's own code for a 501 answer, as with kResult404 above.
  const int kResult501 = 33;
  EXPECT_EQ(
      Guarded([&] { return comp.PutHttpFile("127.0.0.1", local.File("up.txt"), "/dav/x", "", ""); },
              stop),
      kResult501);
  // The quotes and the status pin the whole logged line, so a doubled slash or an absolute URL as
  // target would not match.
  EXPECT_TRUE(origin.WaitForLog("\"PUT /dav/x HTTP/1.1\" 501")) << origin.Logs();
  EXPECT_EQ(Guarded([&] { return comp.DeleteFile("127.0.0.1", "/dav/x", "", ""); }, stop),
            kResult501);
  EXPECT_TRUE(origin.WaitForLog("\"DELETE /dav/x HTTP/1.1\" 501")) << origin.Logs();
  // Checked last, after both waits have made sure the PUT and DELETE lines are in the log;
  // searching earlier could pass just because nothing had been logged yet.
  EXPECT_EQ(origin.Logs().find("//dav"), std::string::npos) << origin.Logs();
}

}  // namespace
}  // namespace tarnwick::test
