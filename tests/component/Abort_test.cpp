// Abort: an operation blocked in any of its waits (a connect that cannot complete, a TLS
// handshake that never ends, a server that never answers or stops in the middle of a head or a
// body, a server that stops taking an upload) ends with result 48 and "The operation was
// cancelled." once another thread calls Abort: its connection closed, no file left for a new
// destination, an existing one unchanged. An Abort that finds the last byte already read still
// ends the call with 48 and keeps no file; a redirect is not followed after one; a mirror stops
// before its next entry and keeps what it finished; an Abort between operations changes
// nothing. The waits run on loopback sockets of the test (no time limits set, so only the
// Abort can end them); the edge cases run on in-memory streams that call Abort themselves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "component/http/AddressRules.h"
#include "component/http/Connect.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "component/http/RedirectHops.h"
#include "component/http/ReplyReader.h"
#include "component/operations/ResultCode.h"
#include "platform/net/CancelSignal.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/LoopbackSockets.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/ScriptedStream.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::ReadFile;
using test::Script;
using test::ScriptedServer;
using test::TempDir;
using test::WriteFile;

// What GetHttpFileIntoString and GetHttpFileIntoVar report for their null string and failure
// variant.
constexpr int kNoValue = -1;
// A generous bound on every wait of a test for something that should come at once.
constexpr auto kHangGuard = 20s;
// How long a stalled server keeps a connection open (then resets it): only a call the Abort
// failed to end lives that long.
constexpr auto kStall = 30s;
const std::string kCancelled = "The operation was cancelled.";
const std::string kOldContents = "the destination as it was";

// One operation, called with host text and "/p"; returns its result (kNoValue for the null
// string or failure variant, 0 for their success).
struct Operation {
  const char* name;
  std::function<int(HttpComp&, const TempDir&, const std::string& host)> call;
  // The file it writes into the test's folder; null for none.
  const char* destination;
  // Files it reads from there (made by call itself).
  std::vector<std::string> inputs;
  // It reads a reply's body: a whole head does not end it.
  bool readsBody;
};

std::vector<Operation> EveryOperation() {
  return {
      {"GetHttpFile",
       [](HttpComp& c, const TempDir& d, const std::string& h) {
         return c.GetHttpFile(h, "/p", d.File("page.htm"), "", "");
       },
       "page.htm",
       {},
       true},
      {"GetHttpFileIntoString",
       [](HttpComp& c, const TempDir&, const std::string& h) {
         return c.GetHttpFileIntoString(h, "/p", "", "") ? 0 : kNoValue;
       },
       nullptr,
       {},
       true},
      {"GetHttpFileIntoVar",
       [](HttpComp& c, const TempDir&, const std::string& h) {
         return c.GetHttpFileIntoVar(h, "/p", "", "") ? 0 : kNoValue;
       },
       nullptr,
       {},
       true},
      {"PutHttpFile",
       [](HttpComp& c, const TempDir& d, const std::string& h) {
         WriteFile(d.File("up.txt"), "abc");
         return c.PutHttpFile(h, d.File("up.txt"), "/p", "", "");
       },
       nullptr,
       {"up.txt"},
       false},
      {"PostHttpFile",
       [](HttpComp& c, const TempDir& d, const std::string& h) {
         return c.PostHttpFile(h, "/p", d.File("reply.txt"), "xy", "", "");
       },
       "reply.txt",
       {},
       true},
      {"GetHeaders",
       [](HttpComp& c, const TempDir&, const std::string& h) {
         return c.GetHeaders(h, "/p", "", "");
       },
       nullptr,
       {},
       false},
      {"DeleteFile",
       [](HttpComp& c, const TempDir&, const std::string& h) {
         return c.DeleteFile(h, "/p", "", "");
       },
       nullptr,
       {},
       false},
  };
}

// The code an operation's caller sees for code: kNoValue for the downloads into memory.
int AsSeenBy(const Operation& op, int code) {
  return std::string(op.name).starts_with("GetHttpFileInto") ? kNoValue : code;
}

// The destinations an operation's row is run with: none, or a new one and one that exists.
std::vector<bool> DestinationCases(const Operation& op) {
  if (op.destination == nullptr) return {false};
  return {false, true};
}

// Every file under folder, as paths relative to it ("page_Figs/a.gif"); folders end in "/".
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string name = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_directory()) name += '/';
    names.insert(name);
  }
  return names;
}

// What an operation's folder holds after a cancelled call: its inputs and, when one was there
// before, the destination (whose contents the caller checks).
std::set<std::string> ExpectedFiles(const Operation& op, bool existing) {
  std::set<std::string> names(op.inputs.begin(), op.inputs.end());
  if (existing) names.insert(op.destination);
  return names;
}

// Runs call on a thread of its own, waits until blocked() holds, calls comp.Abort() from this
// thread and returns what the call returned. blocked() is asked only until it first holds: a
// count read from the system's tables may drop again a moment later while the call still waits.
int AbortWhenBlocked(HttpComp& comp, const std::function<int()>& call,
                     const std::function<bool()>& blocked) {
  std::future<int> result = std::async(std::launch::async, call);
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  bool reached = blocked();
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
    reached = blocked();
  }
  EXPECT_TRUE(reached) << "the call never reached its wait";
  comp.Abort();
  EXPECT_EQ(result.wait_for(kHangGuard), std::future_status::ready) << "Abort did not end the call";
  return result.get();
}

// A scripted loopback server that also tells which requests it has read so far (the script
// is played after that).
class WatchedServer {
 public:
  explicit WatchedServer(ScriptedServer::Handler handler)
      : server_([this, handler = std::move(handler)](const std::string& request) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(request);
          }
          return handler(request);
        }) {}
  explicit WatchedServer(Script script)
      : WatchedServer([script](const std::string&) { return script; }) {}

  // True once a request that begins with prefix was read.
  bool Saw(const std::string& prefix = "") const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& request : seen_) {
      if (request.starts_with(prefix)) return true;
    }
    return false;
  }
  ScriptedServer& Server() { return server_; }
  std::uint16_t Port() const { return server_.Port(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  ScriptedServer server_;  // last: its thread ends before the members above go
};

// The reply with which every operation succeeds.
Script Answer() {
  return Script().Send(HttpReply(200, {}, "ok"));
}

// ---- Waits on loopback sockets.

// A server that never answers, one that stops in the middle of its head, one that stops in the
// middle of the body (for the operations that read one), and a TLS handshake that never gets
// an answer: every operation ends with 48 at the Abort, closes its connection, keeps no file
// (a destination that was there stays as it was), and the same object's next call is not
// cancelled.
TEST(Abort, EndsEveryOperationWhereverItWaitsForTheServer) {
  struct Stall {
    const char* name;
    Script script;
    bool needsBody;  // only for operations that read a body
    bool secure;
  };
  const std::vector<Stall> stalls = {
      {"no answer", Script().ThenKeepOpen(kStall), false, false},
      {"part of a head", Script().Send("HTTP/1.1 200 OK\r\nContent-Le").ThenKeepOpen(kStall), false,
       false},
      {"a head and part of the body",
       Script()
           .Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<p>the first bytes")
           .ThenKeepOpen(kStall),
       true, false},
      {"a TLS handshake without an answer", Script().ThenKeepOpen(kStall), false, true},
  };
  for (const Operation& op : EveryOperation()) {
    for (const Stall& stall : stalls) {
      if (stall.needsBody && !op.readsBody) continue;
      for (bool existing : DestinationCases(op)) {
        const std::string name =
            std::string(op.name) + ", " + stall.name + (existing ? ", existing destination" : "");
        TempDir dir;
        if (existing) WriteFile(dir.File(op.destination), kOldContents);
        HttpComp comp;
        // No limits: nothing but the Abort ends the waits.
        comp.PutConnectTimeout(0);
        comp.PutReceiveTimeout(0);
        int result = 0;
        {
          WatchedServer server(stall.script);
          comp.PutPort(server.Port());
          const std::string host = stall.secure ? "https://127.0.0.1" : "127.0.0.1";
          result = AbortWhenBlocked(
              comp, [&] { return op.call(comp, dir, host); }, [&] { return server.Saw(); });
          // The server counts the connection once the client closed it (it would keep it open
          // for kStall otherwise).
          EXPECT_FALSE(server.Server().Request(0).empty())
              << name << ": the connection stayed open";
          EXPECT_EQ(server.Server().Connections(), 1u) << name;
        }
        EXPECT_EQ(result, AsSeenBy(op, kResultCancelled)) << name;
        EXPECT_EQ(comp.GetShowErrorMessage(), kCancelled) << name;
        EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << name;
        EXPECT_EQ(FilesIn(dir.Path()), ExpectedFiles(op, existing)) << name;
        if (existing) {
          EXPECT_EQ(ReadFile(dir.File(op.destination)), kOldContents) << name;
        }

        // The Abort belonged to that call: the next one on the object runs to its end.
        ScriptedServer answering(Answer());
        comp.PutPort(answering.Port());
        EXPECT_EQ(op.call(comp, dir, "127.0.0.1"), 0)
            << name << ", next call: " << comp.GetShowErrorMessage();
      }
    }
  }
}

// The number of this machine's IPv4 sockets towards 127.0.0.1:port that are in SYN-SENT, or
// also ESTABLISHED when established is true.
int ConnectionsTowards(std::uint16_t port, bool established) {
  std::ifstream table("/proc/net/tcp");
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && (state == "02" || (established && state == "01"))) ++count;
  }
  return count;
}

// A connect that cannot complete (the server's queue is full) ends with 48 for every operation,
// plain or secure, with no limit set; nothing is written.
TEST(Abort, EndsEveryOperationInAConnectThatCannotComplete) {
  test::FullListener full;
  ASSERT_NE(full.port, 0);
  for (const Operation& op : EveryOperation()) {
    for (bool secure : {false, true}) {
      const std::string name = std::string(op.name) + (secure ? ", https" : ", http");
      TempDir dir;
      HttpComp comp;
      comp.PutConnectTimeout(0);
      comp.PutReceiveTimeout(0);
      comp.PutPort(full.port);
      // The connects of the queue's fillers wait there too; the call's is one more. On a
      // loaded machine the kernel may still complete the call's handshake into the queue: then
      // the call waits for the first byte of an answer (or of the TLS handshake) that never
      // comes, which the Abort must end just the same.
      // The system's table may also lose a filler while the call's connect joins it (the
      // counts then stay level): a call still running after a second has nothing left to do
      // but wait (no time limits, a listener that never accepts), so it counts as blocked too.
      const int waitingBefore = ConnectionsTowards(full.port, true);
      const auto started = std::chrono::steady_clock::now();
      const int result = AbortWhenBlocked(
          comp, [&] { return op.call(comp, dir, secure ? "https://127.0.0.1" : "127.0.0.1"); },
          [&] {
            return ConnectionsTowards(full.port, true) > waitingBefore ||
                   std::chrono::steady_clock::now() - started > 1s;
          });
      EXPECT_EQ(result, AsSeenBy(op, kResultCancelled)) << name;
      EXPECT_EQ(comp.GetShowErrorMessage(), kCancelled) << name;
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << name;
      EXPECT_EQ(FilesIn(dir.Path()), ExpectedFiles(op, false)) << name;
      EXPECT_EQ(comp.GetHttpStatus(), 0) << name;
    }
  }
}

// An upload that the server stops taking blocks in its send; the Abort ends it with 48.
TEST(Abort, EndsAnUploadTheServerStoppedTaking) {
  TempDir dir;
  // More than the socket buffers of both ends hold.
  WriteFile(dir.File("big.bin"), std::string(std::size_t{48} << 20, 'x'));
  std::atomic<bool> headerRead{false};
  std::promise<void> callEnded;
  std::shared_future<void> ended = callEnded.get_future().share();
  HttpComp comp;
  comp.PutReceiveTimeout(0);
  int result = 0;
  {
    test::OneConnectionServer server([&](int fd) {
      std::string received;
      test::OneConnectionServer::ReadHeader(fd, received);
      headerRead = true;
      // Reads nothing more until the call is over.
      ended.wait_for(kHangGuard);
    });
    comp.PutPort(server.Port());
    result = AbortWhenBlocked(
        comp, [&] { return comp.PutHttpFile("127.0.0.1", dir.File("big.bin"), "/big", "", ""); },
        [&] { return headerRead.load(); });
    callEnded.set_value();
  }
  EXPECT_EQ(result, kResultCancelled);
  EXPECT_EQ(comp.GetShowErrorMessage(), kCancelled);
  EXPECT_FALSE(test::Peer(comp).Socket.IsOpen());
}

// ---- Aborts that reach no operation.

// An Abort before the first operation, and one after an operation ended, change nothing: the
// next call of every operation runs to its end.
TEST(Abort, BetweenOperationsDoesNothing) {
  for (const Operation& op : EveryOperation()) {
    TempDir dir;
    HttpComp comp;
    ScriptedServer server(Answer());
    comp.PutPort(server.Port());
    comp.Abort();
    EXPECT_EQ(op.call(comp, dir, "127.0.0.1"), 0) << op.name << ": " << comp.GetShowErrorMessage();
    comp.Abort();
    comp.Abort();
    EXPECT_EQ(op.call(comp, dir, "127.0.0.1"), 0) << op.name << ": " << comp.GetShowErrorMessage();
    EXPECT_EQ(server.Connections(), 2u) << op.name;
    if (op.destination != nullptr) {
      EXPECT_TRUE(test::FileExists(dir.File(op.destination))) << op.name;
    }
  }
}

// ---- Aborts at the edges, on in-memory streams.

// A connection that plays a reply chosen by the request sent on it, then closes; when the reply
// is one the test marks, it calls Abort on the object as it hands out the reply's last byte, so
// the operation meets the Abort with no wait left.
class AbortAtReplyEnd final : public net::ByteStream {
 public:
  using Reply = std::function<std::string(const std::string& request)>;
  AbortAtReplyEnd(HttpComp& comp, Reply reply, std::function<bool(const std::string&)> aborts)
      : comp_(comp), reply_(std::move(reply)), aborts_(std::move(aborts)) {}

  int SendAll(std::string_view data) override {
    sent_.append(data);
    return 0;
  }
  long Receive(char* buffer, std::size_t maxBytes) override {
    if (!chosen_) {
      chosen_ = true;
      bytes_ = reply_(sent_);
      abortAtEnd_ = aborts_(sent_);
    }
    const std::size_t n = std::min(maxBytes, bytes_.size() - offset_);
    std::copy_n(bytes_.data() + offset_, n, buffer);
    offset_ += n;
    if (n > 0 && offset_ == bytes_.size() && abortAtEnd_) {
      EXPECT_TRUE(test::Peer(comp_).Cancellation.IsArmed()) << "an operation runs";
      comp_.Abort();
    }
    return static_cast<long>(n);
  }
  void Close() override { closed_ = true; }
  int LastError() const override { return 0; }

  const std::string& Sent() const { return sent_; }
  bool Closed() const { return closed_; }

 private:
  HttpComp& comp_;
  Reply reply_;
  std::function<bool(const std::string&)> aborts_;
  bool chosen_ = false;
  bool abortAtEnd_ = false;
  std::string bytes_;
  std::size_t offset_ = 0;
  std::string sent_;
  bool closed_ = false;
};

// Every connection of comp gets an AbortAtReplyEnd.
class AbortingConnections {
 public:
  AbortingConnections(HttpComp& comp, AbortAtReplyEnd::Reply reply,
                      std::function<bool(const std::string&)> aborts)
      : comp_(comp) {
    comp_.SetConnector([this, reply, aborts](const ConnectTarget&, ConnectOutcome&) {
      streams_.push_back(std::make_unique<AbortAtReplyEnd>(comp_, reply, aborts));
      return streams_.back().get();
    });
  }
  ~AbortingConnections() { comp_.SetConnector(nullptr); }
  AbortingConnections(const AbortingConnections&) = delete;
  AbortingConnections& operator=(const AbortingConnections&) = delete;

  // The request line of every connection, in order.
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> lines;
    for (const auto& stream : streams_)
      lines.push_back(stream->Sent().substr(0, stream->Sent().find("\r\n")));
    return lines;
  }
  bool AllClosed() const {
    for (const auto& stream : streams_) {
      if (!stream->Closed()) return false;
    }
    return true;
  }

 private:
  HttpComp& comp_;
  std::deque<std::unique_ptr<AbortAtReplyEnd>> streams_;
};

// An Abort that comes as the last byte of the reply arrives finds no wait to end, and the
// operation still ends with 48: the file it wrote is not put in place (an existing destination
// stays), the text or bytes are not handed out.
TEST(Abort, AfterTheReplysLastByteTheCallStillEndsWith48AndKeepsNoFile) {
  for (const Operation& op : EveryOperation()) {
    for (bool existing : DestinationCases(op)) {
      const std::string name = std::string(op.name) + (existing ? ", existing destination" : "");
      TempDir dir;
      if (existing) WriteFile(dir.File(op.destination), kOldContents);
      HttpComp comp;
      comp.PutPort(8080);
      // The reply ends where the operation stops reading: its body, or the head.
      const std::string reply = HttpReply(200, {}, op.readsBody ? "the whole body" : "");
      AbortingConnections connections(
          comp, [reply](const std::string&) { return reply; },
          [](const std::string&) { return true; });
      EXPECT_EQ(op.call(comp, dir, "127.0.0.1"), AsSeenBy(op, kResultCancelled)) << name;
      EXPECT_EQ(comp.GetShowErrorMessage(), kCancelled) << name;
      EXPECT_TRUE(connections.AllClosed()) << name;
      EXPECT_EQ(FilesIn(dir.Path()), ExpectedFiles(op, existing)) << name;
      if (existing) {
        EXPECT_EQ(ReadFile(dir.File(op.destination)), kOldContents) << name;
      }
      // What the reply said stays readable.
      EXPECT_EQ(comp.GetHttpStatus(), 200) << name;
      EXPECT_EQ(comp.GetFinalUrl(), "http://127.0.0.1:8080/p") << name;
    }
  }
}

// A download that met a redirect after the Abort does not follow it: one connection, result 48.
TEST(Abort, ARedirectIsNotFollowedAfterAnAbort) {
  const std::vector<Operation> downloads = {EveryOperation()[0], EveryOperation()[1],
                                            EveryOperation()[2]};
  for (const Operation& op : downloads) {
    TempDir dir;
    HttpComp comp;
    comp.PutPort(8080);
    AbortingConnections connections(
        comp,
        [](const std::string& request) {
          return request.starts_with("GET /p ")
                     ? HttpReply(302, {"Location: http://127.0.0.1:8080/next"}, "")
                     : HttpReply(200, {}, "the page it moved to");
        },
        [](const std::string& request) { return request.starts_with("GET /p "); });
    EXPECT_EQ(op.call(comp, dir, "127.0.0.1"), AsSeenBy(op, kResultCancelled)) << op.name;
    EXPECT_EQ(comp.GetShowErrorMessage(), kCancelled) << op.name;
    EXPECT_EQ(connections.RequestLines(), std::vector<std::string>{"GET /p HTTP/1.1"}) << op.name;
    EXPECT_EQ(comp.GetHttpStatus(), 302) << op.name;
    EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{}) << op.name;
  }
}

// Once an operation is cancelled the connect step opens nothing (no name is looked up, the
// connector is not asked) and a redirect's reply is not followed, whatever the stream's own
// state: the hops between a download's steps end at once.
TEST(Abort, OnceCancelledNoConnectionIsOpenedAndNoRedirectFollowed) {
  HttpComp comp;
  int asked = 0;
  test::ScriptedStream stream(Script().Send(HttpReply(302, {"Location: /next"}, "")));
  comp.SetConnector([&](const ConnectTarget&, ConnectOutcome&) -> net::ByteStream* {
    ++asked;
    return &stream;
  });
  const Target address = TargetOf(
      NormaliseAddress(AddressOperation::Download, "no-such-host.invalid", "/p"), "", 80);
  {
    ReplyReader reader(stream, false);
    ASSERT_EQ(reader.ReadHead(), 0);
    net::CancelSignal::Scope armed(test::Peer(comp).Cancellation);
    ASSERT_TRUE(test::Peer(comp).Cancellation.Cancel());
    std::string text = "earlier";
    const RedirectPolicy policy{IsRedirectStatus, comp.GetAllowRedirect() != 0,
                                comp.GetMaxRedirects()};
    RedirectHops hops(policy, test::Peer(comp).Cancellation, address);
    const RedirectStep step = hops.After(reader, text);
    EXPECT_FALSE(step.follow);
    EXPECT_EQ(step.failure, kResultCancelled);
    EXPECT_EQ(text, kCancelled);
    EXPECT_FALSE(hops.Redirected());
    for (const char* proxy : {"", "127.0.0.1:3128"}) {
      comp.PutProxyDetails(proxy);
      for (bool connector : {true, false}) {
        if (!connector) comp.SetConnector(nullptr);
        ScopedConnection connection(comp);
        const ConnectOutcome outcome = connection.Open(address);
        EXPECT_EQ(outcome.failure,
                  *proxy ? ConnectFailure::ConnectProxy : ConnectFailure::ConnectServer)
            << proxy;
        EXPECT_EQ(outcome.socketError, net::kWsaEcancelled) << proxy;
        EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << proxy;
      }
    }
  }
  EXPECT_EQ(asked, 0) << "the connector was never asked";
}

// The mirror's page and its three images, as the in-memory and the loopback server give them.
const std::string kMirrorPage = "<img src=\"a.gif\"><img src=\"b.gif\"><img src=\"c.gif\">";
const std::string kRewrittenPage =
    "<img src=\"page_Figs/a.gif\"><img src=\"page_Figs/b.gif\"><img src=\"page_Figs/c.gif\">";
std::string MirrorReply(const std::string& request) {
  if (request.starts_with("GET /index.htm ")) return HttpReply(200, {}, kMirrorPage);
  const std::string name = request.substr(5, request.find(' ', 5) - 5);
  return HttpReply(200, {}, "GIF89a " + name);
}

// An Abort at the end of one download of a mirror ends the call with 48 before the next entry:
// the files finished before stay, the one being written goes, nothing after it is fetched
// (one connection: the entries go one after another in naming order).
TEST(Abort, AMirrorKeepsWhatItFinishedBeforeTheAbort) {
  struct Row {
    const char* abortAt;  // the request whose reply ends with the Abort
    std::vector<std::string> requests;
    std::set<std::string> files;
  };
  const Row rows[] = {
      {"GET /index.htm ", {"GET /index.htm HTTP/1.1"}, {}},
      {"GET /a.gif ",
       {"GET /index.htm HTTP/1.1", "GET /a.gif HTTP/1.1"},
       {"page.htm", "page_Figs/"}},
      {"GET /b.gif ",
       {"GET /index.htm HTTP/1.1", "GET /a.gif HTTP/1.1", "GET /b.gif HTTP/1.1"},
       {"page.htm", "page_Figs/", "page_Figs/a.gif"}},
  };
  for (const Row& row : rows) {
    TempDir dir;
    HttpComp comp;
    comp.PutPort(8080);
    comp.PutMakeOffLine(1);
    comp.PutMirrorConnections(1);
    const std::string abortAt = row.abortAt;
    AbortingConnections connections(comp, MirrorReply, [abortAt](const std::string& request) {
      return request.starts_with(abortAt);
    });
    EXPECT_EQ(comp.GetHttpFile("127.0.0.1", "/index.htm", dir.File("page.htm"), "", ""),
              kResultCancelled)
        << row.abortAt;
    EXPECT_EQ(comp.GetShowErrorMessage(), kCancelled) << row.abortAt;
    EXPECT_EQ(connections.RequestLines(), row.requests) << row.abortAt;
    EXPECT_EQ(FilesIn(dir.Path()), row.files) << row.abortAt;
    if (row.files.contains("page.htm")) {
      EXPECT_EQ(ReadFile(dir.File("page.htm")), kRewrittenPage) << row.abortAt;
    }
    if (row.files.contains("page_Figs/a.gif")) {
      EXPECT_EQ(ReadFile(dir.File("page_Figs/a.gif")), "GIF89a a.gif") << row.abortAt;
    }
    // The host reads back the page's own response, as after any mirror.
    EXPECT_EQ(comp.GetFinalUrl(), "http://127.0.0.1:8080/index.htm") << row.abortAt;
  }
}

// A mirror whose server stalls in the middle of an image, or of a frame page, ends with 48 at
// the Abort: the page and the images before stay, the one being written goes, nothing after it
// is fetched.
TEST(Abort, AMirrorBlockedInAnEntryEndsWith48AndKeepsWhatItFinished) {
  struct Row {
    const char* name;
    std::string page;
    const char* stalled;  // the request that gets a head and part of its body, then nothing
    std::set<std::string> files;
    std::vector<std::string> neverAsked;
  };
  const Row rows[] = {
      {"an image",
       kMirrorPage,
       "GET /b.gif ",
       {"page.htm", "page_Figs/", "page_Figs/a.gif"},
       {"GET /c.gif "}},
      {"a frame page",
       "<frameset><frame src=\"f.htm\"></frameset><img src=\"a.gif\">",
       "GET /f.htm ",
       {"page.htm", "page_Figs/"},
       {"GET /a.gif "}},
  };
  for (const Row& row : rows) {
    TempDir dir;
    HttpComp comp;
    comp.PutReceiveTimeout(0);
    comp.PutMakeOffLine(1);
    comp.PutMirrorConnections(1);
    const std::string page = row.page;
    const std::string stalled = row.stalled;
    WatchedServer server([page, stalled](const std::string& request) {
      if (request.starts_with(stalled)) {
        return Script()
            .Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nGIF89a")
            .ThenKeepOpen(kStall);
      }
      if (request.starts_with("GET /index.htm ")) return Script().Send(HttpReply(200, {}, page));
      return Script().Send(MirrorReply(request));
    });
    comp.PutPort(server.Port());
    const int result = AbortWhenBlocked(
        comp,
        [&] { return comp.GetHttpFile("127.0.0.1", "/index.htm", dir.File("page.htm"), "", ""); },
        [&] { return server.Saw(stalled); });
    EXPECT_EQ(result, kResultCancelled) << row.name;
    EXPECT_EQ(comp.GetShowErrorMessage(), kCancelled) << row.name;
    EXPECT_EQ(FilesIn(dir.Path()), row.files) << row.name;
    if (row.files.contains("page_Figs/a.gif")) {
      EXPECT_EQ(ReadFile(dir.File("page_Figs/a.gif")), "GIF89a a.gif") << row.name;
    }
    for (const std::string& request : server.Server().Requests()) {
      for (const std::string& never : row.neverAsked) {
        EXPECT_FALSE(request.starts_with(never)) << row.name << ": " << never;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
