// Time limits of StreamSocket: a connect that cannot complete, a peer that never answers and a
// peer that never reads fail with 10060 (WSAETIMEDOUT) once their limit has passed; without a
// limit every call blocks as before. All peers are loopback sockets of the test itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/StreamSocket.h"
#include "tests/fixtures/LoopbackSockets.h"
#include "tests/fixtures/ScriptedServer.h"

namespace tarnwick::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A generous guard against a wait that never ends; no call here is timed more tightly.
constexpr auto kHangGuard = std::chrono::seconds(5);

using test::Fd;
using test::FullListener;
using test::LoopbackSocket;

// A client socket with the given limits connected to a listener of this test, and the
// listener's end of it, which never sends and never reads.
struct SilentPeer {
  LoopbackSocket listener;
  StreamSocket client;
  Fd peer;

  SilentPeer(int ioMs, int receiveBuffer = 0) : listener(4, receiveBuffer) {
    EXPECT_NE(listener.port, 0);
    EXPECT_EQ(client.Create(), 0);
    client.SetTimeouts(2000, ioMs);
    EXPECT_EQ(client.Connect("127.0.0.1", listener.port), 0);
    peer = listener.Accept();
    EXPECT_GE(peer.fd, 0);
  }
};

milliseconds Since(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

TEST(StreamSocketTimeouts, LimitsDefaultToNoneAndNegativeValuesCountAsNone) {
  StreamSocket socket;
  EXPECT_EQ(socket.ConnectTimeout(), 0);
  EXPECT_EQ(socket.IoTimeout(), 0);
  socket.SetTimeouts(300, 200);
  EXPECT_EQ(socket.ConnectTimeout(), 300);
  EXPECT_EQ(socket.IoTimeout(), 200);
  StreamSocket moved(std::move(socket));
  EXPECT_EQ(moved.ConnectTimeout(), 300);
  EXPECT_EQ(moved.IoTimeout(), 200);
  moved.SetTimeouts(-1, -5);
  EXPECT_EQ(moved.ConnectTimeout(), 0);
  EXPECT_EQ(moved.IoTimeout(), 0);
}

TEST(StreamSocketTimeouts, ReceiveFromAPeerThatNeverAnswersFailsWithTimedOut) {
  SilentPeer silent(200);
  char buffer[64];
  SetLastError(0);
  auto start = steady_clock::now();
  EXPECT_EQ(silent.client.Receive(buffer, sizeof buffer), -1);
  EXPECT_LT(Since(start), kHangGuard);
  EXPECT_EQ(LastError(), kWsaEtimedout);
  EXPECT_EQ(silent.client.LastError(), kWsaEtimedout);
  // The socket stays usable: what the peer sends later is read.
  ASSERT_EQ(::send(silent.peer.fd, "late", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(silent.client.Receive(buffer, sizeof buffer), 4);
}

TEST(StreamSocketTimeouts, SendAllToAPeerThatNeverReadsFailsWithTimedOut) {
  SilentPeer silent(200, 4096);
  const std::string payload(64 << 20, 'x');  // far more than both socket buffers hold
  SetLastError(0);
  auto start = steady_clock::now();
  EXPECT_EQ(silent.client.SendAll(payload), kWsaEtimedout);
  EXPECT_LT(Since(start), kHangGuard);
  EXPECT_EQ(LastError(), kWsaEtimedout);
  EXPECT_EQ(silent.client.LastError(), kWsaEtimedout);
}

TEST(StreamSocketTimeouts, SendAllWithALimitDeliversAPayloadLargerThanTheBuffersToAReader) {
  SilentPeer silent(2000, 4096);
  const std::string payload(4 << 20, 'y');
  std::atomic<std::size_t> received{0};
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::recv(silent.peer.fd, buffer, sizeof buffer, 0)) > 0;) received += n;
  });
  EXPECT_EQ(silent.client.SendAll(payload), 0);
  silent.client.Close();
  reader.join();
  EXPECT_EQ(received.load(), payload.size());
}

// A listener with backlog 0 that never accepts, its queue filled by connections of its own,
// drops further SYNs: a connect to it cannot complete.
TEST(StreamSocketTimeouts, ConnectsThatCannotCompleteOrAreRefusedGiveTheirNumbers) {
  FullListener full;
  ASSERT_NE(full.port, 0);
  LoopbackSocket bound(-1);                       // bound, never listening: refuses at once
  ASSERT_NE(bound.port, 0);

  struct Row {
    const char* name;
    const char* host;
    std::uint16_t port;
    int connectMs;
    int expected;
  };
  const Row rows[] = {
      {"full queue, 300 ms", "127.0.0.1", full.port, 300, kWsaEtimedout},
      {"full queue by name, 300 ms", "localhost", full.port, 300, kWsaEtimedout},
      {"not listening, 300 ms", "127.0.0.1", bound.port, 300, kWsaEconnrefused},
      {"not listening by name, 300 ms", "localhost", bound.port, 300, kWsaEconnrefused},
      {"not listening, no limit", "127.0.0.1", bound.port, 0, kWsaEconnrefused},
  };
  for (const Row& row : rows) {
    StreamSocket socket;
    ASSERT_EQ(socket.Create(), 0) << row.name;
    socket.SetTimeouts(row.connectMs, 0);
    SetLastError(0);
    auto start = steady_clock::now();
    EXPECT_EQ(socket.Connect(row.host, row.port), row.expected) << row.name;
    EXPECT_LT(Since(start), kHangGuard) << row.name;
    EXPECT_EQ(LastError(), row.expected) << row.name;
  }
}

TEST(StreamSocketTimeouts, AConnectWithALimitLeavesABlockingSocket) {
  LoopbackSocket listener(4);
  ASSERT_NE(listener.port, 0);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    StreamSocket socket;
    ASSERT_EQ(socket.Create(), 0);
    socket.SetTimeouts(2000, 0);
    ASSERT_EQ(socket.Connect(host, listener.port), 0) << host;
    int flags = ::fcntl(socket.Descriptor(), F_GETFL);
    ASSERT_GE(flags, 0) << host;
    EXPECT_EQ(flags & O_NONBLOCK, 0) << host;
    Fd peer = listener.Accept();
  }
}

// A reply that is slow to start, or arrives in pieces with pauses that add up to more than the
// limit, is read whole: the limit bounds each wait, and 0 means no limit at all.
TEST(StreamSocketTimeouts, RepliesThatArriveWithinEachWaitAreReadWhole) {
  struct Row {
    const char* name;
    int ioMs;
    test::Script script;
    std::string expected;
  };
  const Row rows[] = {
      {"no limit, answer after 300 ms", 0, test::Script().Send("late", milliseconds(300)), "late"},
      {"5 s limit, answer after 300 ms", 5000, test::Script().Send("late", milliseconds(300)),
       "late"},
      {"1200 ms limit, four pieces 400 ms apart", 1200,
       test::Script()
           .Send("a", milliseconds(400))
           .Send("b", milliseconds(400))
           .Send("c", milliseconds(400))
           .Send("d", milliseconds(400)),
       "abcd"},
  };
  for (const Row& row : rows) {
    test::ScriptedServer server(row.script);
    StreamSocket socket;
    ASSERT_EQ(socket.Create(), 0) << row.name;
    socket.SetTimeouts(row.ioMs, row.ioMs);
    ASSERT_EQ(socket.Connect("127.0.0.1", server.Port()), 0) << row.name;
    ASSERT_EQ(socket.SendAll("GET / HTTP/1.1\r\n\r\n"), 0) << row.name;
    char buffer[16];
    std::string got;
    long n;
    while ((n = socket.Receive(buffer, sizeof buffer)) > 0) got.append(buffer, n);
    EXPECT_EQ(n, 0) << row.name << ": error " << socket.LastError();
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

void IgnoreSignal(int) {}

// Signals that interrupt a wait neither end it early with 10004 nor restart it with the whole
// limit again: the wait still ends with 10060 after the remaining time.
TEST(StreamSocketTimeouts, InterruptedWaitsGoOnForTheRemainingTime) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: every signal interrupts the wait
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  SilentPeer silent(300);
  std::atomic<bool> done{false};
  pthread_t waiter = ::pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  char buffer[16];
  auto start = steady_clock::now();
  long received = silent.client.Receive(buffer, sizeof buffer);
  auto elapsed = Since(start);
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(received, -1);
  EXPECT_EQ(silent.client.LastError(), kWsaEtimedout);
  EXPECT_LT(elapsed, kHangGuard);
}

}  // namespace
}  // namespace tarnwick::net
