// The detail texts of the byte streams' failures: what was attempted and the system's own
// words, one row per kind of failure, and empty again after a call that succeeded. The texts
// of TLS servers that reject a client without a certificate are in
// tests/peers/TlsAlertPeers_test.cpp.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/net/CancelSignal.h"
#include "platform/net/StreamSocket.h"
#include "platform/net/TlsStream.h"
#include "tests/fixtures/LoopbackSockets.h"
#include "tests/fixtures/ScriptedServer.h"

namespace tarnwick::net {
namespace {

using test::Script;
using test::ScriptedServer;

// A complete GET request, ending in the blank line that closes the headers. The tests send it
// before they receive.
const char kRequest[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// A socket connected to 127.0.0.1:port with the given time limits.
StreamSocket ConnectedTo(std::uint16_t port, int ioMs = 0) {
  // The socket is returned by value, so the caller owns the connection. The checks are EXPECT
  // because ASSERT cannot be used in a function that returns a value; after a failure here the
  // test goes on with an unconnected socket.
  StreamSocket socket;
  EXPECT_EQ(socket.Create(), 0);
  socket.SetTimeouts(0, ioMs);
  EXPECT_EQ(socket.Connect("127.0.0.1", port), 0);
  return socket;
}

std::string At(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

struct Row {
  std::string name;
  // Runs the failing call on socket; returns its error number.
  std::function<int(StreamSocket& socket)> run;
  // The number that run must return.
  int error;
  // The whole text of LastErrorDetail, compared exactly and not as a part.
  std::string detail;
};

// The peers are set up first and live until the test ends, because the rows hold only their port
// numbers and do not connect until the loop at the end runs them.
TEST(ErrorDetail, EachFailureOfTheStreamSocketNamesWhatWasAttemptedAndTheSystemsWords) {
  const test::LoopbackSocket bound(-1);  // bound, never listening: refuses at once
  ASSERT_NE(bound.port, 0);
  const test::LoopbackSocket bound6(-1, 0, AF_INET6);  // port 0 without IPv6 loopback
  test::FullListener full;                             // swallows every connect
  ASSERT_NE(full.port, 0);
  ScriptedServer resetting{Script().ThenReset()};
  // Held open far longer than the 200 ms limit of the row that waits on it, so the limit ends that
  // wait and not the server.
  ScriptedServer silent{Script().ThenKeepOpen(std::chrono::seconds(20))};

  // Builds a row's call. The captures are copies because the returned function runs after these
  // parameters are gone.
  auto connect = [](std::string host, std::uint16_t port, int connectMs) {
    return [host, port, connectMs](StreamSocket& socket) {
      socket.SetTimeouts(connectMs, 0);
      return socket.Connect(host, port);
    };
  };
  // Builds a call that connects, sends and then fails in Receive. A failed send gives -2 and a
  // Receive that does not fail gives -1, so neither passes for the error number a row expects.
  auto receive = [](std::uint16_t port, int ioMs, const CancelSignal* cancel) {
    return [port, ioMs, cancel](StreamSocket& socket) {
      socket = ConnectedTo(port, ioMs);
      if (socket.SendAll(kRequest) != 0) return -2;
      // Set only after the connect and the send: the signal is cancelled already, and set earlier
      // it could stop one of those, giving a detail that does not speak of receiving.
      socket.SetCancelSignal(cancel);
      char buffer[64];
      return socket.Receive(buffer, sizeof buffer) == -1 ? socket.LastError() : -1;
    };
  };
  CancelSignal cancelled;
  // Arms the signal until the test ends. It must come before Cancel, which has no effect on a
  // signal that is not armed. Both cancelled rows share this one Cancel.
  CancelSignal::Scope armed(cancelled);
  cancelled.Cancel();

  // Not const, since the IPv6 row may be added below. In the row with a malformed host, CR and LF
  // are expected as the visible text \x0d\x0a and quotes with a backslash, so the detail stays on
  // one line.
  std::vector<Row> rows = {
      {"refused, by address", connect("127.0.0.1", bound.port, 0), kWsaEconnrefused,
       "connecting to " + At(bound.port) + ": Connection refused"},
      {"refused, by address with a limit", connect("127.0.0.1", bound.port, 5000),
       kWsaEconnrefused, "connecting to " + At(bound.port) + ": Connection refused"},
      {"no answer within the limit", connect("127.0.0.1", full.port, 300), kWsaEtimedout,
       "connecting to " + At(full.port) + ": no answer within 300 ms"},
      {"a name the resolver knows not", connect("a..b", 80, 0), kWsaEinval,
       "resolving \"a..b\": Name or service not known"},
      {"a name the resolver knows not, with a limit", connect("a..b", 80, 5000), kWsaEinval,
       "resolving \"a..b\": Name or service not known"},
      {"a host text no name can be", connect("bad host\r\n\"x\"", 80, 0), kWsaEinval,
       "resolving \"bad host\\x0d\\x0a\\\"x\\\"\": the name holds characters a host name "
       "cannot hold"},
      {"a cancelled connect", [&cancelled](StreamSocket& socket) {
         // The cancel is in effect before the connect starts, so no server is needed on port 9.
         socket.SetCancelSignal(&cancelled);
         return socket.Connect("127.0.0.1", 9);
       }, kWsaEcancelled, "connecting to 127.0.0.1:9: cancelled"},
      {"a reset while receiving", receive(resetting.Port(), 0, nullptr), kWsaEconnreset,
       "receiving from " + At(resetting.Port()) + ": Connection reset by peer"},
      {"no answer within the I/O limit", receive(silent.Port(), 200, nullptr), kWsaEtimedout,
       "receiving from " + At(silent.Port()) + ": no answer within 200 ms"},
      {"a cancelled receive", receive(silent.Port(), 0, &cancelled), kWsaEcancelled,
       "receiving from " + At(silent.Port()) + ": cancelled"},
      {"a send on a socket never connected", [](StreamSocket& socket) {
         // With no address to name, the detail says "the peer".
         socket.Close();
         return socket.SendAll("x");
       }, kWsaEnotconn, "sending to the peer: the connection is not open"},
  };
  if (bound6.port != 0) {
    rows.push_back({"refused, by an IPv6 address", connect("::1", bound6.port, 0),
                    kWsaEconnrefused,
                    "connecting to [::1]:" + std::to_string(bound6.port) +
                        ": Connection refused"});
  }
  // Each row gets a fresh socket, so no error, limit or signal carries over from the row before.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StreamSocket socket;
    ASSERT_EQ(socket.Create(), 0);
    EXPECT_EQ(row.run(socket), row.error);
    EXPECT_EQ(socket.LastErrorDetail(), row.detail);
    EXPECT_FALSE(socket.FailedInTls());
  }
}

// A name with addresses: the detail lists the addresses that were tried.
TEST(ErrorDetail, ARefusedConnectByNameListsTheAddressesTried) {
  const test::LoopbackSocket bound(-1);
  ASSERT_NE(bound.port, 0);
  StreamSocket socket;
  ASSERT_EQ(socket.Create(), 0);
  // Only failure is required, not a certain number, as the addresses of localhost depend on the
  // machine's resolver.
  ASSERT_NE(socket.Connect("localhost", bound.port), 0);
  const std::string detail = socket.LastErrorDetail();
  const std::string start = "connecting to localhost:" + std::to_string(bound.port) + " (";
  EXPECT_EQ(detail.substr(0, start.size()), start) << detail;
  EXPECT_NE(detail.find("127.0.0.1"), std::string::npos) << detail;
  // Closes the address list; the system's words follow. They are not compared.
  EXPECT_NE(detail.find("): "), std::string::npos) << detail;
}

TEST(ErrorDetail, ACallThatSucceedsLeavesNoDetail) {
  const test::LoopbackSocket bound(-1);
  ASSERT_NE(bound.port, 0);
  // The 300 ms delay lies between the two receive limits below: 50 ms runs out first, 5000 ms is
  // ample.
  ScriptedServer server{Script().Send(test::HttpReply(200, {}, "ok"), std::chrono::milliseconds(300))};
  StreamSocket socket;
  ASSERT_EQ(socket.Create(), 0);
  ASSERT_NE(socket.Connect("127.0.0.1", bound.port), 0);
  ASSERT_FALSE(socket.LastErrorDetail().empty());
  ASSERT_EQ(socket.Connect("127.0.0.1", server.Port()), 0);
  EXPECT_EQ(socket.LastErrorDetail(), "");
  socket.SetTimeouts(0, 50);
  ASSERT_EQ(socket.SendAll(kRequest), 0);
  char buffer[256];
  ASSERT_EQ(socket.Receive(buffer, sizeof buffer), -1) << "the reply comes after 300 ms";
  ASSERT_FALSE(socket.LastErrorDetail().empty());
  socket.SetTimeouts(0, 5000);
  // The timeout has not ended the connection, so a second Receive on it gets the late reply.
  EXPECT_GT(socket.Receive(buffer, sizeof buffer), 0);
  EXPECT_EQ(socket.LastErrorDetail(), "");
  EXPECT_EQ(socket.LastError(), kWsaEtimedout) << "the number of the last failure stays";
}

// The handshakes that fail against servers that speak no TLS, and the calls after them.
TEST(ErrorDetail, EachFailureOfATlsHandshakeNamesThePeerAndOpenSslsReason) {
  struct TlsRow {
    const char* name;
    Script script;
    std::string serverName;
    std::string peerName;  // given with SetPeerName when not empty
    int timeoutMs;
    // What FailedInTls must say: true for a reset or a non-TLS answer during the handshake, false
    // when the time limit ran out.
    bool inTls;
    // The detail after the port's text (when serverName is 127.0.0.1) or after the name.
    std::string ending;
  };
  const TlsRow rows[] = {
      {"a plain HTTP reply", Script().Send(test::HttpReply(400, {}, "plain\n")), "127.0.0.1", "",
       10000, true, ": wrong version number"},
      {"a reset after the ClientHello", Script().ThenReset(), "127.0.0.1", "", 10000, true,
       ": the server reset the connection"},
      {"no answer within the limit", Script().ThenKeepOpen(std::chrono::seconds(20)),
       "127.0.0.1", "", 300, false, ": no answer within 300 ms"},
      {"a server name the socket was not connected to",
       Script().Send(test::HttpReply(400, {}, "plain\n")), "localhost", "", 10000, true,
       ": wrong version number"},
      {"a peer name given", Script().Send(test::HttpReply(400, {}, "plain\n")), "localhost",
       "example.test:443", 10000, true, ": wrong version number"},
  };
  for (const TlsRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row. Its port is known only now, which is why a row holds just the
    // ending of its text.
    ScriptedServer server{row.script};
    TlsStream stream(ConnectedTo(server.Port()));
    if (!row.peerName.empty()) stream.SetPeerName(row.peerName);
    const TlsResult result = stream.Handshake(row.serverName, TlsOptions{}, row.timeoutMs);
    ASSERT_FALSE(result.Ok());
    // A name given with SetPeerName comes first, then the connected address if the server name is
    // that address, else the server name. The last row thus expects "the TLS handshake with
    // example.test:443: wrong version number", without localhost.
    const std::string peer = !row.peerName.empty()           ? row.peerName
                             : row.serverName == "127.0.0.1" ? At(server.Port())
                                                             : row.serverName;
    const std::string expected = "the TLS handshake with " + peer + row.ending;
    EXPECT_EQ(stream.LastErrorDetail(), expected);
    EXPECT_EQ(stream.FailedInTls(), row.inTls);
    char buffer[16];
    // Receiving after a failed handshake must fail too, without replacing the detail that tells
    // the real cause.
    EXPECT_EQ(stream.Receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(stream.LastErrorDetail(), expected) << "the handshake's detail stays";
    EXPECT_EQ(stream.FailedInTls(), row.inTls);
  }
}

TEST(ErrorDetail, TlsCallsBeforeAHandshakeSayItWasNotMade) {
  // A connected pair without a network address: the stream is open, so only the missing handshake
  // can make the send fail.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  StreamSocket socket;
  // The socket takes over fds[0] and passes it on to the stream; the test closes only fds[1].
  socket.Adopt(fds[0]);
  TlsStream stream(std::move(socket));
  EXPECT_EQ(stream.SendAll("GET"), kWsaEnotconn);
  EXPECT_EQ(stream.LastErrorDetail(),
            "sending to the peer over TLS: the TLS handshake has not been made");
  EXPECT_EQ(stream.LastReason(), "");
  EXPECT_FALSE(stream.FailedInTls());
  ::close(fds[1]);
}

}  // namespace
}  // namespace tarnwick::net
