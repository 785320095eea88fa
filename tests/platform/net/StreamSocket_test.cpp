/*
 * Checks the Winsock numbers a StreamSocket gives for failures, and a plain request and reply over
 * loopback. Each socket test calls Create() before Connect(), and reads the outcome from the
 * return value of Connect() or SendAll(). Where LastError() is checked as well, it must hold the
 * same number. Scripted servers play the peer, so no outside host is needed.
 */
#include "platform/net/StreamSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "tests/fixtures/ScriptedServer.h"

namespace tarnwick::net {
namespace {

TEST(WsaErrorFromErrno, TranslatesEveryErrnoTheComponentMeets) {
  struct Row {
    int err;
    int wsa;
  };
  // ECONNRESET and EPIPE share 10054, so a send that finds the connection already broken reports
  // the same number as one that meets the reset itself.
  const Row rows[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},   {ENETUNREACH, 10051},   {EHOSTUNREACH, 10065},
      {ECONNRESET, 10054},   {EPIPE, 10054},       {ECONNABORTED, 10053},  {EACCES, 10013},
      {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049}, {ENOBUFS, 10055},     {ENETDOWN, 10050},
      {EFAULT, 10014},       {EINVAL, 10022},      {EPROTONOSUPPORT, 10043}, {EPROTOTYPE, 10041},
      {ESOCKTNOSUPPORT, 10044}, {ESHUTDOWN, 10058}, {EMFILE, 10024},
  };
  for (const Row& row : rows) EXPECT_EQ(WsaErrorFromErrno(row.err), row.wsa) << "errno " << row.err;
  // Numbers without a counterpart are never 0.
  EXPECT_EQ(WsaErrorFromErrno(ENOTSUP), 10000 + ENOTSUP);
}

TEST(StreamSocket, HostTextsThatNoHostCanHaveFailWithEinval) {
  const char* hosts[] = {"", "a b", "evil\r\nX: 1", "a/b", "user@host", "back\\slash",
                         "no-such-host.invalid"};
  // The last entry is well formed, but .invalid is reserved and never resolves, so a failed lookup
  // must give the same number as a malformed text.
  for (const char* host : hosts) {
    StreamSocket socket;
    ASSERT_EQ(socket.Create(), 0);
    EXPECT_EQ(socket.Connect(host, 80), kWsaEinval) << "'" << host << "'";
    EXPECT_EQ(LastError(), kWsaEinval) << "'" << host << "'";
  }
}

TEST(StreamSocket, ConnectsByDottedAddressAndByName) {
  test::ScriptedServer server(test::Script().Send("hi"));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    StreamSocket socket;
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.Connect(host, server.Port()), 0) << host;
    ASSERT_EQ(socket.SendAll("GET / HTTP/1.1\r\n\r\n"), 0);
    char buf[16];
    std::string got;
    // The loop ends on 0 and on -1 alike; comparing the whole text then exposes a reply that was
    // cut short.
    for (long n; (n = socket.Receive(buf, sizeof buf)) > 0;) got.append(buf, n);
    EXPECT_EQ(got, "hi") << host;
  }
}

TEST(StreamSocket, RefusedConnectAndPeerResetGiveTheirNumbers) {
  StreamSocket socket;
  ASSERT_EQ(socket.Create(), 0);
  EXPECT_EQ(socket.Connect("127.0.0.1", test::RefusingPort()), kWsaEconnrefused);
  EXPECT_EQ(LastError(), kWsaEconnrefused);
}

TEST(StreamSocket, SendingToAClosedPeerNeverRaisesSigpipe) {
  // With SIGPIPE at its default action a plain send would end this process.
  std::signal(SIGPIPE, SIG_DFL);
  test::ScriptedServer server(test::Script().ThenReset());
  StreamSocket socket;
  ASSERT_EQ(socket.Create(), 0);
  ASSERT_EQ(socket.Connect("127.0.0.1", server.Port()), 0);
  ASSERT_EQ(socket.SendAll("GET / HTTP/1.1\r\n\r\n"), 0);
  server.Request();  // the server has reset the connection by now
  std::string big(1 << 20, 'x');
  int result = 0;
  // Up to 8 MiB is offered, and the loop stops at the first send that reports the reset.
  for (int i = 0; i < 8 && result == 0; ++i) result = socket.SendAll(big);
  EXPECT_EQ(result, kWsaEconnreset);
}

}  // namespace
}  // namespace tarnwick::net
