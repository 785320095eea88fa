// The dialog logic with a recording fake view and the real TarnwickHTTP component, registered in a
// temporary registry and bound through the automation runtime. A scripted loopback server plays
// the proxy the dialog names, so every request the component makes reaches it in absolute form
// and its bytes can be checked; the wrapper calls of each click are logged on their way to the
// real wrapper.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sample/DorviltaDlg/DorviltaDlg.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/sample/FakeView.h"
#include "tests/sample/RealComponent.h"

namespace dorvilta::test {
namespace {

using tarnwick::test::FileExists;
using tarnwick::test::HttpReply;
using tarnwick::test::ReadFile;
using tarnwick::test::Script;
using tarnwick::test::ScriptedServer;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;
using Log = std::vector<std::string>;

// The blank at the end belongs to the title. Boxes are compared as whole strings, so a title
// without it would not match.
const std::string kTitle = "Tarnwick HTTP sample ";
const std::string kQuestion =
    "Ask[Do you want to make SetMakeOffLine (Yes/No)|Tarnwick HTTP sample: SetMakeOffLine]";
const std::string kHost = "www.example.test";
// The relative picture reference is what the offline mirror works on: with Yes the saved page
// names page_Figs/pic.png instead, with No these bytes are saved unchanged.
const std::string kPage = "<html><body>\r\n<img src=\"pic.png\">\r\n</body></html>\r\n";
// The length is given because the text holds zero bytes: 8 signature bytes, 4 length bytes and the
// 4 letters make 16. Without it the string would end at the first zero, after 8 bytes.
const std::string kPicture = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
// Eight characters plus CR LF make 10 bytes, on which the Content-Length of the expected PUT and
// the progress "10/10" rest.
const std::string kUpload = "put body\r\n";
const std::string kClosedText =
    "Socket failed to get data from the web server, Error code 10053 occured.";

std::string Box(const std::string& text, const std::string& title = kTitle) {
  return "Box[" + text + "|" + title + "]";
}

// A failure box: the warning icon.
std::string Warn(const std::string& text, const std::string& title = kTitle) {
  return "Warning[" + text + "|" + title + "]";
}

bool IsBox(const std::string& step) {
  return step.rfind("Box[", 0) == 0 || step.rfind("Warning[", 0) == 0;
}

// A click's log: on the worker the runtime, wrapper, binding, the proxy details when given, the
// steps' calls and questions, release; then the steps' boxes, shown on the window's thread once
// that has ended.
Log Frame(const std::string& proxyDetails, const Log& steps) {
  Log log = {"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))"};
  if (!proxyDetails.empty()) log.push_back("SetProxyDetails(\"" + proxyDetails + "\")");
  Log boxes;
  for (const std::string& step : steps) (IsBox(step) ? boxes : log).push_back(step);
  log.insert(log.end(), {"Release", "~Driver", "UninitializeRuntime"});
  log.insert(log.end(), boxes.begin(), boxes.end());
  return log;
}

// text with every "{DIR}" replaced by folder.
std::string Expand(std::string text, const std::string& folder) {
  for (size_t at = text.find("{DIR}"); at != std::string::npos; at = text.find("{DIR}", at)) {
    text.replace(at, 5, folder);
    // Going on behind the inserted folder keeps the search away from text already replaced, so a
    // folder that itself held the marker could not make the loop endless.
    at += folder.size();
  }
  return text;
}

// A loopback address where nothing listens on port 80, so that a direct connection (the sample
// never sets Port) is refused at once. Empty when every candidate accepts.
std::string RefusingHostOnPort80() {
  for (int last = 1; last < 40; ++last) {
    std::string host = "127.0.0." + std::to_string(last);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    // errno is read in the same expression, before close can change it. A connect that fails for
    // another reason does not count as refused, and the next address is tried.
    bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                   errno == ECONNREFUSED;
    ::close(fd);
    if (refused) return host;
  }
  return {};
}

// Serves each request with the reply of the first key its request line contains, an empty reply
// by closing at once; a request no key names gets a 404.
ScriptedServer::Handler Replies(std::map<std::string, std::string> replies) {
  // The handler owns the map, because it is called after Replies has returned and its parameter is
  // gone.
  return [replies = std::move(replies)](const std::string& request) {
    // Keys are matched against the first line alone, so a header or body that happens to contain
    // one chooses nothing.
    std::string requestLine = request.substr(0, request.find("\r\n"));
    Script script;
    // A std::map goes through its keys in sorted order, not in the order they were written, and
    // that decides when two keys fit one line. A key may pick a method, such as "HEAD " with its
    // blank, or a path, such as "/pic.png".
    for (const auto& [key, reply] : replies) {
      if (requestLine.find(key) == std::string::npos) continue;
      if (!reply.empty()) script.Send(reply);
      return script;
    }
    return script.Send(HttpReply(404, {}, "no such key\n"));
  };
}

// The line the boxes' user name "user" and password "pw" give a request through the proxy.
const std::string kProxyCredentials = "Proxy-Authorization: Basic dXNlcjpwdw==\r\n";

// Joins the real component to a dialog whose window is a fake. View and access object write into
// one log, so a test sees calls, questions and boxes in a single order. SetUp leaves the proxy box
// unticked; a test that goes through the scripted proxy calls UseProxy before its click.
class DorviltaDlgComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a failed registration is reported
    // with its reason and not as a series of wrong logs.
    ASSERT_TRUE(component.Registered()) << component.Failure();
    dialog.OnInitDialog();
    FillBoxes(files.Path());
    log.clear();
  }

  // The boxes every click starts from; the destination lies in folder.
  void FillBoxes(const std::string& folder) {
    view.Texts[kHostAddressBox] = kHost;
    view.Texts[kSourcePathBox] = "/page.html";
    view.Texts[kDestinationPathBox] = folder + "/page.html";
    view.Texts[kUserNameBox] = "user";
    view.Texts[kPasswordBox] = "pw";
    view.Texts[kSourceDataBox] = "data";
    view.Texts[kOutputBox] = "OUT\r\nTEXT";
  }

  // Ticks the proxy box as the user does and names server as the proxy.
  void UseProxy(ScriptedServer& server) {
    view.Checked = true;  // the box ticks itself before the click arrives
    dialog.OnProxyToggle();
    // Written after the toggle, because ticking with an empty IP box puts 80 into the port box and
    // would replace the server's port.
    view.Texts[kProxyIpBox] = "127.0.0.1";
    view.Texts[kProxyPortBox] = std::to_string(server.Port());
  }

  // Clicks and runs the window's side until the click's operation has ended and its outcome has
  // been shown.
  void Run(void (DorviltaDlg::*click)()) {
    (dialog.*click)();
    // The worker's question and outcome reach the window as posted tasks, so a GetFile click
    // cannot end unless they are run here. A failed ASSERT leaves Run but not the calling test,
    // whose later checks still run.
    ASSERT_TRUE(view.RunPostedUntil([this] { return !dialog.OperationRunning(); }))
        << "the operation did not end";
  }

  // First the registry and its environment, so that every click sees them.
  RegisteredComponent component;
  TempDir files;
  // Declared before view and access, which keep writing into it, so that it is destroyed after
  // them.
  Log log;
  FakeView view{log};
  RecordingComponentAccess access{log};
  // Declared last and so destroyed first, while the view and the access object it was given still
  // exist.
  DorviltaDlg dialog{view, access};
};

// One click with everything it should leave behind. Boxes replaces single texts of FillBoxes. The
// marker {DIR} may stand in Steps as well, since each row's folder is known only at run time.
struct ClickCase {
  const char* Name;
  void (DorviltaDlg::*Click)();
  std::map<int, std::string> Boxes;            // box texts of the row ({DIR}: the test folder)
  std::deque<bool> Answers;                    // to the GetFile question
  std::map<std::string, std::string> Replies;  // request line part -> reply ("" closes at once)
  Log Steps;                                   // calls and boxes after the proxy details
  Log Requests;                                // the bytes the server received, per connection
  std::string Output;                          // the output box afterwards
  std::map<std::string, std::string> Files;    // files afterwards ({DIR}); "-" for absent
  std::string Progress;                        // the last progress shown, "" for none
};

// The progress a whole body of text shows at its end.
std::string Shown(const std::string& body) {
  std::string shown = std::to_string(body.size());
  shown += "/";
  shown += std::to_string(body.size());
  return shown;
}

TEST_F(DorviltaDlgComponentTest, EachButtonThroughTheComponent) {
  // The user name and password boxes reach the proxy with every request.
  const std::string host = "Host: www.example.test\r\n" + kProxyCredentials;
  const std::string getPage = "GET http://www.example.test/page.html HTTP/1.1\r\n" + host + "\r\n";
  const std::string getPicture = "GET http://www.example.test/pic.png HTTP/1.1\r\n" + host + "\r\n";
  const std::string put =
      "PUT http://www.example.test/dav/up.txt HTTP/1.1\r\nReferer: www.example.test/ \r\n"
      "User-Agent: HTTPPUT\r\n" +
      host + "Content-Length: 10\r\n\r\n" + kUpload;
  const std::string post = "POST http://www.example.test/page.html HTTP/1.1\r\n" + host +
                           "Connection: Keep-Alive\r\nContent-Length: 9\r\n\r\nOUT\r\nTEXT";
  const std::string deleteRequest = "DELETE http://www.example.test/dav/up.txt HTTP/1.1\r\n" +
                                    host + "Connection: Keep-Alive\r\n\r\n";
  const std::string head = "HEAD http://www.example.test/page.html HTTP/1.1\r\n" + host +
                           "Connection: Keep-Alive\r\n\r\n";
  const std::string getFileCall =
      R"(GetHttpFile("www.example.test", "/page.html", "{DIR}/page.html", "user", "pw"))";
  const std::string putCall =
      R"(PutHttpFile("www.example.test", "{DIR}/upload.txt", "dav/up.txt", "user", "pw"))";
  const std::string postCall =
      "PostHttpFile(\"www.example.test\", \"/page.html\", "
      "\"{DIR}/reply.txt\", \"OUT\r\nTEXT\", \"user\", \"pw\")";
  const std::string deleteCall = R"(DeleteFile("www.example.test", "dav/up.txt", "user", "pw"))";
  const std::string headCall = R"(GetHeaders("www.example.test", "/page.html", "user", "pw"))";
  const std::string intoStringCall =
      R"(GetHttpFileIntoString("www.example.test", "/page.html", "user", "pw"))";
  const std::string pageReply = HttpReply(200, {"Content-Type: text/html"}, kPage);
  const std::string headReply =
      "HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 10:00:00 GMT\r\nServer: scripted\r\n"
      "Content-Type: text/html\r\nContent-Length: 1234\r\nConnection: keep-alive\r\n\r\n";
  const std::string postReply = HttpReply(200, {"Content-Type: text/plain"}, "posted");
  const Log headReaders = {"GetDate()",          "GetServerType()", "GetExpires()",
                           "GetHttpVersion()",   "GetAllow()",      "GetConnection()",
                           "GetContentLength()", "GetKeepAlive()",  "GetTransferEncoding()",
                           "GetContentType()",   "GetPragma()"};
  Log headSteps = {headCall};
  headSteps.insert(headSteps.end(), headReaders.begin(), headReaders.end());
  const std::map<int, std::string> putBoxes = {{kSourcePathBox, "{DIR}/upload.txt"},
                                               {kDestinationPathBox, "dav/up.txt"}};

  const std::vector<ClickCase> cases = {
      {"GetFile, Yes: the page and its picture in the mirror folder",
       &DorviltaDlg::OnGetFile,
       {},
       {true},
       {{"/page.html", pageReply}, {"/pic.png", HttpReply(200, {}, kPicture)}},
       {kQuestion, "SetMakeOffLine(1)", getFileCall, Box("GetFile SuccessFul")},
       {getPage, getPicture},
       "OUT\r\nTEXT",
       {{"{DIR}/page.html",
         "<html><body>\r\n<img src=\"page_Figs/pic.png\">\r\n</body></html>\r\n"},
        {"{DIR}/page_Figs/pic.png", kPicture}},
       Shown(kPicture)},
      {"GetFile, No: the page alone",
       &DorviltaDlg::OnGetFile,
       {},
       {false},
       {{"/page.html", pageReply}},
       {kQuestion, "SetMakeOffLine(0)", getFileCall, Box("GetFile SuccessFul")},
       {getPage},
       "OUT\r\nTEXT",
       {{"{DIR}/page.html", kPage}, {"{DIR}/page_Figs", "-"}},
       Shown(kPage)},
      {"GetFile, the server closes without a reply: the component's text",
       &DorviltaDlg::OnGetFile,
       {},
       {false},
       {{"/page.html", ""}},
       {kQuestion, "SetMakeOffLine(0)", getFileCall, "GetShowErrorMessage()", Warn(kClosedText)},
       {getPage},
       "OUT\r\nTEXT",
       {},
       ""},
      {"PutFile uploads the local file",
       &DorviltaDlg::OnPutFile,
       putBoxes,
       {},
       {{"/dav/up.txt", HttpReply(201, {}, "")}},
       {putCall, Box("PutFile SuccessFul")},
       {put},
       "OUT\r\nTEXT",
       {},
       Shown(kUpload)},
      {"PutFile refused with 403: the fixed text, then the component's text naming the status",
       &DorviltaDlg::OnPutFile,
       putBoxes,
       {},
       {{"/dav/up.txt", HttpReply(403, {}, "no\n")}},
       {putCall, "GetShowErrorMessage()",
        Warn("Forbidden.\nThe web server answered with status 403.")},
       {put},
       "OUT\r\nTEXT",
       {},
       Shown(kUpload)},
      {"Post sends the output box and saves the reply",
       &DorviltaDlg::OnPost,
       {{kDestinationPathBox, "{DIR}/reply.txt"}},
       {},
       {{"POST ", postReply}},
       {postCall, Box("PostFile SuccessFul")},
       {post},
       "OUT\r\nTEXT",
       {{"{DIR}/reply.txt", postReply}},
       "6/6"},
      {"Delete answered with 204",
       &DorviltaDlg::OnDelete,
       {{kSourcePathBox, "dav/up.txt"}},
       {},
       {{"/dav/up.txt", HttpReply(204, {}, "", false)}},
       {deleteCall, Box("DeleteFile SuccessFul")},
       {deleteRequest},
       "OUT\r\nTEXT",
       {},
       ""},
      {"Delete answered with 429: the component's text",
       &DorviltaDlg::OnDelete,
       {{kSourcePathBox, "dav/up.txt"}},
       {},
       {{"/dav/up.txt", HttpReply(429, {}, "")}},
       {deleteCall, "GetShowErrorMessage()", Warn("The web server answered with status 429.")},
       {deleteRequest},
       "OUT\r\nTEXT",
       {},
       ""},
      {"Head fills the output box",
       &DorviltaDlg::OnHead,
       {},
       {},
       {{"HEAD ", headReply}},
       headSteps,
       {head},
       "Date:Mon, 01 Jan 2024 10:00:00 GMT\r\n\r\nServer:scripted\r\n\r\n"
       "Expired Date:Not Found\r\n\r\nVersion:HTTP/1.1 \r\n\r\nAllows:Not Found\r\n\r\n"
       "Connection:keep-alive\r\n\r\nContent Length:1234\r\n\r\nKeep-Alive:Not Found\r\n\r\n"
       "Transfer Encoding:Not Found\r\n\r\nContent Type:text/html\r\n\r\nPragma:Not Found\r\n\r\n",
       {},
       ""},
      {"Head, the server closes without a reply: the output stays",
       &DorviltaDlg::OnHead,
       {},
       {},
       {{"HEAD ", ""}},
       {headCall, "GetShowErrorMessage()",
        Warn("The virtual circuit was aborted due to timeout or other failure.\n"
            "Failed to receive data the remote server, Error code 5 occured.")},
       {head},
       "OUT\r\nTEXT",
       {},
       ""},
      {"GetFileIntoString puts the page into the output box",
       &DorviltaDlg::OnGetFileIntoString,
       {},
       {},
       {{"/page.html", pageReply}},
       {intoStringCall},
       {getPage},
       kPage,
       {},
       Shown(kPage)},
      {"GetFileIntoString, the server closes without a reply: the output is emptied",
       &DorviltaDlg::OnGetFileIntoString,
       {},
       {},
       {{"/page.html", ""}},
       {intoStringCall, "GetShowErrorMessage()", Warn(kClosedText)},
       {getPage},
       "",
       {},
       ""},
  };

  for (const ClickCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TempDir folder;
    const std::string& dir = folder.Path();
    WriteFile(folder.File("upload.txt"), kUpload);
    ScriptedServer server(Replies(row.Replies));
    FillBoxes(dir);
    UseProxy(server);
    for (const auto& [id, text] : row.Boxes) view.Texts[id] = Expand(text, dir);
    view.Answers = row.Answers;
    view.Progress.clear();
    log.clear();
    access.HeldProxyDetails.clear();

    Run(row.Click);
    EXPECT_EQ(view.Progress.empty() ? std::string() : view.Progress.back(), row.Progress)
        << "the component's Progress events reach the window";
    EXPECT_FALSE(view.StripShown);

    const std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
    Log expected = Frame(proxy, row.Steps);
    for (std::string& line : expected) line = Expand(line, dir);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(access.HeldProxyDetails, Log{proxy}) << "what the component object holds";
    EXPECT_EQ(server.Requests(), row.Requests);
    EXPECT_EQ(view.Texts[kOutputBox], row.Output);
    EXPECT_TRUE(view.Answers.empty()) << "every scripted answer was asked for";
    for (const auto& [path, content] : row.Files) {
      std::string file = Expand(path, dir);
      if (content == "-") {
        EXPECT_FALSE(FileExists(file)) << file;
      } else {
        EXPECT_EQ(ReadFile(file), content) << file;
      }
    }
  }
}

// Nothing is typed between the two clicks: what Head wrote into the output box becomes the body of
// the Post, and Content-Length must be its size in bytes.
TEST_F(DorviltaDlgComponentTest, PostRightAfterHeadSendsTheHeadText) {
  ScriptedServer server(
      Replies({{"HEAD ", "HTTP/1.1 200 OK\r\nServer: scripted\r\nContent-Length: 7\r\n\r\n"},
               {"POST ", HttpReply(200, {}, "ok")}}));
  UseProxy(server);
  view.Texts[kDestinationPathBox] = files.File("reply.txt");
  Run(&DorviltaDlg::OnHead);
  const std::string headText = view.Texts[kOutputBox];
  ASSERT_NE(headText.find("Server:scripted\r\n\r\n"), std::string::npos) << headText;
  ASSERT_NE(headText.find("Content Length:7\r\n\r\n"), std::string::npos) << headText;
  log.clear();

  Run(&DorviltaDlg::OnPost);
  // Guards the index below: size() is unsigned, so with fewer than two entries size() - 2 would
  // wrap round.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "UninitializeRuntime");
  EXPECT_EQ(log.back(), Box("PostFile SuccessFul"));
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1],
            "POST http://www.example.test/page.html HTTP/1.1\r\nHost: www.example.test\r\n" +
                kProxyCredentials + "Connection: Keep-Alive\r\nContent-Length: " +
                std::to_string(headText.size()) + "\r\n\r\n" + headText)
      << "the body is the Head text byte for byte";
}

// The host box hands an "https://" address to the component as it stands: through the proxy
// the component asks for a tunnel to the name at 443, and the proxy's refusal comes back as its
// status's box with the component's text on the second line.
TEST_F(DorviltaDlgComponentTest, AnHttpsAddressGoesToTheComponentAsTyped) {
  ScriptedServer server(Replies({{"CONNECT ", HttpReply(403, {}, "no tunnels\n")}}));
  UseProxy(server);
  view.Texts[kHostAddressBox] = "https://www.example.test";
  log.clear();
  Run(&DorviltaDlg::OnDelete);
  const std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(log, Frame(proxy, {R"(DeleteFile("https://www.example.test", "/page.html", "user", "pw"))",
                               "GetShowErrorMessage()",
                               Warn("Forbidden.\nThe proxy refused the tunnel to "
                                   "www.example.test:443: status 403.")}));
  EXPECT_EQ(server.Requests(),
            std::vector<std::string>{"CONNECT www.example.test:443 HTTP/1.1\r\n"
                                     "Host: www.example.test:443\r\n" +
                                     kProxyCredentials + "\r\n"});
}

TEST_F(DorviltaDlgComponentTest, ToggleWithAnEmptyIpGivesTheComponentColon80) {
  view.Checked = true;
  dialog.OnProxyToggle();
  EXPECT_EQ(view.Texts[kProxyPortBox], "80");
  EXPECT_EQ(view.Texts[kProxyIpBox], "");
  log.clear();
  view.Answers = {false};
  Run(&DorviltaDlg::OnGetFile);
  // A proxy named ":80" has no host: the connect fails before anything is sent (10022).
  Log expected = Frame(
      ":80", {kQuestion, "SetMakeOffLine(0)",
              R"(GetHttpFile("www.example.test", "/page.html", "{DIR}/page.html", "user", "pw"))",
              "GetShowErrorMessage()",
              Warn("The network cannot be reached from this host at this time.\n"
                  "Failed to connect to the proxy server, Error code 14 occured.")});
  for (std::string& line : expected) line = Expand(line, files.Path());
  EXPECT_EQ(log, expected);
  EXPECT_EQ(access.HeldProxyDetails, Log{":80"}) << "what the component object holds";
}

TEST_F(DorviltaDlgComponentTest, UntickedProxyStillPassesUserAndPasswordAndGoesDirect) {
  const std::string host = RefusingHostOnPort80();
  ASSERT_FALSE(host.empty()) << "every loopback candidate accepts on port 80";
  ScriptedServer server(Replies({}));
  UseProxy(server);
  view.Checked = false;
  dialog.OnProxyToggle();
  for (int id : {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox}) {
    EXPECT_FALSE(view.IsEnabled(id)) << "box " << id;
  }
  EXPECT_EQ(view.Texts[kUserNameBox], "user");
  EXPECT_EQ(view.Texts[kPasswordBox], "pw");
  view.Texts[kHostAddressBox] = host;
  log.clear();

  Run(&DorviltaDlg::OnDelete);
  EXPECT_EQ(log, Frame("", {"DeleteFile(\"" + host + "\", \"/page.html\", \"user\", \"pw\")",
                            "GetShowErrorMessage()",
                            Warn("The attempt to connect was rejected.\n"
                                "Failed to connect to the remote server, Error code 12 occured.")}));
  EXPECT_TRUE(access.HeldProxyDetails.empty()) << "no proxy details are written";
  EXPECT_EQ(server.Connections(), 0u) << "the request went to the host, not to the proxy";
}

TEST_F(DorviltaDlgComponentTest, ClearKeepsTheProxyBoxesEnabledAndTheNextClickGoesDirect) {
  const std::string host = RefusingHostOnPort80();
  ASSERT_FALSE(host.empty()) << "every loopback candidate accepts on port 80";
  ScriptedServer server(Replies({}));
  UseProxy(server);
  dialog.OnClear();
  for (int id : {kProxyIpBox, kProxyPortBox, kUserNameBox, kPasswordBox}) {
    EXPECT_TRUE(view.IsEnabled(id)) << "box " << id;
  }
  EXPECT_FALSE(view.Checked);
  EXPECT_EQ(view.Texts[kProxyPortBox], "80");
  EXPECT_EQ(view.Texts[kProxyIpBox], "");
  view.Texts[kHostAddressBox] = host;
  view.Texts[kSourcePathBox] = "/page.html";
  view.Texts[kProxyIpBox] = "127.0.0.1";
  view.Texts[kProxyPortBox] = std::to_string(server.Port());
  log.clear();

  Run(&DorviltaDlg::OnGetFileIntoString);
  EXPECT_EQ(log,
            Frame("", {"GetHttpFileIntoString(\"" + host + "\", \"/page.html\", \"\", \"\")",
                       "GetShowErrorMessage()",
                       Warn("Failed to connect to the remote server, Error code 12 occured.")}));
  EXPECT_EQ(server.Connections(), 0u) << "the cleared proxy box is not used";
  EXPECT_EQ(view.Texts[kOutputBox], "");
}

TEST_F(DorviltaDlgComponentTest, UnregisteredComponentShowsTheRegistrationBoxAndAsksNothing) {
  ScriptedServer server(Replies({}));
  UseProxy(server);
  ASSERT_TRUE(component.Unregister());
  log.clear();
  view.Answers = {true};
  Run(&DorviltaDlg::OnGetFile);
  EXPECT_EQ(log, (Log{"InitializeRuntime", "NewDriver", R"(Bind("Tarnwick.HTTP.1"))", "~Driver",
                      "UninitializeRuntime", Warn("Registration of component Failed")}));
  EXPECT_EQ(view.Answers.size(), 1u) << "no question is asked";
  EXPECT_EQ(server.Connections(), 0u);
}

}  // namespace
}  // namespace dorvilta::test
